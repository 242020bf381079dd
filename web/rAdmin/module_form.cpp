#include "web/rAdmin/module_form.h"

#include <optional>

#include "baselib/common/html_escape.h"
#include "baselib/common/js_escape.h"
#include "baselib/common/patterns.h"
#include "baselib/common/text_replace.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/admin_check.h"
#include "web/Ajax/setting_secrets.h"
#include "web/ZD/module_package.h"
#include "web/ZD/read_tp.h"
#include "web/rAdmin/module_path_list.h"
#include "web/rAdmin/self_update.h"
#include "web/rAdmin/user_actions.h"
#include "web/rModule/action.h"

namespace rAdmin {
namespace {

constexpr char kInvalidModule[] = "无效的模块ID";

// The four kinds that have a list; mt values are the kind words.
std::optional<ZD::ModuleKind> ListKind(const std::string& mt) { return ZD::ModuleKindOfWord(mt); }

// The settings type of the module records the kind word `mt` names (the
// word the console's right was checked for); any other word names the
// product modules, as the module pages do.
int RecordTypeOfWord(const std::string& mt) {
  if (mt == "jsplugin") return 2;
  if (mt == "realname") return 5;
  auto kind = ZD::ModuleKindOfWord(mt);
  return kind ? kind->settingsType : 3;
}

// The settings type of record id: "" when there is none.
std::string RecordType(const std::string& id, std::string* error) {
  auto found = baselib::mysql::SingleValue2("SELECT type FROM sysconfig WHERE id = ?", {id});
  *error = found.error;
  return found.value;
}

std::string UploadModuleConfig(ResponseWriter& w, Request& r) {
  const std::string id = r.FormValue("moduleID");
  if (!baselib::common::IsNum(id) || id == "0") return ReplyError(w, kInvalidModule);
  // Only a record of the kind whose right was checked: a right for JS
  // plug-ins never rewrites a payment module's merchant settings.
  const int type = RecordTypeOfWord(r.FormValue("mt"));
  auto found = baselib::mysql::ExecuteSqlRs("SELECT config FROM sysconfig WHERE id = ? AND type = ?",
                                            {id, std::to_string(type)});
  if (!found.error.empty()) return ReplyError(w, found.error);
  if (found.rows.empty()) return ReplyError(w, kInvalidModule);
  std::string config = r.FormValue("moduleConfig");
  if (config.empty()) config = "{}";
  // The form never receives the stored credentials: one posted empty is the
  // stored one kept, a new value replaces it.
  config = Ajax::KeepStoredSecrets(config, found.rows[0]["config"]);
  // The module's own settings text: only the module reads it; bound, never spliced.
  if (auto err = baselib::mysql::ExecuteSql("UPDATE sysconfig SET config = ? WHERE id = ? AND type = ?",
                                            {config, id, type});
      !err.empty()) {
    return ReplyError(w, err);
  }
  return Reply(w, "0");
}

// The stored settings of one module record, for its configuration panel to
// show: "0|" + {"config": the record's config with its credentials blanked
// ({} when it has none), "stored": the names of the blanked credentials that
// hold a value}. Credentials never go back to a browser; the form says which
// are stored. The record must be of the kind mt names, the kind whose right
// the console checked.
std::string ReadModuleConfig(ResponseWriter& w, Request& r) {
  auto kind = ListKind(r.FormValue("mt"));
  const std::string id = Id(r, "id");
  if (!kind || id == "0") return ReplyError(w, kInvalidModule);
  auto found = baselib::mysql::ExecuteSqlRs("SELECT config FROM sysconfig WHERE id = ? AND type = ?",
                                            {id, std::to_string(kind->settingsType)});
  if (!found.error.empty()) return ReplyError(w, found.error);
  if (found.rows.empty()) return ReplyError(w, kInvalidModule);
  const std::string config = found.rows[0]["config"];
  nlohmann::json shown = {{"config", nlohmann::json::object()}, {"stored", Ajax::StoredSecretNames(config)}};
  auto [members, error] = baselib::json::Deserialize(Ajax::BlankSecretMembers(config));
  if (error.empty() && members.is_object()) shown["config"] = std::move(members);
  baselib::json::SerializeResult out = baselib::json::Serialize(shown);
  if (!out.error.empty()) return ReplyError(w, out.error);
  return Reply(w, "0|" + out.bytes);
}

// The kind a panel action configures: its record type and the right that
// the kind's own page needs.
struct PanelKind {
  int type;
  const char* right;
  const char* otherRight;  // certification pages are also reached under `modules`
};

PanelKind PanelKindOf(const std::string& at) {
  if (at == "payment_config") return {1, "module_payment", nullptr};
  if (at == "module_config") return {3, "module_product", nullptr};
  if (at == "sms_config") return {4, "module_sms", nullptr};
  return {5, "module_realname", "modules"};
}

// Refused with the database's error when the rights cannot be read.
ZD::AdminRight HoldsPanelRight(ResponseWriter& w, Request& r, const PanelKind& kind, const std::string& uid) {
  ZD::AdminRight held = ZD::CheckAdminRight(w, r, kind.right, uid);
  if (held.allowed || !held.error.empty() || kind.otherRight == nullptr) return held;
  return ZD::CheckAdminRight(w, r, kind.otherRight, uid);
}

// One configuration panel step through the bridge; a failure the page
// shows in a box becomes the script that fills the box.
std::string ConfigPanel(ResponseWriter& w, Request& r, const std::string& at, const std::string& uid) {
  const std::string id = Id(r, "id");
  // The console let the request in by the right `mt` names; the panel
  // belongs to the kind of its action, whose right and record kind count.
  const PanelKind kind = PanelKindOf(at);
  const std::string mt = r.FormValue("mt");
  if (!mt.empty() && RecordTypeOfWord(mt) != kind.type) return ReplyError(w, kNoRightsText);
  const ZD::AdminRight held = HoldsPanelRight(w, r, kind, uid);
  if (!held.error.empty()) return ReplyError(w, held.error);
  if (!held.allowed) return ReplyError(w, kNoRightsText);
  // A record of another kind is refused here; a missing one gets the
  // bridge's own answer.
  std::string error;
  const std::string stored = RecordType(id, &error);
  if (!error.empty()) return ReplyError(w, error);
  if (!stored.empty() && stored != std::to_string(kind.type)) return ReplyError(w, kInvalidModule);
  const std::string subaction = r.FormValue("subaction");
  rModule::ModuleMap map{{"subaction", subaction}};
  std::string reply;
  if (at == "payment_config") {
    map["action"] = "admin_payment_config";
    map["pmid"] = id;
    reply = rModule::getPaymentResponse(w, r, map);
  } else if (at == "module_config") {
    map["action"] = "admin_module_config";
    map["moduleID"] = id;
    map["userID"] = uid;
    reply = rModule::getModuleResponse2(w, r, map);
  } else if (at == "sms_config") {
    map["action"] = "admin_sms_config";
    map["smsid"] = id;
    reply = rModule::getSmsResponse(w, r, map);
  } else {
    map["action"] = "admin_certification_config";
    map["rnid"] = id;
    reply = rModule::getRealnameResponse(w, r, map);
  }
  if (reply.size() >= 3 && reply.starts_with("-1|") && !subaction.empty()) {
    if (at == "module_config") {
      reply = subaction == "custom_param" ? ErrorBox("zerdakio", reply, true) : ModuleDescriptionBox(reply);
    } else if (subaction == "load_param") {
      reply = ModuleDescriptionBox(reply);
    }
  }
  return Reply(w, reply);
}

// "1" when the market knows a newer version of the kind than was acknowledged.
std::string UpdatesFlag(std::string_view kind) {
  const std::string record = UpdateRecord();
  const std::string newest = baselib::json::GetValue(record, "module_" + std::string(kind));
  const std::string local = baselib::json::GetValue(record, "local_module_" + std::string(kind));
  return newest == local ? "0" : "1";
}

std::string ModuleList(Request& r, const std::string& section, const ZD::ModuleKind& kind) {
  const bool product = kind.word == "product";
  ListSpec spec;
  spec.table = "sysconfig";
  spec.order = "sort asc";
  spec.where.Test("type = ?", {std::to_string(kind.settingsType)});
  std::string ename = Text(r, "ename");
  if (!baselib::common::IsNum(ename)) ename = "0";
  if (product) {
    spec.where.Numeric("ename", ename).Numeric("id", Id(r, "id"));
    spec.columns = "id, name, ename, status";
    spec.pagerUrl = PagerUrl("modules", {{"ename", ename}, {"mt", "product"}});
  } else {
    spec.columns = "id, name, ename, status, sort";
    spec.pagerUrl = PagerUrl("modules", {{"mt", std::string(kind.word)}});
  }
  spec.cells = [product](baselib::mysql::Row& row) {
    std::string cells = PlainCell(row["id"]) + PlainCell(Shown(row["name"]));
    if (product) return cells + Cell("type", Shown(row["ename"])) + Cell("status", row["status"]);
    return cells + Cell("status", row["status"]) + Cell("sort", row["sort"]);
  };
  // The record's ename goes where the buttons go: the page's script reads it there.
  spec.lastCellOf = [](baselib::mysql::Row& row) { return Cell("mbtn", Shown(row["ename"])); };
  const List list = ReadList(spec, r);
  if (!list.error.empty()) return "-1|" + list.error;
  return Fill(section, {{"moduleList", baselib::common::JsonForPage(ModulePathList("modules/" + std::string(kind.word)))},
                        {"list", list.rows},
                        {"updates", UpdatesFlag(kind.word)},
                        {"rc", std::to_string(list.paging.count)},
                        {"pc", std::to_string(list.paging.pages)},
                        {"pages", list.pager}});
}

// The tabs of the module kinds with mt's open, when the theme has them: a
// theme without them shows each kind's page alone.
std::string KindTabs(const std::string& mt) {
  const std::string tabs = ZD::ReadTP("admin_module_kinds", "module_kinds");
  for (const char* failure : {ZD::kTemplateNotFound, ZD::kTemplateReadError, ZD::kTemplateStartTagNotFound,
                              ZD::kTemplateEndTagNotFound}) {
    if (tabs.starts_with(failure)) return "";
  }
  return Fill(tabs, {{"kind", baselib::common::HtmlEscape(mt)}});
}

}  // namespace

std::string ModuleDescriptionBox(std::string_view reply) {
  std::string message(reply.starts_with("-1|") ? reply.substr(3) : reply);
  message = baselib::common::ReplaceAll(message, "'", "`");
  const std::string html = "<strong style=\"color:#ff0000;\">" + baselib::common::HtmlEscape(message) + "</strong>";
  return "$('#moduleDescription').html('" + baselib::common::JsEscape(html) + "');";
}

std::string ModuleForm(const std::string&, const std::string& uid, ResponseWriter& w, Request& r) {
  const std::string at = r.FormValue("at");
  if (at == "upload_module_config") return IsPost(r) ? UploadModuleConfig(w, r) : "";
  if (at == "read_module_config") return ReadModuleConfig(w, r);
  if (at == "payment_config" || at == "module_config" || at == "sms_config" || at == "certification_config") {
    return ConfigPanel(w, r, at, uid);
  }
  if (!at.empty()) return "";
  // The menu opens the modules without naming a kind: the product modules
  // come first. Every kind's page leads with the tabs of the kinds.
  std::string mt = r.FormValue("mt");
  if (mt.empty()) mt = "product";
  const std::string tabs = KindTabs(mt);
  const std::string section = ZD::ReadTP("admin_modules", "modules_" + mt);
  auto kind = ListKind(mt);
  if (!kind) return tabs + section;
  const std::string list = ModuleList(r, section, *kind);
  return list.starts_with("-1|") ? list : tabs + list;
}

}  // namespace rAdmin
