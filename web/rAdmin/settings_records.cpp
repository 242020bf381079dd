#include "web/rAdmin/settings_records.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/text_replace.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/rAdmin/cache_clear.h"
#include "web/rAdmin/record_files.h"

namespace rAdmin {
namespace {

using baselib::common::ConvertString;
using baselib::common::IsNum;
using baselib::json::StringMap;

// Body fields only (never the query string), first value of each.
std::vector<std::pair<std::string, std::string>> BodyFields(const Request& r, std::string_view prefix) {
  std::vector<std::pair<std::string, std::string>> fields;
  for (const auto& [name, values] : r.postForm) {
    if (name.starts_with(prefix) && !values.empty()) fields.emplace_back(name.substr(prefix.size()), values.front());
  }
  return fields;
}

std::string BodyField(const Request& r, const std::string& name) {
  auto it = r.postForm.find(name);
  return it == r.postForm.end() || it->second.empty() ? "" : it->second.front();
}
bool HasBodyField(const Request& r, const std::string& name) {
  auto it = r.postForm.find(name);
  return it != r.postForm.end() && !it->second.empty();
}

// Index n as the numbered fields spell it: one digit gets "00" in front.
std::string IndexSuffix(int64_t n) {
  std::string digits = std::to_string(n);
  return digits.size() == 1 ? "00" + digits : digits;
}

// The members of config: numbered pairs cname_/cvalue_, or named pairs
// when no suffix is a number, then every config_<k>.
StringMap ConfigMembers(const Request& r) {
  StringMap members;
  const auto names = BodyFields(r, "cname_");
  std::vector<int64_t> indices;
  for (const auto& [suffix, text] : names) {
    if (IsNum(suffix)) indices.push_back(baselib::common::StringToInt64(suffix));
  }
  if (!indices.empty()) {
    std::sort(indices.begin(), indices.end());
    for (int64_t n : indices) {
      const std::string d = IndexSuffix(n);
      if (!HasBodyField(r, "cname_" + d)) continue;
      const std::string name = ConvertString(BodyField(r, "cname_" + d));
      if (name.empty()) continue;
      members[name] = ConvertString(baselib::common::ReplaceAll(BodyField(r, "cvalue_" + d), "\\", "/"));
    }
  } else {
    for (const auto& [suffix, text] : names) {
      const std::string name = ConvertString(text);
      if (!name.empty()) members[name] = ConvertString(BodyField(r, "cvalue_" + name));
    }
  }
  for (const auto& [key, text] : BodyFields(r, "config_")) members[key] = ConvertString(text);
  return members;
}

StringMap ValueMembers(const Request& r) {
  StringMap members;
  for (const auto& [key, text] : BodyFields(r, "configvalue_")) members[key] = ConvertString(text);
  return members;
}

// The digits-only request values of the GET actions; anything else is "0".
std::string Digits(const Request& r, std::string_view name) {
  const std::string text = Text(r, name);
  return baselib::common::IsNumber(text) ? text : "0";
}

}  // namespace

std::string SaveSettingsRecord(ResponseWriter& w, Request& r) {
  const std::string type = Number(r, "type", "-1");
  const std::string id = Number(r, "id");
  const std::string name = Text(r, "name", 255);
  std::string ename = Text(r, "ename", 255);
  if (type == "3") {
    if (!IsNum(ename)) ename = "0";
    if (ename == "0") return ReplyError(w, "Select the applicable product type");
  }
  if (name.empty() || ename.empty()) return ReplyError(w, "Invalid name");
  if (baselib::common::StringToFloat64(type) < 0) return ReplyError(w, "Invalid configuration type");

  const StringMap configMembers = ConfigMembers(r);
  std::string config;
  if (!configMembers.empty()) {
    config = baselib::json::Serialize(configMembers).bytes;
  } else {
    // A configuration text of the record's own (a module's settings), kept as posted.
    config = r.FormValue("config");
    if (config.empty()) config = "{}";
  }
  const StringMap valueMembers = ValueMembers(r);
  const std::string value = valueMembers.empty() ? "{}" : baselib::json::Serialize(valueMembers).bytes;
  const std::string remark = Text(r, "remark", 255);
  const std::string status = Number(r, "status");
  const std::string sort = Number(r, "sort");
  const std::string subid = Number(r, "subid");
  const std::string main = Number(r, "main");

  std::string savedId = id;
  if (id == "0") {
    // The id is the insert's own, not the newest row of the same name: two
    // records saved at once each get theirs.
    auto inserted = baselib::mysql::ExecuteSql_Affected(
        "INSERT INTO sysconfig (name, ename, value, remark, type, config, status, sort, subid, main) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {name, ename, value, remark, type, config, status, sort, subid, main});
    if (!inserted.error.empty()) return ReplyError(w, inserted.error);
    savedId = std::to_string(inserted.insertId);
  } else {
    auto updated = baselib::mysql::ExecuteSql_Affected(
        "UPDATE sysconfig SET name = ?, ename = ?, value = ?, remark = ?, config = ?, status = ?, sort = ?, "
        "subid = ?, main = ? WHERE id = ? AND type = ?",
        {name, ename, value, remark, config, status, sort, subid, main, id, type});
    if (!updated.error.empty()) return ReplyError(w, updated.error);
  }
  ClearCacheAction(type);
  return Reply(w, "0|" + savedId);
}

std::string SaveSettingsSorts(ResponseWriter& w, Request& r) {
  std::vector<std::pair<std::string, std::string>> sorts;
  for (const auto& [id, sort] : BodyFields(r, "sort")) {
    if (IsNum(id) && IsNum(sort)) sorts.emplace_back(id, sort);
  }
  std::string error = baselib::mysql::WithTransaction([&](baselib::mysql::Tx& tx) -> std::string {
    for (const auto& [id, sort] : sorts) {
      if (auto done = tx.Exec("UPDATE sysconfig SET sort = ? WHERE id = ?", {sort, id}); !done.error.empty()) {
        return done.error;
      }
    }
    return "";
  });
  if (!error.empty()) return ReplyError(w, error);
  return Reply(w, "0");
}

std::string SaveSettingsStatus(ResponseWriter& w, Request& r) {
  const std::string id = Digits(r, "id");
  if (id == "0") return Reply(w, "0");
  auto found = baselib::mysql::ExecuteSqlRs("SELECT type FROM sysconfig WHERE id = ?", {id});
  if (!found.error.empty()) return ReplyError(w, found.error);
  if (found.rows.empty() || !IsNum(found.rows.front()["type"])) return Reply(w, "0");
  const std::string type = found.rows.front()["type"];
  if (auto err = baselib::mysql::ExecuteSql("UPDATE sysconfig SET status = ? WHERE id = ?", {Digits(r, "status"), id});
      !err.empty()) {
    return ReplyError(w, err);
  }
  ClearCacheAction(type);
  return Reply(w, "0");
}

std::string DeleteSettingsRecord(ResponseWriter& w, Request& r) {
  const std::string id = Digits(r, "id");
  const std::string type = Digits(r, "type");
  const int typeNumber = static_cast<int>(baselib::common::StringToInt64(type));
  // As the database prints them ("007" is row 7).
  const std::string idText = std::to_string(baselib::common::StringToInt64(id));
  const std::string typeText = std::to_string(typeNumber);
  RecordFiles files;
  bool folderFree = false;
  bool programFree = false;
  std::string refusal;
  std::string error = baselib::mysql::WithTransaction([&](baselib::mysql::Tx& tx) -> std::string {
    files = {};
    folderFree = programFree = false;
    refusal.clear();
    if (type == "3") {
      auto used = tx.Query("SELECT id FROM products WHERE module = ? LIMIT 1 FOR UPDATE", {id});
      if (!used.error.empty()) return used.error;
      if (!used.rows.empty()) {
        refusal = "Can not delete modules with product existing";
        return "";
      }
    }
    // The record and every record that may name the same files, locked in
    // one statement (in id order): deletes of records of one module running
    // at once then wait for each other instead of deadlocking, and the last
    // one sees that no other record is left.
    auto rows = tx.Query(
        "SELECT id, type, value FROM sysconfig WHERE id = ? OR type IN (1, 3, 4, 5, 11, 12) ORDER BY id FOR UPDATE",
        {id});
    if (!rows.error.empty()) return rows.error;
    for (auto& row : rows.rows) {
      if (row["id"] == idText && row["type"] == typeText) files = FilesOfRecord(typeNumber, row["value"]);
    }
    if (!files.name.empty()) {
      folderFree = programFree = true;
      for (auto& other : rows.rows) {
        if (other["id"] == idText) continue;
        const int otherType = static_cast<int>(baselib::common::StringToInt64(other["type"]));
        const RecordFiles theirs = FilesOfRecord(otherType, other["value"]);
        const bool sameName = !theirs.name.empty() && theirs.name == files.name;
        if (otherType == typeNumber && (sameName || theirs.location == files.location)) folderFree = false;
        // A program below bin/ serves every kind of record that names it.
        if (files.module && theirs.module && sameName) programFree = false;
      }
    }
    if (auto done = tx.Exec("DELETE FROM sysconfig WHERE id = ? AND type = ?", {id, type}); !done.error.empty()) {
      return done.error;
    }
    return "";
  });
  if (!error.empty()) return ReplyError(w, error);
  if (!refusal.empty()) return ReplyError(w, refusal);
  // Removed once the record is gone for good, never for a delete that failed.
  if (folderFree) RemoveRecordFiles(files, programFree);
  return Reply(w, "0");
}

std::string ClearSettingsCache(ResponseWriter& w, Request& r) {
  // Without a type it reads "0", which has no cache group.
  ClearCacheAction(Digits(r, "type"));
  return Reply(w, "0");
}

}  // namespace rAdmin
