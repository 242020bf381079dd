#pragma once
// The pieces of the message task (inside the package): turning unmailed
// tickets into queued messages, the tags of one queued row, and the senders.
#include <map>
#include <string>

#include "baselib/mysql/mysql.h"
#include "web/rService/rservice.h"

namespace rService::messages {

using Tags = std::map<std::string, std::string>;

// Queues the mails and SMS of every ticket not mailed yet and marks those
// tickets mailed, all in one transaction. Each ticket is claimed
// (email 0 -> 1) before its messages are queued, so two overlapping runs
// never queue one ticket twice. "" or the database's error.
std::string QueueTicketMails(Writer& w, Req& r);

// The tags of a user: user_id, user_name, nickname, user_mail,
// user_services, user_balance, user_total, user_mobile; nothing when the
// user does not exist. reseller receives the user's reseller id. "" or the
// database's error (then nothing is added either).
std::string AddUserTags(Tags& tags, const std::string& userId, std::string* reseller = nullptr);
// service_id, service_price, due_date, service_name when the service exists.
// "" or the database's error (then nothing is added).
std::string AddServiceTags(Tags& tags, const std::string& serviceId);
// site_name, site_url, site_mail, site_mobile and domain (the configured
// site address; never a request's Host). "" or the database's error when the
// settings could not be read (the tags are not complete then).
std::string AddSiteTags(Tags& tags);

// The address links in messages point at: the configured scheme and host.
std::string SiteBaseUrl();

// A reseller's base_config value ("" when it has none), or the database's
// error: a reseller's messages must not go out as the site's when it fails.
baselib::mysql::TextResult ResellerBaseConfig(const std::string& resellerId);

}  // namespace rService::messages
