#include "baselib/common/time_forms.h"
#include "web/ZD/read_tp.h"
#include "web/rAdmin/clear_rules.h"
#include "web/rAdmin/console.h"
#include "web/rAdmin/system_log_forms.h"

namespace rAdmin {

std::string ClearForm(const std::string& c, const std::string& uid, ResponseWriter& w, Request& r) {
  // Only a posted form deletes: a followed link or a reloaded page never does.
  if (!IsPost(r)) return ZD::ReadTP("admin_system", c);
  if (r.FormValue("at") != "del") return "";
  // Every dt value counts, the body's before the query's.
  std::vector<std::string> dt;
  for (const baselib::http::Values* values : {&r.postForm, &r.query}) {
    auto it = values->find("dt");
    if (it != values->end()) dt.insert(dt.end(), it->second.begin(), it->second.end());
  }
  return Reply(w, ClearOldData(uid, r.FormValue("days"), dt, baselib::common::Get_timestamp()));
}

}  // namespace rAdmin
