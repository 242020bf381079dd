#include "baselib/network/rsendmail.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <utility>

#include "baselib/common/number_readers.h"
#include "baselib/common/random.h"
#include "baselib/mailer/encoding.h"
#include "baselib/mailer/message.h"
#include "baselib/mailer/smtp.h"

namespace baselib::network {
namespace {

std::string Get(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

// The attachment's display name: the last "/"-separated element; a backslash
// is an ordinary character here.
std::string AttachmentName(std::string name) {
  while (!name.empty() && name.back() == '/') name.pop_back();
  if (name.empty()) return "/";
  size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// A recipient as "Name <address>", "\"Name\" <address>" or a bare address:
// the display name (unquoted) and the address, so that only the name is
// encoded and the address stays readable to every server on the way.
std::pair<std::string, std::string> SplitRecipient(const std::string& to) {
  const size_t open = to.rfind('<');
  if (open == std::string::npos || to.empty() || to.back() != '>') return {"", to};
  const std::string address = to.substr(open + 1, to.size() - open - 2);
  std::string name = to.substr(0, open);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.erase(0, 1);
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    std::string unquoted;
    for (size_t i = 1; i + 1 < name.size(); ++i) {
      if (name[i] == '\\' && i + 2 < name.size()) ++i;
      unquoted += name[i];
    }
    name = unquoted;
  }
  return {name, address};
}

// A Message-ID unique to this message, on the given domain (RFC 5322
// 3.6.4); large receivers count mail without one against the sender.
std::string MessageId(std::string domain, const std::string& from) {
  if (domain.empty()) {
    const size_t at = from.rfind('@');
    if (at != std::string::npos) domain = from.substr(at + 1);
  }
  if (const size_t colon = domain.find(':'); colon != std::string::npos) domain.resize(colon);
  std::string clean;
  for (char c : domain) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') clean += c;
  }
  if (clean.empty()) clean = "localhost";
  unsigned char bytes[16];
  baselib::common::RandomBytes(bytes, sizeof bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id = "<";
  for (unsigned char b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 0x0F];
  }
  return id + "@" + clean + ">";
}

}  // namespace

std::string RSendMail(const std::map<std::string, std::string>& mail) {
  namespace mailer = baselib::mailer;
  const std::string ishtml = Get(mail, "ishtml");
  const bool html = ishtml.empty() || ishtml == "1";

  mailer::Message m;
  m.SetAddressHeader("From", Get(mail, "username"), Get(mail, "sendername"));
  const auto [toName, toAddress] = SplitRecipient(Get(mail, "to"));
  m.SetAddressHeader("To", toAddress, toName);
  m.SetHeader("Message-ID", {MessageId(Get(mail, "domain"), Get(mail, "username"))});
  m.SetHeader("Subject", {Get(mail, "title")});
  m.SetBody(html ? "text/html" : "text/plain", Get(mail, "content"));

  const std::string filepath = Get(mail, "filepath");
  const std::string filename = Get(mail, "filename");
  if (!filepath.empty() && !filename.empty()) {
    std::string name = mailer::EncodeWord(mailer::WordEncoding::Q, "UTF-8", AttachmentName(filename));
    m.Attach(filepath, {mailer::Rename(name)});
  }

  int64_t port = baselib::common::StringParse(Get(mail, "port"));
  port = std::clamp<int64_t>(port, -1, 65536);  // out of range: refused by the dialer
  mailer::Dialer d =
      mailer::NewDialer(Get(mail, "host"), int(port), Get(mail, "username"), Get(mail, "password"));
  d.RequireTLS = Get(mail, "requiretls") == "1";
  // A silent server holds a send for at most this long a step.
  const int64_t seconds = baselib::common::StringParse(Get(mail, "timeout"));
  if (seconds >= 1 && seconds <= 3600) {
    d.Timeout = std::chrono::seconds(seconds);
    d.ConnectTimeout = std::min<std::chrono::milliseconds>(d.ConnectTimeout, d.Timeout);
  }
  return d.DialAndSend({&m});
}

}  // namespace baselib::network
