#include "web/rAdmin/notice_form.h"

#include <set>
#include <vector>

#include "baselib/common/patterns.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/text_replace.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "baselib/mysql/placeholders.h"
#include "baselib/mysql/row_inserts.h"
#include "web/ZD/message_queue.h"
#include "web/ZD/read_tp.h"

namespace rAdmin {
namespace {

using baselib::common::Check_Phone;
using baselib::common::IsNumber;
using baselib::common::ReplaceAll;
using baselib::mysql::Params;
using baselib::mysql::Statement;

constexpr char kFile[] = "admin_customer_support";
constexpr char kBadUids[] = "Invalid user ID or number";
constexpr char kNoUsers[] = "Please select a collection of users";
constexpr char kNoContent[] = "Invalid notice content";
constexpr char kDefaultTitle[] = "Notice title!";
constexpr int64_t kTextMessageLength = 70;
// Rows and quoted bytes of one insert: a notice to every client is a few
// statements, each far below the server's packet limit.
constexpr size_t kRowsPerInsert = 500;
constexpr size_t kBytesPerInsert = 1 << 20;

enum Channel { kSiteMessage = 0, kMail = 1, kTextMessage = 2 };

struct Recipient {
  std::string id, phone;
};

struct MailTemplate {
  bool found = false;
  std::string subject, body, sendername, ishtml;
};

// The bulk mail template, when exactly one record holds it.
MailTemplate ReadMailTemplate() {
  MailTemplate t;
  auto rs = baselib::mysql::ExecuteSqlRs("SELECT name, value, config FROM sysconfig WHERE type = 9 AND ename = 'mail_bulk'");
  if (!rs.error.empty() || rs.rows.size() != 1) return t;
  auto& row = rs.rows.front();
  t.found = true;
  // A template saved through the sanitiser carries full-width dollars.
  t.subject = ReplaceAll(row["name"], "{＄", "{$");
  t.body = ReplaceAll(row["config"], "{＄", "{$");
  t.sendername = baselib::json::GetValue(row["value"], "sendername");
  t.ishtml = baselib::json::GetValue(row["value"], "ishtml");
  return t;
}

std::set<int> Channels(const Request& r) {
  // The body's values win over the query's, as for every other field.
  const auto* form = r.postForm.count("ntype") ? &r.postForm : &r.query;
  std::set<int> channels;
  if (auto values = form->find("ntype"); values != form->end()) {
    for (const auto& v : values->second) {
      if (v == "0" || v == "1" || v == "2") channels.insert(v[0] - '0');
    }
  }
  if (channels.empty()) channels.insert(kSiteMessage);
  return channels;
}

// The members that are whole numbers, in order.
std::vector<std::string> WholeNumbers(const std::vector<std::string>& values) {
  std::vector<std::string> kept;
  for (const auto& value : values) {
    if (IsNumber(value)) kept.push_back(value);
  }
  return kept;
}

// " IN (?, ?, ...)" of the whole-number members of a comma list.
std::string WholeNumbersIn(const std::string& list, Params& params) {
  const std::string marks = baselib::mysql::Placeholders(WholeNumbers(baselib::common::SplitText(list, ',')), params);
  return marks.empty() ? " IN (NULL)" : " IN (" + marks + ")";
}

// Appends the ids a query gives that the list does not hold yet.
std::string AddIds(std::vector<std::string>& candidates, std::set<std::string>& seen, const std::string& sql,
                   const Params& params) {
  auto rs = baselib::mysql::ExecuteSqlRs(sql, params);
  if (!rs.error.empty()) return rs.error;
  for (auto& row : rs.rows) {
    const std::string& id = row.begin()->second;
    if (seen.insert(id).second) candidates.push_back(id);
  }
  return "";
}

// The accounts among the candidates that pass the service and reseller
// filters.
baselib::mysql::RowsResult Recipients(const std::vector<std::string>& candidates, const Request& r) {
  Params params;
  const std::string marks = baselib::mysql::Placeholders(WholeNumbers(candidates), params);
  if (marks.empty()) return {};
  std::string sql = "SELECT id, phone FROM users WHERE id IN (" + marks + ")";
  std::string uservice = Text(r, "uservice");
  if (!baselib::common::IsNum(uservice)) uservice = "1";
  if (uservice == "1") sql += " AND vcount > 0";
  if (uservice == "2") sql += " AND vcount = 0";
  if (Text(r, "ruser") == "1") sql += " AND reseller = 0";
  return baselib::mysql::ExecuteSqlRs(sql + " ORDER BY id", params);
}

Statement SiteMessage(const std::string& userId, const std::string& title, const std::string& content,
                      long long now) {
  return {"INSERT INTO tickets (subid, userid, serviceid, type, title, content, time, status, email, department, "
          "rtime, note, submitter) VALUES (0, ?, 0, 3, ?, ?, ?, 5, 1, 0, ?, '', '')",
          {userId, title, content, now, now}};
}

std::string Send(ResponseWriter& w, Request& r) {
  const std::string uids = Text(r, "uids");
  const std::string pids = Text(r, "pids");
  const std::string utypes = Text(r, "utypes");
  const std::string content = Text(r, "content");
  if (!uids.empty()) {
    const std::string digits = ReplaceAll(uids, ",", "");
    if (digits.empty() || !baselib::common::IsNum(digits)) return ReplyError(w, kBadUids);
  }
  if ((uids.empty() || uids == "0") && pids.empty() && utypes.empty()) return ReplyError(w, kNoUsers);
  if (content.empty()) return ReplyError(w, kNoContent);
  std::string title = Text(r, "title", 255);
  if (title.empty()) title = kDefaultTitle;

  // Candidates: the typed entries, then the owners of the products'
  // services, then the members of the groups.
  const std::vector<std::string> typed = baselib::common::SplitText(uids.empty() ? "0" : uids, ',');
  std::vector<std::string> candidates;
  std::set<std::string> seen;
  for (const auto& entry : typed) {
    if (seen.insert(entry).second) candidates.push_back(entry);
  }
  const size_t typedCount = candidates.size();
  if (!pids.empty()) {
    Params params;
    const std::string sql = pids == "-1" ? "SELECT DISTINCT userid FROM services"
                                         : "SELECT DISTINCT userid FROM services WHERE pid" + WholeNumbersIn(pids, params);
    if (auto error = AddIds(candidates, seen, sql + " ORDER BY userid", params); !error.empty()) {
      return ReplyError(w, error);
    }
  }
  if (!utypes.empty()) {
    Params params;
    const std::string sql = utypes == "-1" ? "SELECT id FROM users"
                                           : "SELECT id FROM users WHERE utype" + WholeNumbersIn(utypes, params);
    if (auto error = AddIds(candidates, seen, sql + " ORDER BY id", params); !error.empty()) {
      return ReplyError(w, error);
    }
  }
  auto recipients = Recipients(candidates, r);
  if (!recipients.error.empty()) return ReplyError(w, recipients.error);
  // Numbers typed by staff get the text message only, whatever the filters.
  // Only typed entries count: an account's id is never taken for a number.
  std::vector<std::string> numbers;
  for (size_t i = 0; i < typedCount; ++i) {
    if (Check_Phone(candidates[i])) numbers.push_back(candidates[i]);
  }
  if (recipients.rows.empty() && numbers.empty()) return Reply(w, "0");

  const std::set<int> channels = Channels(r);
  const MailTemplate mail = channels.count(kMail) ? ReadMailTemplate() : MailTemplate{};
  const std::string subject = mail.found ? ReplaceAll(mail.subject, "{$bulk_mail_title}", title) : title;
  const std::string body = mail.found && mail.body.find("{$bulk_mail_content}") != std::string::npos
                               ? ReplaceAll(mail.body, "{$bulk_mail_content}", content)
                               : content;
  const std::string text = baselib::common::CheckRune(content, kTextMessageLength);
  const long long now = baselib::common::Get_timestamp();

  std::vector<Statement> siteMessages, mails, textMessages;
  std::vector<std::string> batch;
  auto closeBatch = [&] {
    if (batch.empty()) return;
    std::string joined;
    for (const auto& n : batch) joined += (joined.empty() ? "" : ",") + n;
    textMessages.push_back(ZD::SendMessages(true, "0", "0", text, joined, "", "101", "", "0").statement);
    batch.clear();
  };
  auto addNumber = [&](const std::string& number) {
    if (!Check_Phone(number)) return;  // no usable number: no text message, no error
    batch.push_back(number);
    if (batch.size() == kNumbersPerTextMessage) closeBatch();
  };
  for (auto& user : recipients.rows) {
    if (channels.count(kSiteMessage)) siteMessages.push_back(SiteMessage(user["id"], title, content, now));
    if (channels.count(kMail)) {
      mails.push_back(
          ZD::SendMessages(true, user["id"], "0", subject, body, "", "1", mail.sendername, mail.ishtml).statement);
    }
    if (channels.count(kTextMessage)) addNumber(user["phone"]);
  }
  if (channels.count(kTextMessage)) {
    for (const auto& number : numbers) addNumber(number);
  }
  closeBatch();

  // All of the notice or none of it: a half-sent notice could not be sent
  // again without doubling what went out.
  std::vector<Statement> statements = baselib::mysql::JoinRowInserts(siteMessages, kBytesPerInsert, kRowsPerInsert);
  for (auto& s : baselib::mysql::JoinRowInserts(mails, kBytesPerInsert, kRowsPerInsert)) statements.push_back(std::move(s));
  for (auto& s : textMessages) statements.push_back(std::move(s));
  const std::string error = baselib::mysql::ExecuteSql_Arr(statements);
  return error.empty() ? Reply(w, "0") : ReplyError(w, error);
}

}  // namespace

std::string NoticeForm(const std::string&, const std::string&, ResponseWriter& w, Request& r) {
  if (!IsPost(r)) return Fill(ZD::ReadTP(kFile, "notice"), {{"smsc", "0"}});
  if (r.FormValue("at") == "send") return Send(w, r);
  return "";
}

}  // namespace rAdmin
