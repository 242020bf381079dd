/*
 * Serves the console's gift card page by request method and the value `at`. Posted requests
 * create, edit or delete rows of the table giftcard; other requests export the free cards or show
 * the filtered list. The handlers share no state in memory, so what one of them writes reaches the
 * others through that table. Card codes enter it by two ways, random ones in a batch and typed
 * ones on an edit, and both lean on the unique key over cardcode to keep two cards from sharing a
 * code.
 */
#include "web/rAdmin/giftcard_form.h"

#include <cstdlib>

#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/random.h"
#include "baselib/common/random_texts.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/number_format.h"
#include "baselib/mysql/mysql.h"
#include "baselib/mysql/placeholders.h"
#include "web/ZD/read_tp.h"
#include "web/ZD/settings.h"
#include "web/rUser/gift_card_code.h"

namespace rAdmin {
namespace {

using baselib::mysql::ExecuteSql;
using baselib::mysql::ExecuteSql_Affected;

constexpr char kInvalidTime[] = "Invalid time";
constexpr char kDuplicate[] = "Duplicate data";
constexpr char kNothingToExport[] = "没有可用的导出";

// MySQL's error 1062 is a duplicate entry for a unique key. The test reads the start of the error
// text, so it depends on the database layer putting the number first.
bool IsDuplicateKey(const std::string& error) { return error.starts_with("Error 1062"); }

// A posted amount as the shortest text of its value; "0" for what is no
// number.
std::string AmountText(const std::string& posted) {
  if (!baselib::common::IsNum(posted)) return "0";
  return baselib::json::FormatGeneral(std::strtod(posted.c_str(), nullptr));
}

// Local midnight of a posted day for generate: "" unless it gives a
// 10-digit Unix time.
std::string GenerateDay(const std::string& posted) {
  // An empty post stays empty instead of turning into a bare time of day.
  std::string text = posted.empty() ? posted : posted + " 00:00:00";
  std::string seconds = baselib::common::ConvertStandardTimeToInt64string(text);
  // Ten digits start at 1000000000, in September 2001. A day in 2000 has nine digits and comes
  // back as "", which the caller reports as an invalid time.
  return seconds.size() == 10 ? seconds : "";
}

int64_t MaxCount() {
  const std::string setting = ZD::ReadConfig("giftcard_max_count");
  const int64_t max = baselib::common::IsNumber(setting) ? baselib::common::StringToInt64(setting) : 0;
  // Text that is no number, 0 and negative settings all fall back to the default.
  return max > 0 ? max : kDefaultGiftcardMaxCount;
}

// Checks dates and count before the first insert, so a request refused here leaves no cards
// behind. A count of 0 or less runs no loop and still answers "0".
std::string Generate(ResponseWriter& w, Request& r) {
  const std::string countText = Number(r, "count");
  // 2.5 and other texts that are no whole number make no card.
  const int64_t count = baselib::common::StringToInt64(countText);
  const std::string amount = AmountText(r.FormValue("amount"));
  const std::string stime = GenerateDay(r.FormValue("stime"));
  const std::string etime = GenerateDay(r.FormValue("etime"));
  if (stime.empty() || etime.empty()) return ReplyError(w, kInvalidTime);
  // With the default maximum, 10000 passes and 10001 is refused.
  if (const int64_t max = MaxCount(); count > max) {
    return ReplyError(w, "Not more than " + std::to_string(max) + " cards at once");
  }
  for (int64_t i = 0; i < count; ++i) {
    // The unique key on cardcode is the duplicate test: a code that is
    // taken (by an earlier card or a batch running beside this one) skips
    // its card, as a code found taken would.
    auto inserted = ExecuteSql_Affected(
        "INSERT INTO giftcard (cardcode, amount, stime, etime, status) VALUES (?, ?, ?, ?, 0)",
        {NewGiftcardCode(), amount, stime, etime});
    if (inserted.error.empty() || IsDuplicateKey(inserted.error)) continue;
    // Any other error ends the batch. No transaction is opened here, so the handler does not take
    // back the cards inserted before it.
    return ReplyError(w, inserted.error);
  }
  return Reply(w, "0");
}

// Edits an existing card and never creates one. The duplicate and date checks run before the id is
// looked at, so bad dates are refused even with id 0.
std::string Save(ResponseWriter& w, Request& r) {
  const std::string id = Number(r, "id");
  // Stored in the form redemption looks a typed code up in, so that the
  // card can be redeemed as it is printed.
  const std::string code = baselib::common::CheckRune(rUser::NormaliseCardCode(r.FormValue("cardcode")), 255);
  if (!code.empty()) {
    // Leaving out the card's own id lets it be saved again with its code unchanged.
    auto other = baselib::mysql::ExecuteSqlRs("SELECT id FROM giftcard WHERE cardcode = ? AND id <> ? LIMIT 1",
                                              {code, id});
    if (!other.error.empty()) return ReplyError(w, other.error);
    if (!other.rows.empty()) return ReplyError(w, kDuplicate);
  }
  // Face values below 1 (0.5, 0.01) are real cards; what is no number or
  // negative stores 0.
  std::string amount = AmountText(r.FormValue("amount"));
  if (std::strtod(amount.c_str(), nullptr) < 0) amount = "0";
  const std::string status = Number(r, "status");
  const std::string userid = Number(r, "userid");
  const std::string stime = TimeSeconds(r.FormValue("stime") + " 00:00:00");
  const std::string etime = TimeSeconds(r.FormValue("etime") + " 00:00:00");
  if (stime.empty() || etime.empty()) return ReplyError(w, kInvalidTime);
  // Id 0 names no card: success is reported and nothing is written.
  if (id == "0") return Reply(w, "0");
  std::string error = ExecuteSql(
      "UPDATE giftcard SET userid = ?, cardcode = ?, amount = ?, stime = ?, etime = ?, status = ? WHERE id = ?",
      {userid, code, amount, stime, etime, status, id});
  // Another request can take the code between the lookup above and this update. The unique key
  // then stops the update, and the reply is the same as for a duplicate found early.
  if (IsDuplicateKey(error)) return ReplyError(w, kDuplicate);
  return error.empty() ? Reply(w, "0") : ReplyError(w, error);
}

std::string DeleteOne(ResponseWriter& w, Request& r) {
  const std::string id = Number(r, "id");
  if (id == "0") return Reply(w, "0");
  std::string error = ExecuteSql("DELETE FROM giftcard WHERE id = ?", {id});
  // The number of deleted rows is not looked at, so an id that no longer exists also answers "0".
  return error.empty() ? Reply(w, "0") : ReplyError(w, error);
}

std::string DeleteMany(ResponseWriter& w, Request& r) {
  std::vector<std::string> ids;
  // Ids are gathered from the posted body and from the address, and each may repeat the name
  // `ids`. Values that are no number are dropped without an error.
  for (const auto* values : {&r.postForm, &r.query}) {
    auto found = values->find("ids");
    if (found == values->end()) continue;
    for (const auto& v : found->second) {
      if (baselib::common::IsNum(v)) ids.push_back(v);
    }
  }
  // MySQL rejects an empty IN () as a syntax error, so an empty selection must end here.
  if (ids.empty()) return Reply(w, "0");
  baselib::mysql::Params params;
  // Fills params while it builds the marks, so it has to run before the statement that uses both.
  const std::string marks = baselib::mysql::Placeholders(ids, params);
  std::string error = ExecuteSql("DELETE FROM giftcard WHERE id IN (" + marks + ")", params);
  return error.empty() ? Reply(w, "0") : ReplyError(w, error);
}

std::string Export(ResponseWriter& w) {
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  auto cards = baselib::mysql::ExecuteSqlRs(
      "SELECT cardcode, amount, stime, etime FROM giftcard WHERE userid = 0 AND status = 0 ORDER BY amount ASC");
  // A failed read gets the same reply as an empty result.
  if (!cards.error.empty() || cards.rows.empty()) return Reply(w, kNothingToExport);
  std::string text;
  // One line a card: code, face value, start and expiry. The query's order puts cards of equal
  // value next to each other.
  for (auto& card : cards.rows) {
    text += "充值卡号：" + card["cardcode"] + " 面值：" + card["amount"] + " 起始时间：" +
            baselib::common::ConvertInt64ToTime_ymd_hms(card["stime"]) + " 过期时间：" +
            baselib::common::ConvertInt64ToTime_ymd_hms(card["etime"]) + "\n";
  }
  return Reply(w, text);
}

std::string ListView(const std::string& c, Request& r) {
  const std::string id = r.FormValue("id");
  const std::string userid = r.FormValue("userid");
  const std::string amount = r.FormValue("amount");
  const std::string status = r.FormValue("status");
  const std::string cardcode = Text(r, "cardcode");
  ListSpec spec;
  spec.table = "giftcard";
  spec.columns = "id, userid, cardcode, amount, stime, etime, status, config";
  spec.order = "id desc";
  // No "any" value: 0 is a real filter (userid 0 lists the free cards).
  spec.where.Numeric("id", id, "").Numeric("userid", userid, "").Numeric("amount", amount, "")
      .Numeric("status", status, "").Equal("cardcode", cardcode);
  // The cells follow the column order of the page's table, so a change here needs the same change
  // in the template.
  spec.cells = [](baselib::mysql::Row& row) {
    return Cell("checkids", row["id"]) + Cell("id", row["id"]) + Cell("userid", row["userid"]) +
           Cell("cardcode", Shown(row["cardcode"])) + Cell("amount", row["amount"]) +
           Cell("stime", baselib::common::ConvertInt64ToTime_ymd_hms(row["stime"])) +
           Cell("etime", baselib::common::ConvertInt64ToTime_ymd_hms(row["etime"])) + Cell("status", row["status"]);
  };
  spec.lastCell = "<td class=\"mbtn\"></td>";
  // The page links carry the same filters, otherwise the second page would show unfiltered cards.
  spec.pagerUrl = PagerUrl(c, {{"id", id}, {"userid", userid}, {"cardcode", cardcode}, {"status", status},
                               {"amount", amount}});
  return ListPage(ZD::ReadTP("admin_product_marketing", c), spec, r);
}

}  // namespace

// Gives 24 characters: 5 groups of 4 and 4 dashes. Uniqueness is not checked here but left to the
// insert.
std::string NewGiftcardCode() {
  std::string code;
  for (int group = 0; group < 5; ++group) {
    if (group > 0) code += '-';
    code += baselib::common::RandomFromAlphabet(baselib::common::kRandomStringAlphabet, 4);
  }
  // Codes that differ only in case become equal at this step; digits and dashes pass unchanged.
  for (char& ch : code) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return code;
}

std::string GiftcardForm(const std::string& c, const std::string&, ResponseWriter& w, Request& r) {
  const std::string at = r.FormValue("at");
  // Actions that change cards are reachable by POST alone: at=del in a followed link falls through
  // to the empty result below.
  if (IsPost(r)) {
    if (at == "generate") return Generate(w, r);
    if (at == "save") return Save(w, r);
    if (at == "del") return DeleteOne(w, r);
    if (at == "dels") return DeleteMany(w, r);
    return "";
  }
  if (at == "exportcard") return Export(w);
  if (!at.empty()) return "";
  return ListView(c, r);
}

}  // namespace rAdmin
