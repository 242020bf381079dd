#pragma once
// Writers of short reply texts ("0", "0|data", "-1|message") and of the
// browser alert scripts the pages answer with.
#include <string>
#include <string_view>

namespace baselib::common {

// The writer is the handler's response writer (baselib::http::ResponseWriter)
// or anything else with Write(std::string_view) that appends to a body.

// Writes the text as the body of the reply, with no headers of its own.
template <typename Writer>
void ResponseMsg(Writer& writer, std::string_view text) {
  writer.Write(text);
}

// Writes the text as the body of the reply and returns it.
template <typename Writer>
std::string ResponseMsgReturn(Writer& writer, std::string_view text) {
  writer.Write(text);
  return std::string(text);
}

// A <script> that alerts the message (no alert for an empty one) and then, by action: "back" goes back a
// page, "close" closes the window, an address (relative or http/https) opens
// in the whole window, anything else or "" does nothing more. Message and
// address are JS-escaped; other kinds of address (javascript:, data:) are
// dropped.
std::string ShowMessage(std::string_view message, std::string_view action);

}  // namespace baselib::common
