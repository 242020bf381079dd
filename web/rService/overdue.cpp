// The overdue-service task: one expired service per call is suspended
// through its product module or, once its removal days have passed,
// removed without refund; then the automatic backup runs.
#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/ntp_sync.h"
#include "web/rModule/action.h"
#include "web/rService/rservice.h"
#include "web/rService/service_rows.h"

namespace rService {
namespace {

using baselib::common::IsNum;
using baselib::common::StringToInt64;
using baselib::mysql::Row;

// Days from the product type's settings; fallback when missing or not a number.
int64_t Days(const std::string& config, const char* key, int64_t fallback) {
  const std::string text = baselib::json::GetValue(config, key);
  return !text.empty() && IsNum(text) ? StringToInt64(text) : fallback;
}

// Gives back the database's error text, "" when the row was written. Runservicetask keeps it in
// failed, so a log row that could not be written ends the call before checktime is stamped.
std::string Log(const std::string& serviceId, const std::string& remark, int64_t now) {
  return baselib::mysql::ExecuteSql(
      "INSERT INTO logs (serviceid, type, remark, status, time) VALUES (?, 1, ?, 1, ?)",
      {serviceId, baselib::common::CheckRune(remark, 255), std::to_string(now)});
}

// Hands the expired service to its product module and returns the module's reply unread; the
// caller takes "0" as success. The columns read from s here have to be in the SELECT list of
// Runservicetask, so a new key in the map may need a new column there.
std::string Suspend(Writer& w, Req& r, const Row& s) {
  const ProductModuleFields product = ReadProductModuleFields(s.at("pid"));
  rModule::ModuleMap m = {
      {"action", "update_service"},
      {"userID", s.at("userid")},
      {"productID", s.at("pid")},
      {"isagentpd", product.isagentpd},
      {"agentpd", product.agentpd},
      {"serviceID", s.at("id")},
      {"ssid", s.at("ssid")},
      {"ssname", s.at("ssname")},
      {"ssip", s.at("ssip")},
      {"ssips", s.at("ssips")},
      {"asid", s.at("asid")},
      {"serviceStatus", "4"},
      {"serviceConfig", s.at("config")},
      {"actionFrom", "autoSuspend"},
      {"serviceData", baselib::json::SqlDataReaderToJson("SELECT * FROM services WHERE id=? AND userid=?",
                                                         {s.at("id"), s.at("userid")})},
  };
  return rModule::Action(w, r, "getModuleResponse", m);
}

}  // namespace

std::string Runservicetask(Writer& w, Req& r, const StringMap&) {
  // The clock is tested before anything is picked: the ages below come from now, and a clock
  // running ahead would remove services without refund before their time.
  if (const std::string clock = ZD::NtpClockRefusal(); !clock.empty()) return "-1|" + clock;
  const int64_t now = baselib::common::Get_timestamp();
  // The same day key selects the service and is stamped on it at the end, so a stamped service is
  // not picked again until the local day changes.
  const std::string today = baselib::common::FormatLocalTime(now, baselib::common::TimeForm::kDayKey);
  // The expired service visited longest ago (never before first): one
  // index lookup whatever the size of the table, and no service waits
  // behind others that keep being picked.
  auto picked = baselib::mysql::ExecuteSqlRs(
      "SELECT id, userid, pid, ptid, ssid, ssname, ssip, ssips, asid, etime, config FROM services "
      "WHERE status=4 AND checktime<? ORDER BY checktime, id LIMIT 1",
      {today});
  // A database error ends the call here and at the later "-1|" returns, so the backup does not run
  // in such a call.
  if (!picked.error.empty()) return "-1|" + picked.error;

  std::string task;
  if (!picked.rows.empty() && picked.rows.front()["id"] != "0") {
    const Row& s = picked.rows.front();
    const std::string& id = s.at("id");
    // The type's grace days decide whether the service is removed: a read
    // that failed must not stand in for the defaults.
    const baselib::mysql::TextResult typeRead =
        baselib::mysql::SingleValue2("SELECT config FROM producttype WHERE id=?", {s.at("ptid")});
    if (!typeRead.error.empty()) return "-1|" + typeRead.error;
    const std::string& typeConfig = typeRead.value;
    // Without settings a service is suspended as soon as it has expired and removed after 7 days.
    // A stored "0" is a number and is kept, so it does not turn into the fallback.
    const int64_t enddays = Days(typeConfig, "enddays", 0);
    const int64_t deldays = Days(typeConfig, "deldays", 7);
    const int64_t etime = StringToInt64(s.at("etime"));
    std::string failed;
    // Removal is tested first because a service past its removal days is normally past its grace
    // days too. With enddays 3 and deldays 7, a service 5 days overdue is suspended and one 8 days
    // overdue (more than 604800 seconds) is removed; 2 days overdue does neither and only gets its
    // checktime stamped.
    if (etime < now - deldays * 86400) {
      const std::string description = "Remove expired service[" + id + "],ssid[" + s.at("ssid") + "]";
      StringMap map = {{"serviceid", id},
                       {"returnBalance", "0"},
                       {"logDes", description},
                       {"forceDelete", "1"},
                       {"autoRemove", "1"}};
      const std::string reply = Action(w, r, "del", &map);
      // Only the exact reply "0|0" counts as removed. A "-1|" reply is logged with its
      // three-character prefix cut off; another reply is passed on as the task's text without a
      // log row.
      if (reply == "0|0") {
        failed = Log(id, "Remove expired Service[" + id + "]", now);
        task = description;
      } else if (reply.starts_with("-1|")) {
        failed = Log(id, "Remove expired Service[" + id + "] error: " + baselib::common::ConvertString(reply.substr(3)),
                     now);
        task = reply;
      } else {
        task = reply;
      }
    } else if (etime < now - enddays * 86400) {
      const std::string reply = Suspend(w, r, s);
      std::string text = "Suspend expired Service[" + id + "].";
      // A refusal by the module does not stop the task: its text joins the log remark, and the
      // service is still stamped below.
      if (reply != "0") {
        text += "Error:" + baselib::common::ConvertString(reply.starts_with("-1|") ? reply.substr(3) : reply);
      }
      task = baselib::common::CheckRune(text, 255);
      failed = Log(id, task, now);
    }
    // The stamp is written even when the module refused, so one failing service is tried again on
    // a later day instead of holding up the rest. When the log insert failed it is left out, and
    // the service stays eligible for the next call.
    if (failed.empty()) {
      failed = baselib::mysql::ExecuteSql("UPDATE services SET checktime=? WHERE id=?", {today, id});
    }
    if (!failed.empty()) return "-1|" + failed;
  }

  const std::string backup = AutoBackupSQL();
  std::string reply;
  if (!task.empty()) reply = task + "|" + backup;
  if (!backup.empty()) reply += " " + backup;
  return reply;
}

}  // namespace rService
