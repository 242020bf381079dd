#include "baselib/network/rsendmail.h"

#include <algorithm>

#include "baselib/common/number_readers.h"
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

}  // namespace

std::string RSendMail(const std::map<std::string, std::string>& mail) {
  namespace mailer = baselib::mailer;
  const std::string ishtml = Get(mail, "ishtml");
  const bool html = ishtml.empty() || ishtml == "1";

  mailer::Message m;
  m.SetAddressHeader("From", Get(mail, "username"), Get(mail, "sendername"));
  m.SetHeader("To", {Get(mail, "to")});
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
  return d.DialAndSend({&m});
}

}  // namespace baselib::network
