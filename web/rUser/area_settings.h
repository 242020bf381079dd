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

// The access_control setting, read once for the decisions of a request.
// When it cannot be read every switch is unknown: the caller answers the
// error instead of taking the switches as off.
struct AccessControl {
  std::string json;
  std::string error;  // the database's error, "" when read
  bool On(const std::string& key) const;
  // A whole-number member; fallback when it is missing or not a number.
  long long Number(const std::string& key, long long fallback) const;
};
AccessControl ReadAccessControl();

// "" when the request's address passes the IP blacklist; otherwise the
// reply: "-1|IP blocked", or "-1|" + the database's error when the list
// cannot be read.
std::string AddressRefusal(const baselib::http::Request& r);

// The site is closed (site_status "status" is "1"); msg is its message;
// error is the database's error when the setting cannot be read.
struct SiteState {
  bool closed = false;
  std::string msg;
  std::string error;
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
