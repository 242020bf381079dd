#include "web/rAdmin/market_form.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <re2/re2.h>

#include "baselib/common/patterns.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "baselib/network/download.h"
#include "web/ZD/files.h"
#include "web/ZD/market.h"
#include "web/ZD/module_package.h"
#include "web/ZD/read_tp.h"
#include "web/ZD/upgrade_run.h"
#include "web/ZD/upgrade_script.h"
#include "web/rAdmin/self_update.h"

namespace rAdmin {
namespace {

constexpr char kBadAddress[] = "-1|官方模块下载地址不正确！";
constexpr char kBadTag[] = "-1|the market named no valid add-on tag";
constexpr char kPostRequired[] = "-1|Add-ons are installed by posted forms only";
// The only folder an archive of an unknown kind may fill: one no member
// can name, so that any member refuses the archive.
constexpr char kNoFolder[] = "\x01";

// One install at a time, until its script has ended: the scripts share one
// name, and a finished script removes its archive and itself by name, which
// would take the next install's archive or script away half-way.
std::mutex g_installMu;
std::atomic<bool> g_scriptRunning{false};
constexpr char kInstallRunning[] = "-1|another add-on is being installed; try again shortly";

struct KindRow {
  char mtype;
  const char* word;
  int settingsType;
  const char* valueKey;
};
constexpr KindRow kKinds[] = {
    {'1', "ftheme", 12, "path"},
    {'2', "btheme", 11, "path"},
    {'3', "js_plugin", 2, "module"},
    {'4', "module_payment", 1, "module"},
    {'5', "module_product", 3, "module"},
    {'6', "module_sms", 4, "module"},
    {'7', "module_certification", 5, "module"},
};

// The kind word's module folder ("payment" of "module_payment").
std::string ModuleWord(const AddonKind& kind) { return kind.word.substr(std::strlen("module_")); }

bool IsModule(const AddonKind& kind) { return kind.word.starts_with("module_"); }

void PlainTextReply(ResponseWriter& w, Request& r) {
  // The market's text goes to the console's script: never a page of the
  // console's own site.
  if (ShellAddsNothing(r)) w.SetHeader("Content-Type", "text/plain; charset=utf-8");
}

std::string Cat(ResponseWriter& w, Request& r, const std::string& mtype) {
  const std::string reply = ZD::MarketPost("market", {{"mtype", mtype}, {"action", "cat"}}, r);
  const AddonKind kind = AddonKindOf(mtype);
  // The acknowledgement changes the update record: a posted request only.
  if (r.FormValue("updates") == "1" && !kind.word.empty() && IsPost(r)) AcknowledgeUpdate(kind.word);
  PlainTextReply(w, r);
  return Reply(w, reply);
}

std::string MarketList(ResponseWriter& w, Request& r, const std::string& mtype) {
  std::string reply =
      ZD::MarketPost("market", {{"mtype", mtype}, {"action", "list"}, {"develid", Number(r, "develid", "0")}}, r);
  if (reply.empty()) reply = R"([{"isEmpty":"true"}])";
  PlainTextReply(w, r);
  return Reply(w, reply);
}

// The add-on's record: the newest of its kind and market id.
std::string RecordId(int type, const std::string& marketId) {
  return baselib::mysql::SingleValue("SELECT id FROM sysconfig WHERE type = ? AND main = ? ORDER BY id DESC LIMIT 1",
                                     {type, marketId});
}

std::string Install(ResponseWriter& w, Request& r, const std::string& mtype) {
  if (!IsPost(r)) return Reply(w, kPostRequired);
  std::unique_lock lock(g_installMu, std::try_to_lock);
  if (!lock.owns_lock() || g_scriptRunning) return Reply(w, kInstallRunning);
  const std::string marketId = Number(r, "id", "0");
  const std::string reply =
      ZD::MarketPost("market", {{"mtype", mtype}, {"action", "download"}, {"id", marketId}}, r);
  if (reply.starts_with("-1|")) return Reply(w, reply);
  if (reply.empty()) return Reply(w, "-1|Invalid request");
  const std::string url = baselib::json::GetValue(reply, "download_url");
  if (!url.starts_with("http")) return Reply(w, kBadAddress);
  const std::string package = ZD::PackageNameOfUrl(url);
  if (package.empty()) return Reply(w, kBadAddress);
  const AddonKind kind = AddonKindOf(mtype);
  const std::string tag = baselib::json::GetValue(reply, "tag");
  // The tag names the add-on's folder and program, and so what the archive
  // may fill: a plain name only.
  if (!IsPlainAddonTag(kind, tag)) return Reply(w, kBadTag);

  std::string error;
  const std::string folder = ProgramFolder(error);
  if (folder.empty()) return ReplyError(w, error);
  const std::string archive = folder + package;
  if (ZD::CheckFileIsExist(archive) && unlink(archive.c_str()) != 0) {
    return ReplyError(w, "remove " + archive + ": " + std::strerror(errno));
  }
  if (std::string err = baselib::network::Download(url, package); !err.empty()) return ReplyError(w, err);
  ZD::UpgradeOptions options;
  // Checked before the script is written: a member outside the add-on's
  // folders, a link, an absolute or climbing path, or a digest other than
  // the market's refuses the whole archive.
  options.rules.allowedPrefixes = AddonFolders(kind, tag);
  if (options.rules.allowedPrefixes.empty()) options.rules.allowedPrefixes = {kNoFolder};
  options.rules.sha256 = baselib::json::GetValue(reply, "sha256");
  if (std::string err = ZD::Upgrade_Module_Start("linux", folder, package, options); !err.empty()) {
    unlink(archive.c_str());
    return ReplyError(w, err);
  }
  g_scriptRunning = true;
  if (std::string err = ZD::StartShellScript(folder + "moduleupgradeStart.sh",
                                             [](const std::string&) { g_scriptRunning = false; });
      !err.empty()) {
    g_scriptRunning = false;
    return ReplyError(w, err);
  }

  baselib::json::StringMap value{{"files", ""}, {"tag", tag}, {"version", baselib::json::GetValue(reply, "version")}};
  if (!kind.word.empty()) {
    value["encryption_key"] = "";
    value[kind.valueKey] = AddonLocation(kind, tag);
  }
  const std::string valueText = baselib::json::Serialize(value).bytes;
  const std::string existing = RecordId(kind.settingsType, marketId);
  if (baselib::common::IsNumber(existing)) {
    if (std::string err = baselib::mysql::ExecuteSql("UPDATE sysconfig SET value = ? WHERE id = ?", {valueText, existing});
        !err.empty()) {
      return ReplyError(w, err);
    }
    return Reply(w, "0|" + marketId);
  }
  // The id is the insert's own, not the newest row of the same kind and
  // market id: a record the editor saves meanwhile may carry that id too.
  auto inserted = baselib::mysql::ExecuteSql_Affected(
      "INSERT INTO sysconfig (name, ename, value, type, config, status, main) VALUES (?, '0', ?, ?, '', 0, ?)",
      {baselib::json::GetValue(reply, "name"), valueText, kind.settingsType, marketId});
  if (!inserted.error.empty()) return ReplyError(w, inserted.error);
  return Reply(w, "0|" + std::to_string(inserted.insertId));
}

// The market's browsing page. It names the kinds (by mtype) for which the
// market knows a newer version than this installation acknowledged, with
// that version, so the page can offer the acknowledgement.
std::string MarketPage() {
  const std::string record = UpdateRecord();
  baselib::json::StringMap pending;
  for (const auto& row : kKinds) {
    const std::string latest = baselib::json::GetValue(record, row.word);
    if (latest != baselib::json::GetValue(record, std::string("local_") + row.word)) pending[std::string(1, row.mtype)] = latest;
  }
  return Fill(ZD::ReadTP("admin_market", "market"), {{"updates", baselib::json::Serialize(pending).bytes}});
}

}  // namespace

bool AddonInstallRunning() { return g_scriptRunning; }

AddonKind AddonKindOf(const std::string& mtype) {
  if (mtype.size() == 1) {
    for (const auto& row : kKinds) {
      if (row.mtype == mtype[0]) return {row.word, row.settingsType, row.valueKey};
    }
  }
  return {};
}

bool IsPlainAddonTag(const AddonKind& kind, const std::string& tag) {
  // A module's tag is its program's name and its address segment: the
  // module name rule. A theme's or plug-in's names its folder.
  static const RE2 folder(R"([A-Za-z0-9_][A-Za-z0-9_-]*)");
  if (tag.size() > 64) return false;
  return IsModule(kind) ? ZD::IsModuleName(tag) : RE2::FullMatch(tag, folder);
}

std::string AddonLocation(const AddonKind& kind, const std::string& tag) {
  if (kind.word == "ftheme") return "templates/frontend/" + tag + "/";
  if (kind.word == "btheme") return "templates/backend_c/" + tag + "/";
  if (kind.word == "js_plugin") return "/static/js_plugin/" + tag + "/mapi.go";
  if (IsModule(kind)) return ZD::ModuleLocation(ModuleWord(kind), tag);
  return "";
}

std::vector<std::string> AddonFolders(const AddonKind& kind, const std::string& tag) {
  if (kind.word == "ftheme") return {"templates/frontend/" + tag + "/"};
  if (kind.word == "btheme") return {"templates/backend_c/" + tag + "/"};
  if (kind.word == "js_plugin") return {"static/js_plugin/" + tag + "/"};
  if (IsModule(kind)) return ZD::ModulePackagePaths(ModuleWord(kind), tag);
  return {};
}

std::string marketForm(ResponseWriter& w, Request& r) {
  const std::string subaction = r.FormValue("subaction");
  const std::string mtype = Number(r, "mtype", "1");
  if (subaction == "cat") return Cat(w, r, mtype);
  if (subaction == "list") return MarketList(w, r, mtype);
  if (subaction == "download") return Install(w, r, mtype);
  // No sub-action: the page that sends them, framed by the console shell.
  if (subaction.empty() && !ShellAddsNothing(r)) return MarketPage();
  return Reply(w, "");
}

}  // namespace rAdmin
