#pragma once
// One-call e-mail: builds one message from a map and delivers it by SMTP.
#include <map>
#include <string>

namespace baselib::network {

// Keys read: host, port, username (also the From address), password,
// sendername, to, title, content, ishtml ("1", empty or missing: HTML),
// filename and filepath (attach filepath under the last "/" element of
// filename when both are set), requiretls ("1": only over verified TLS, also
// to this host). Returns the error text; empty once the server
// has accepted the message.
std::string RSendMail(const std::map<std::string, std::string>& mail);

}  // namespace baselib::network
