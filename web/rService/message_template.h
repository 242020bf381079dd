#pragma once
// The message templates of the settings table (type 9): the subject, the
// body with the sanitiser's escapes undone, and the sender settings.
#include <string>

namespace rService {

struct MessageTemplate {
  std::string subject, body, sendername, ishtml;
  std::string error;  // the database's error, "" when read
};

// The template named ename; empty texts when there is none, the error when
// the table cannot be read.
MessageTemplate ReadMessageTemplate(const std::string& ename);

}  // namespace rService
