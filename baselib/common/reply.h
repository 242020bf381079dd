#pragma once
// Writers of short reply texts ("0", "0|data", "-1|message") and of the
// browser alert scripts the pages answer with.
#include <string>
#include <string_view>

namespace baselib::common {

// What the reply helpers need of an HTTP response: appending to its body.
// The server's response writer implements it, tests use a string.
class ReplyWriter {
 public:
  virtual ~ReplyWriter() = default;
  virtual void Write(std::string_view body) = 0;
};

// Writes the text as the body of the reply, with no headers of its own.
void ResponseMsg(ReplyWriter& writer, std::string_view text);
// Writes the text as the body of the reply and returns it.
std::string ResponseMsgReturn(ReplyWriter& writer, std::string_view text);

// A <script> that alerts the message and then, by action: "back" goes back a
// page, "close" closes the window, an address (relative or http/https) opens
// in the whole window, anything else or "" does nothing more. Message and
// address are JS-escaped; other kinds of address (javascript:, data:) are
// dropped.
std::string ShowMessage(std::string_view message, std::string_view action);

}  // namespace baselib::common
