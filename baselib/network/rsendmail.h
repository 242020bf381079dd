#pragma once
// One-call e-mail: builds one message from a map and delivers it by SMTP.
#include <map>
#include <string>

namespace baselib::network {

// Keys read: host, port, username (also the From address), password,
// sendername, to ("address" or "Name <address>": only the name is encoded),
// title, content, ishtml ("1", empty or missing: HTML), domain (of the
// Message-ID; the From address's domain when empty), timeout (seconds a
// silent server may hold each step; 60 when not a number from 1 to 3600),
// filename and filepath (attach filepath under the last "/" element of
// filename when both are set), requiretls ("1": only over verified TLS, also
// to this host). Returns the error text; empty once the server
// has accepted the message.
std::string RSendMail(const std::map<std::string, std::string>& mail);

}  // namespace baselib::network
