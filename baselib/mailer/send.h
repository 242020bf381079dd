#pragma once
// Sending messages through any sender: envelope sender and recipients are
// worked out from the headers, then each message goes out in turn.
#include <string>
#include <vector>

#include "baselib/mailer/message.h"

namespace baselib::mailer {

class Sender {
 public:
  virtual ~Sender() = default;
  // One transaction; returns the error text (empty = accepted).
  virtual std::string Send(const std::string& from, const std::vector<std::string>& to, const Message& msg) = 0;
};

class SendCloser : public Sender {
 public:
  virtual std::string Close() = 0;
};

// The envelope sender: the address of the first "Sender" value, else of the
// first "From" value.
std::string EnvelopeFrom(const Message& msg, std::string& from);
// The addresses of every "To", "Cc" and "Bcc" value, each once, in that order.
std::string EnvelopeRecipients(const Message& msg, std::vector<std::string>& to);

// Sends the messages in order; stops at the first failure, reported as
// "mailer: could not send email <position>: <cause>".
std::string Send(Sender& sender, const std::vector<const Message*>& messages);

}  // namespace baselib::mailer
