/*
 * Works out an envelope from a message's own headers and hands both to a Sender, one message after
 * another. The addresses are parsed first, so a header that does not parse ends the run before the
 * sender sees that message. Messages ahead of it have already been accepted by then.
 */
#include "baselib/mailer/send.h"

#include <algorithm>

#include "baselib/mailer/address.h"

namespace baselib::mailer {
namespace {

std::string ParseHeaderAddress(const std::string& value, std::string& address) {
  std::string reason = ParseAddress(value, address);
  if (!reason.empty()) return "mailer: invalid address " + QuoteText(value) + ": " + reason;
  return {};
}

}  // namespace

std::string EnvelopeFrom(const Message& msg, std::string& from) {
  std::vector<std::string> values = msg.GetHeader("Sender");
  if (values.empty()) {
    values = msg.GetHeader("From");
    if (values.empty()) return "mailer: invalid message, \"From\" field is absent";
  }
  return ParseHeaderAddress(values.front(), from);
}

std::string EnvelopeRecipients(const Message& msg, std::vector<std::string>& to) {
  to.clear();
  // MessageWriter leaves the Bcc header out of the text, so its addresses reach the sender through
  // this list.
  for (const char* field : {"To", "Cc", "Bcc"}) {
    for (const std::string& value : msg.GetHeader(field)) {
      std::string address;
      if (auto err = ParseHeaderAddress(value, address); !err.empty()) return err;
      // Duplicates are judged on the parsed address, not the header text, and the first mention
      // keeps its place.
      if (std::find(to.begin(), to.end(), address) == to.end()) to.push_back(address);
    }
  }
  return {};
}

std::string Send(Sender& sender, const std::vector<const Message*>& messages) {
  for (size_t i = 0; i < messages.size(); ++i) {
    std::string from;
    std::vector<std::string> to;
    std::string err = EnvelopeFrom(*messages[i], from);
    if (err.empty()) err = EnvelopeRecipients(*messages[i], to);
    if (err.empty()) err = sender.Send(from, to, *messages[i]);
    if (!err.empty()) return "mailer: could not send email " + std::to_string(i + 1) + ": " + err;
  }
  return {};
}

}  // namespace baselib::mailer
