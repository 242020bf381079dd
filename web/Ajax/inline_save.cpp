// Labels of a service edited in place in the service lists: the staff's
// label (needs the service right) and the customer's own label.
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_basics.h"
#include "web/Ajax/ajax.h"
#include "web/Ajax/caller.h"
#include "web/ZD/admin_check.h"
#include "web/ZD/login_cookie.h"

namespace Ajax {
namespace {

constexpr int kLabelLength = 50;

// Saves the label column; "0" when the service holds the value afterwards,
// "-1|" when no service matched.
std::string SaveLabel(const char* column, const std::string& id, const std::string& value, const std::string& owner) {
  std::string where = " WHERE id = ?";
  baselib::mysql::Params params = {value, id};
  if (!owner.empty()) {
    where += " AND userid = ?";
    params.emplace_back(owner);
  }
  baselib::mysql::ExecResult done =
      baselib::mysql::ExecuteSql_Affected(std::string("UPDATE services SET ") + column + " = ?" + where, params);
  if (!done.error.empty()) return "-1|" + done.error;
  if (done.affected > 0) return "0";
  // No row changed: either none matched, or the label already was this value.
  const baselib::mysql::TextResult stored = baselib::mysql::SingleValue2(
      std::string("SELECT COUNT(*) FROM services") + where + " AND " + column + " = ?",
      [&] {
        baselib::mysql::Params p(params.begin() + 1, params.end());
        p.emplace_back(value);
        return p;
      }());
  if (!stored.error.empty()) return "-1|" + stored.error;
  return stored.value == "1" ? "0" : "-1|";
}

}  // namespace

void InlineSave(baselib::http::ResponseWriter& w, baselib::http::Request& r) {
  // A label changes only by the editor's post, never by a followed link.
  if (r.method != "POST") {
    w.Write("-1|");
    return;
  }
  std::string id = baselib::common::ConvertString(r.FormValue("id"));
  if (!IsNumber(id)) id = "0";
  const std::string name = baselib::common::ConvertString(r.FormValue("name"));
  const std::string value =
      baselib::common::CheckRune(baselib::common::ConvertString(r.FormValue("value")), kLabelLength);
  const std::string userId = ZD::GetUCS(w, r, "zduss", 1);
  const bool isAdmin = ZD::IsZdadmin(w, r);
  if (id == "0" || userId == "0") {
    w.Write("-1|");
    return;
  }
  // Rights that cannot be read refuse with the database's error.
  const ZD::AdminRight right = isAdmin ? ZD::CheckAdminRight(w, r, "service", userId) : ZD::AdminRight{};
  if (!right.error.empty() && (name == "label" || name == "ulabel")) {
    w.Write("-1|" + right.error);
    return;
  }
  if (name == "label") {
    if (!right.allowed) {
      w.Write("-1|No administrative privileges");
      return;
    }
    w.Write(SaveLabel("label", id, value, ""));
    return;
  }
  if (name == "ulabel") {
    // Staff with the service right label any service, everyone else only his own.
    w.Write(SaveLabel("ulabel", id, value, right.allowed ? "" : userId));
    return;
  }
  w.Write("-1|");
}

}  // namespace Ajax
