#pragma once
// The message templates of the settings table (type 9): the subject, the
// body with the sanitiser's escapes undone, and the sender settings.
#include <string>

namespace rService {

struct MessageTemplate {
  std::string subject, body, sendername, ishtml;
};

// The template named ename; empty texts when there is none.
MessageTemplate ReadMessageTemplate(const std::string& ename);

}  // namespace rService
