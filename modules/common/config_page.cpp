#include "modules/common/config_page.h"

#include "baselib/common/file_beneath.h"

namespace modules::common {
namespace {

const char* KindFolder(ModuleKind kind) {
  switch (kind) {
    case ModuleKind::Payment:
      return "payment";
    case ModuleKind::Sms:
      return "sms";
    case ModuleKind::Certification:
      return "certification";
  }
  return "payment";
}

std::string OpenScript(const std::string& kindFolder, const std::string& name, const std::string& action) {
  if (action.empty()) return "";
  const std::string root = "static/modules/" + kindFolder + "/" + name + "/js";
  auto file = baselib::common::ReadFileBeneath(root, action + ".js");
  if (file.result != baselib::common::BeneathResult::Opened) return "-1|Script file not found";
  return file.text;
}

}  // namespace

bool IsConfigPage(ModuleKind kind, const std::string& action) {
  const std::string word = KindFolder(kind);
  return action == "admin_" + word + "_config" || action == "reseller_" + word + "_config";
}

std::string Module_OpenFile(ModuleKind kind, const std::string& name, const std::string& action) {
  return OpenScript(KindFolder(kind), name, action);
}

std::string ProductConfigPage(const std::string& name, const std::string& action) {
  std::string script = OpenScript("product", name, action);
  return script.starts_with("-1") ? "-1|Script file not found!" : script;
}

std::string ConfigPage(ModuleKind kind, const std::string& name, const Args& args, const std::string& key) {
  std::string id;
  switch (kind) {
    case ModuleKind::Payment:
      id = Get(args, "pmid");
      break;
    case ModuleKind::Sms:
      id = Get(args, "smsid");
      break;
    case ModuleKind::Certification:
      id = NumberOr(args, "rnid", "0");
      break;
  }
  if (!ActionSignMatches(args, key, id)) return InvalidSignReply(args, kind == ModuleKind::Payment);
  std::string script = Module_OpenFile(kind, name, Get(args, "action"));
  return script.starts_with("-1") ? "-1|Script file not found!" : script;
}

}  // namespace modules::common
