#pragma once
// Ticket posts as pages show them: the client's thread page here, the
// console's thread page later. Whoever wrote a post (a customer, staff or a
// notice), its stored text only ever lands in a page as escaped text.
#include <string>
#include <string_view>

#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"

namespace rUser {

// A stored (sanitised) ticket text as HTML: the sanitiser's substitutions
// are folded back so the text reads as typed, everything is escaped once,
// each line break becomes "<br />", and "$" is written as "&#36;" so that
// no "{$...}" placeholder a page is filled with later can form inside it.
std::string TicketHtml(std::string_view stored);

// The members of a post's submitter JSON (username, role, userid, name and,
// on a head, staff); none when the text is empty or not such an object.
baselib::json::StringMap SubmitterFields(std::string_view submitter);

// The author label of a post from its submitter JSON: a customer (role "1")
// as "user name(user id)" followed by "<br />" and the display name when
// there is one; anyone else by the display name alone, or, with
// staffWithId, "name(user id)" (as the console labels staff).
std::string TicketAuthorLabel(std::string_view submitter, bool staffWithId);

// One post rendered from a node section holding {$zerdak_id},
// {$zerdak_content}, {$zerdak_time}, {$zerdak_name} and {$zerdak_role}.
// row carries the post's id, content, time, rtime, department and
// submitter; idShown is the id to show (the thread id for a head), and a
// head shows its time, a reply its rtime.
std::string TicketNode(const std::string& section, const baselib::mysql::Row& row, const std::string& idShown,
                       bool head, bool staffWithId);

// The thread's service (of the same owner) as a JSON array for a page's
// script, "[{}]" when the thread names none or it is not the owner's.
std::string TicketServiceJson(const std::string& serviceId, const std::string& userId);

// A JSON text for a page's script: JsonForPage, and "$" as \u0024 so that
// no "{$...}" placeholder a page is filled with later can form inside it.
std::string TicketPageJson(std::string_view json);

// The JSON config of a ticket feature setting (support_ticket_setting,
// support_department); empty when the record is missing.
std::string TicketSetting(const std::string& ename);

}  // namespace rUser
