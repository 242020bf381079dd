#pragma once
// The settings the client-area actions read: the access switches, the IP
// blacklist, the site's closed state and the message templates.
#include <string>

#include "baselib/http/request.h"

namespace rUser {

// A member of the access_control setting ("" when absent).
std::string AccessSetting(const std::string& key);
// The member is exactly "1".
bool AccessOn(const std::string& key);
// A whole-number member of access_control; fallback when it is missing or
// not a number.
long long AccessNumber(const std::string& key, long long fallback);

// The request's address passes the IP blacklist.
bool AddressAllowed(const baselib::http::Request& r);

// The site is closed (site_status "status" is "1"); msg is its message.
struct SiteState {
  bool closed = false;
  std::string msg;
};
SiteState ReadSiteState();

// A message template (a settings record of type 9).
struct MessageTemplate {
  std::string subject;     // name
  std::string body;        // config
  std::string sendername;  // value's sendername
  std::string ishtml;      // value's ishtml
  std::string error;       // the database's error, "" when read (a missing record is no error)
};
MessageTemplate ReadMessageTemplate(const std::string& ename);

}  // namespace rUser
