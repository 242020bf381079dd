#pragma once
// The mail and SMS queue: templates filled with the common tags, and the
// queue rows that the mail task later sends.
#include <map>
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"
#include "baselib/mysql/param.h"

namespace ZD {

// The text with the common tags replaced ("{＄name}" first read as
// "{$name}"): site tags (an empty site_name, site_url, site_mail or
// site_mobile in the map is read from the settings and written into the map;
// an empty domain becomes the configured site address, GetSiteHost), {$domain}, {$date}, {$time},
// {$datetime}, {$ip_address}; {$notice_times} and {$sms_signature} when set;
// the user tags only when user_id is set, the service tags only when
// service_id is set, and the server tags only when service_ssid is set too.
// Values go in as they are; tags nobody fills stay in the text.
std::string SetMsgTags(const std::string& text, std::map<std::string, std::string>& tags,
                       baselib::http::ResponseWriter& w, const baselib::http::Request& r);

struct SendMessagesResult {
  std::string reply;                    // "0" or "-1|" + the database's error; empty in batch mode
  baselib::mysql::Statement statement;  // batch mode: the insert, for the caller's own transaction
};

// Queues one e-mail (type below 101) or SMS (101 and above) with status 0.
// The title is cut to 255 characters, the two-character escapes "\r\n" in the
// content become a real line break, and config is
// {"ishtml": "1" when ishtml is exactly "1" else "0", "sendername": ...}.
// With batch set nothing is written: the insert is handed back to run with
// the caller's other changes (ExecuteSql_Arr, ExecuteSql_Tx). With
// blankAfterSend the row's config also carries kBlankAfterSend "1": its body
// holds a secret for its owner and must not outlive the sending.
SendMessagesResult SendMessages(bool batch, const std::string& userid, const std::string& serviceid,
                                const std::string& title, const std::string& content, const std::string& sendto,
                                const std::string& type, const std::string& sendername, const std::string& ishtml,
                                bool blankAfterSend = false);

// The config member that marks a queued row whose body is emptied once the
// row is finished.
inline constexpr char kBlankAfterSend[] = "blank_after_send";

// The statement that gives a taken mail row its final status (2 sent, -1
// failed; such rows are never sent again) and, for a row marked with
// kBlankAfterSend, empties its body in the same write. The sender finishes
// every row through it.
baselib::mysql::Statement MailFinishedStatement(const std::string& id, int status);

}  // namespace ZD
