/*
 * Speaks the client side of SMTP over one Connection, strictly one command and one reply at a time
 * except for the body of DATA. Commands go through Command, which writes a line and lets ReadReply
 * parse the answer and compare its code with the expected one. The greeting is sent lazily: the
 * first method that needs it runs EnsureHello, whose outcome is remembered for the life of the
 * client. Ehlo fills the extension table that Extension and Mail consult and the mechanism list
 * that Authenticate passes on, so both reflect the latest greeting.
 */
#include "baselib/mailer/smtp_client.h"

#include <algorithm>
#include <cctype>

#include "baselib/encryption/encryption.h"

namespace baselib::mailer {
namespace {

using baselib::encryption::Base64Decode;
using baselib::encryption::Base64Encode;

// Data writes in pieces of this size because the dialer's Timeout limits each chunk rather than
// the whole message.
constexpr size_t kDataChunk = 64 * 1024;

// The number of digits in expect sets how much of the code must agree: 25 accepts 250 and 251
// since both give 25 when divided by 10, while 250 accepts only itself. Zero falls through to
// true.
bool MatchesExpected(int expect, int code) {
  if (expect >= 1 && expect < 10) return code / 100 == expect;
  if (expect >= 10 && expect < 100) return code / 10 == expect;
  if (expect >= 100 && expect < 1000) return code == expect;
  return true;
}

std::string ReplyError(int code, const std::string& message) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%03d", code);
  return std::string(buf) + " " + message;
}

// Splits "250-SIZE" into code 250, continued true and message "SIZE"; a bare "250" is a valid last
// line with no text. The outputs hold meaningful values only when the result is true.
bool ParseCodeLine(const std::string& line, int& code, bool& continued, std::string& message) {
  if (line.size() < 3 || !std::isdigit((unsigned char)line[0]) || !std::isdigit((unsigned char)line[1]) ||
      !std::isdigit((unsigned char)line[2])) {
    return false;
  }
  if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return false;
  code = std::stoi(line.substr(0, 3));
  if (code < 100) return false;
  continued = line.size() > 3 && line[3] == '-';
  message = line.size() > 4 ? line.substr(4) : "";
  return true;
}

}  // namespace

// A small state machine, so that an LF already preceded by CR gains no second one. For example,
// "a", LF, ".b" becomes "a", CR LF, "..b", CR LF, then the closing "." line. An empty message
// still yields an empty line before that dot.
std::string DotStuff(std::string_view message) {
  std::string out;
  out.reserve(message.size() + message.size() / 64 + 8);
  enum { BeginLine, Data, AfterCR } state = BeginLine;
  for (char c : message) {
    switch (state) {
      case BeginLine:
        if (c == '.') out += '.';
        [[fallthrough]];
      case Data:
        state = Data;
        if (c == '\r') state = AfterCR;
        if (c == '\n') {
          out += '\r';
          state = BeginLine;
        }
        break;
      case AfterCR:
        state = c == '\n' ? BeginLine : Data;
        if (c == '\r') state = AfterCR;
        break;
    }
    out += c;
  }
  // The terminator must start on a line of its own, so whatever is missing from the last line
  // break is supplied first: both characters, or just the LF after a trailing CR.
  if (state == Data) out += "\r\n";
  if (state == AfterCR) out += "\n";
  if (state == BeginLine && message.empty()) out += "\r\n";
  out += ".\r\n";
  return out;
}

std::string SmtpClient::New(std::unique_ptr<Connection> conn, std::string serverName,
                            std::unique_ptr<SmtpClient>& out) {
  std::unique_ptr<SmtpClient> c(new SmtpClient(std::move(conn), std::move(serverName)));
  if (auto err = c->ReadReply(220, nullptr, nullptr); !err.empty()) {
    c->Close();
    return err;
  }
  out = std::move(c);
  return {};
}

std::string SmtpClient::ReadReply(int expect, int* codeOut, std::string* messageOut) {
  std::string line;
  if (auto err = conn_->ReadLine(line); !err.empty()) return err;
  int code = 0;
  bool continued = false;
  std::string message;
  if (!ParseCodeLine(line, code, continued, message)) return "short response: " + line;
  // Lines of a multi-line reply are joined with LF; a stray line is kept whole.
  while (continued) {
    if (auto err = conn_->ReadLine(line); !err.empty()) return err;
    int code2 = 0;
    std::string more;
    if (!ParseCodeLine(line, code2, continued, more) || code2 != code) {
      message += "\n" + line;
      // The parse may already have cleared the flag from a line with a different code; setting it
      // again keeps the loop reading until the real last line arrives.
      continued = true;
      continue;
    }
    message += "\n" + more;
  }
  // Handed out before the check, so a caller also gets the code and text of a reply that it did
  // not expect.
  if (codeOut) *codeOut = code;
  if (messageOut) *messageOut = message;
  if (!MatchesExpected(expect, code)) return ReplyError(code, message);
  return {};
}

std::string SmtpClient::Command(int expect, const std::string& line, int* code, std::string* message) {
  if (auto err = conn_->Write(line + "\r\n"); !err.empty()) return err;
  return ReadReply(expect, code, message);
}

std::string SmtpClient::Ehlo() {
  std::string message;
  if (auto err = Command(250, "EHLO " + localName_, nullptr, &message); !err.empty()) return err;
  ext_.clear();
  // The first line of the reply is the server's greeting, not an extension, so parsing starts
  // after the first LF. A line "AUTH PLAIN LOGIN" is stored under "AUTH" with "PLAIN LOGIN" as its
  // parameters, which are then split into two entries of auth_.
  size_t start = message.find('\n');
  while (start != std::string::npos) {
    size_t end = message.find('\n', start + 1);
    std::string entry = message.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    size_t sp = entry.find(' ');
    if (sp == std::string::npos) {
      ext_[entry] = "";
    } else {
      ext_[entry.substr(0, sp)] = entry.substr(sp + 1);
    }
    start = end;
  }
  auth_.clear();
  if (auto it = ext_.find("AUTH"); it != ext_.end()) {
    size_t pos = 0;
    const std::string& mechs = it->second;
    while (pos <= mechs.size()) {
      size_t sp = mechs.find(' ', pos);
      auth_.push_back(mechs.substr(pos, sp == std::string::npos ? std::string::npos : sp - pos));
      if (sp == std::string::npos) break;
      pos = sp + 1;
    }
  }
  return {};
}

std::string SmtpClient::Helo() {
  // HELO advertises no extensions, so none may linger from an earlier greeting.
  ext_.clear();
  return Command(250, "HELO " + localName_);
}

std::string SmtpClient::EnsureHello() {
  if (!didHello_) {
    // Set before the attempt, so a failed greeting is not repeated; later callers get the stored
    // error. A refused EHLO leaves no error when HELO succeeds.
    didHello_ = true;
    if (!Ehlo().empty()) helloError_ = Helo();
  }
  return helloError_;
}

std::string SmtpClient::Hello(const std::string& localName) {
  if (localName.find_first_of("\r\n") != std::string::npos) return "smtp: A line must not contain CR or LF";
  if (didHello_) return "smtp: Hello called after other methods";
  localName_ = localName;
  return EnsureHello();
}

bool SmtpClient::Extension(const std::string& name, std::string* params) {
  if (!EnsureHello().empty()) return false;
  std::string upper = name;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
  auto it = ext_.find(upper);
  if (it == ext_.end()) return false;
  if (params) *params = it->second;
  return true;
}

std::string SmtpClient::StartTLS(const TLSConfig& config) {
  if (auto err = EnsureHello(); !err.empty()) return err;
  if (auto err = Command(220, "STARTTLS"); !err.empty()) return err;
  std::string name = config.ServerName.empty() ? serverName_ : config.ServerName;
  if (auto err = conn_->StartTls(config, name); !err.empty()) return err;
  // What the server advertised in the clear no longer counts.
  return Ehlo();
}

std::string SmtpClient::Authenticate(Auth& mechanism) {
  if (auto err = EnsureHello(); !err.empty()) return err;
  ServerInfo info{serverName_, conn_->IsTls(), auth_};
  std::string name;
  std::optional<std::string> initial;
  if (auto err = mechanism.Start(info, name, initial); !err.empty()) {
    Quit();
    return err;
  }
  std::string line = "AUTH " + name;
  if (initial && !initial->empty()) line += " " + Base64Encode(*initial);
  int code = 0;
  std::string text;
  // Any code is accepted here because the loop tells the cases apart itself: 334 asks for another
  // response, 235 means success, and anything else becomes the error.
  std::string err = Command(0, line, &code, &text);
  while (err.empty()) {
    std::string challenge;
    if (code == 334) {
      if (!Base64Decode(text, challenge)) {
        err = "smtp: malformed server challenge";
        Command(0, "*");  // cancels the exchange
        break;
      }
    } else if (code == 235) {
      challenge = text;
    } else {
      err = ReplyError(code, text);
      break;
    }
    std::optional<std::string> response;
    // The mechanism also sees the final 235 text, with the second argument false, so it can still
    // object after the server has agreed. No response ends the exchange.
    err = mechanism.Next(challenge, code == 334, response);
    if (!err.empty()) {
      // A lone "*" cancels the exchange on the server, which may still be waiting for a response.
      Command(0, "*");
      break;
    }
    if (!response) break;
    err = Command(0, Base64Encode(*response), &code, &text);
  }
  if (!err.empty()) Quit();
  return err;
}

std::string SmtpClient::Mail(const std::string& from) {
  // A line break inside the address would end this command early and make the rest a command of
  // its own.
  if (from.find_first_of("\r\n") != std::string::npos) return "smtp: A line must not contain CR or LF";
  if (auto err = EnsureHello(); !err.empty()) return err;
  std::string line = "MAIL FROM:<" + from + ">";
  // Parameters are added only when advertised, since a server that does not know them may reject
  // the command. After a HELO fallback the table is empty and neither is sent.
  if (ext_.count("8BITMIME")) line += " BODY=8BITMIME";
  if (ext_.count("SMTPUTF8")) line += " SMTPUTF8";
  return Command(250, line);
}

std::string SmtpClient::Rcpt(const std::string& to) {
  if (to.find_first_of("\r\n") != std::string::npos) return "smtp: A line must not contain CR or LF";
  return Command(25, "RCPT TO:<" + to + ">");
}

std::string SmtpClient::Data(std::string_view message) {
  // The server must answer 354 before any content is sent; on another code the message is not
  // transmitted.
  if (auto err = Command(354, "DATA"); !err.empty()) return err;
  std::string stuffed = DotStuff(message);
  for (size_t pos = 0; pos < stuffed.size(); pos += kDataChunk) {
    if (auto err = conn_->Write(std::string_view(stuffed).substr(pos, kDataChunk)); !err.empty()) return err;
  }
  // This reply comes after the final dot and decides whether the message was accepted; writing all
  // the chunks does not prove that.
  return ReadReply(250, nullptr, nullptr);
}

std::string SmtpClient::Quit() {
  if (auto err = EnsureHello(); !err.empty()) return err;
  std::string err = Command(221, "QUIT");
  Close();
  return err;
}

}  // namespace baselib::mailer
