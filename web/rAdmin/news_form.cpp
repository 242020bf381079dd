#include "web/rAdmin/news_form.h"

#include "baselib/common/html_escape.h"
#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/read_tp.h"
#include "web/rAdmin/post_only.h"

namespace rAdmin {
namespace {

using baselib::common::IsNum;
using baselib::mysql::ExecuteSql;
using baselib::mysql::Tx;

constexpr char kTitleEmpty[] = "Title cannot be empty";
constexpr char kContentEmpty[] = "Content cannot be empty";
constexpr char kBadTime[] = "Invalid time format";
constexpr char kInvalidId[] = "Invalid ID";
constexpr char kGroupInUse[] = "Group existing data";
constexpr char kArrayLength[] = "Array length error";

std::string SaveArticle(ResponseWriter& w, Request& r) {
  const std::string id = Id(r, "id");
  const std::string title = Text(r, "title", 255);
  const std::string content = Text(r, "content");
  const std::string time = TimeSeconds(Text(r, "time"));
  // A missing status hides the article: nothing is published by accident.
  const std::string status = r.FormValue("status") == "0" ? "0" : "1";
  const std::string ntype = Id(r, "ntype");
  if (title.empty()) return ReplyError(w, kTitleEmpty);
  if (content.empty()) return ReplyError(w, kContentEmpty);
  if (time.empty()) return ReplyError(w, kBadTime);
  // A new article is stamped now; an edit keeps the time entered.
  std::string error =
      id == "0" ? ExecuteSql("INSERT INTO news (title, content, ntype, status, time) VALUES (?, ?, ?, ?, ?)",
                             {title, content, ntype, status, baselib::common::Get_timestamp()})
                : ExecuteSql("UPDATE news SET title = ?, content = ?, ntype = ?, status = ?, time = ? WHERE id = ?",
                             {title, content, ntype, status, time, id});
  return error.empty() ? Reply(w, "0") : ReplyError(w, error);
}

std::string DeleteArticle(ResponseWriter& w, Request& r) {
  const std::string id = Id(r, "id");
  if (id == "0") return Reply(w, "0");
  std::string error = ExecuteSql("DELETE FROM news WHERE id = ?", {id});
  return error.empty() ? Reply(w, "0") : ReplyError(w, error);
}

std::string SaveStatus(ResponseWriter& w, Request& r) {
  const std::string status = Text(r, "status");
  const std::string id = Id(r, "id");
  if ((status != "0" && status != "1") || id == "0") return Reply(w, "0");
  std::string error = ExecuteSql("UPDATE news SET status = ? WHERE id = ?", {status, id});
  return error.empty() ? Reply(w, "0") : ReplyError(w, error);
}

std::string DeleteGroup(ResponseWriter& w, Request& r) {
  const std::string id = Number(r, "id");
  if (id == "0") return ReplyError(w, kInvalidId);
  // The count and the delete hold together: an article saved into the group
  // meanwhile waits, so no article is left in a deleted group.
  bool inUse = false;
  std::string error = baselib::mysql::WithTransaction([&](Tx& tx) -> std::string {
    inUse = false;
    auto count = tx.Query("SELECT count(id) AS n FROM news WHERE ntype = ? LOCK IN SHARE MODE", {id});
    if (!count.error.empty() || count.rows.empty() || count.rows.front()["n"] != "0") {
      inUse = true;
      return "";
    }
    return tx.Exec("DELETE FROM newtype WHERE id = ?", {id}).error;
  });
  if (inUse) return ReplyError(w, kGroupInUse);
  return error.empty() ? Reply(w, "0") : ReplyError(w, error);
}

// Every value of name, the body's when the body has it, else the query's.
std::vector<std::string> AllValues(const Request& r, const std::string& name) {
  if (auto it = r.postForm.find(name); it != r.postForm.end()) return it->second;
  if (auto it = r.query.find(name); it != r.query.end()) return it->second;
  return {};
}

std::string NumberOr(const std::string& value, const char* fallback) { return IsNum(value) ? value : fallback; }

std::string SaveGroups(ResponseWriter& w, Request& r) {
  const auto ids = AllValues(r, "id");
  const auto names = AllValues(r, "name");
  const auto sorts = AllValues(r, "sort");
  const auto statuses = AllValues(r, "status");
  if (ids.size() != names.size() || sorts.size() < ids.size() || statuses.size() < ids.size()) {
    return ReplyError(w, kArrayLength);
  }
  // One batch, all or none. Group names are shown on the public site like
  // every other stored text, so they are stored sanitised as well.
  std::string error = baselib::mysql::WithTransaction([&](Tx& tx) -> std::string {
    for (size_t i = 0; i < ids.size(); ++i) {
      const std::string& id = ids[i];
      if (!IsNum(id)) continue;
      // Cut after sanitising: the escapes lengthen a name, and what is stored
      // must fit its 255 characters.
      const std::string name = baselib::common::CheckRune(baselib::common::ConvertString(names[i]), 255);
      const std::string sort = NumberOr(sorts[i], "1");
      const std::string status = NumberOr(statuses[i], "0");
      std::string e;
      if (id == "0") {
        if (!name.empty()) e = tx.Exec("INSERT INTO newtype (name, sort, status) VALUES (?, ?, ?)", {name, sort, status}).error;
      } else {
        e = tx.Exec("UPDATE newtype SET name = ?, sort = ?, status = ? WHERE id = ?", {name, sort, status, id}).error;
      }
      if (!e.empty()) return e;
    }
    return "";
  });
  return error.empty() ? Reply(w, "0") : ReplyError(w, error);
}

std::string ListView(const std::string& c, Request& r) {
  const std::string id = Text(r, "id");
  const std::string ntype = Text(r, "ntype");
  const std::string title = Text(r, "title");
  const std::string content = Text(r, "content");
  const std::string status = Text(r, "status");
  ListSpec spec;
  spec.table = "news";
  spec.columns = "id, title, content, ntype, status, time";
  spec.order = "id desc";
  // An id of 0 is a filter like any other (and finds nothing).
  spec.where.Numeric("id", id, "").Numeric("ntype", ntype, "0").Like("title", title).Like("content", content);
  spec.where.Numeric("status", status, "");
  spec.cells = [](baselib::mysql::Row& row) {
    return Cell("id", row["id"]) + Cell("ntype", row["ntype"]) + Cell("title", Shown(row["title"])) +
           PlainCell(baselib::common::ConvertInt64ToTime_ymd_hms(row["time"])) + Cell("status", row["status"]);
  };
  spec.pagerUrl =
      PagerUrl(c, {{"id", id}, {"ntype", ntype}, {"title", title}, {"content", content}, {"status", status}});
  std::string groups = baselib::json::SqlDataReaderToJson("SELECT * FROM newtype ORDER BY sort ASC");
  // The groups go in first: list rows carry stored texts, and a title that
  // looks like a placeholder must stay text.
  std::string section = Fill(ZD::ReadTP("admin", c), {{"newtype", baselib::common::JsonForPage(groups)}});
  return ListPage(section, spec, r);
}

}  // namespace

std::string NewsForm(const std::string& c, const std::string&, ResponseWriter& w, Request& r) {
  const std::string at = r.FormValue("at");
  if (at.empty()) return IsPost(r) ? "" : ListView(c, r);
  // Every change is a posted form, never a followed link.
  if (!IsPost(r)) return Reply(w, kChangeNeedsPost);
  if (at == "ntedit") return SaveGroups(w, r);
  if (at == "del") return DeleteArticle(w, r);
  if (at == "delnt") return DeleteGroup(w, r);
  if (at == "savestatus") return SaveStatus(w, r);
  return SaveArticle(w, r);
}

}  // namespace rAdmin
