#include "web/rAdmin/schema_update_form.h"

#include "web/ZD/read_tp.h"
#include "web/ZD/schema_migration.h"

namespace rAdmin {
namespace {

// The texts that lead the failure of the steps whose own failure text is
// the database's alone.
std::string StepPrefix(int step) {
  switch (step) {
    case 2:
      return "更新通用模块JSON错误：";
    case 7:
      return "升级失败：";
    default:
      return "";
  }
}

}  // namespace

std::string vupdates(ResponseWriter& w, Request& r) {
  // It alters tables and rewrites rows: a posted form of the console's own
  // page (the cross-site guard stands before every POST), never a link.
  if (!IsPost(r)) return ZD::ReadTP("admin_system", "vupdate");
  ZD::SchemaUpdateResult run = ZD::UpdateSqlStructNow();
  if (!run.error.empty()) return ReplyError(w, StepPrefix(run.failedStep) + run.error);
  return Reply(w, kSchemaUpdated);
}

}  // namespace rAdmin
