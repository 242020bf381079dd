#pragma once
// Notices queued from message templates, as statements for the caller's batch.
#include <map>
#include <string>
#include <vector>

#include "baselib/http/request.h"
#include "baselib/http/response.h"
#include "baselib/mysql/param.h"
#include "web/rUser/area_settings.h"

namespace rUser {

using TagMap = std::map<std::string, std::string>;
using Batch = std::vector<baselib::mysql::Statement>;

// The user tags of an account: user_id, user_name, nickname, user_mail,
// user_services, user_balance, user_total, user_mobile.
TagMap AccountTags(const std::string& userId);

// A template text made ready to send: the stored text un-sanitised, then its
// tags filled.
std::string FillTemplate(const std::string& text, TagMap& tags, baselib::http::ResponseWriter& w,
                         const baselib::http::Request& r);

// Appends the insert of one queued message to batch.
void QueueMessage(Batch& batch, const std::string& userId, const std::string& title, const std::string& content,
                  const std::string& sendto, const std::string& type, const MessageTemplate& t);

}  // namespace rUser
