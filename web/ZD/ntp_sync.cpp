/*
 * Records an NTP server's time in the ntp_setting row and later measures the local clock against
 * that record. NTPSync is the writer and the only function here that contacts the server; the
 * checks just read the stored time, so they depend on a sync having run within the last day.
 * NtpClockRefusalAt does the work for the other three checks.
 */
#include "web/ZD/ntp_sync.h"

#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "baselib/ntp/ntp_query.h"
#include "web/ZD/settings.h"

namespace ZD {
namespace {

constexpr const char* kSettingName = "ntp_setting";
constexpr int64_t kMaxClockGap = 86400;
constexpr const char* kClockMismatch = "The system time does not match NTP";

}  // namespace

void NTPSync(baselib::http::ResponseWriter& w, baselib::http::Request& /*r*/) {
  using baselib::json::JsonGetValue2;
  std::string setting = ReadConfig(kSettingName);
  if (setting.empty() || JsonGetValue2(setting, "enabled") != "1") return;
  std::string server = JsonGetValue2(setting, "server");

  baselib::ntp::NtpExchange ex = baselib::ntp::QueryServer(server);
  if (!ex.opened) {
    w.Write(ex.error);
    return;
  }
  // A missing, short or unusable answer is one failure to the operator.
  if (!ex.error.empty() || !baselib::ntp::CheckServerReply(ex.reply).empty()) {
    w.Write("Invalid ntp server or synchronization failed");
    return;
  }
  std::string time = baselib::ntp::LocalTimeText(ex.reply.GetTxTimeAnyEra());
  if (time.empty()) {
    w.Write("Invalid ntp server or synchronization failed");
    return;
  }
  // The whole value is rebuilt from these three members, so any other member of the old setting is
  // dropped. It is reached only after a usable reply, which is why a failed sync leaves the old
  // time standing.
  std::string value = baselib::json::SerJSON(baselib::json::Members{{"enabled", "1"}, {"server", server}, {"time", time}});
  std::string err = baselib::mysql::ExecuteSql("UPDATE sysconfig SET value = ? WHERE ename = ? AND type = 0",
                                               {value, kSettingName});
  if (!err.empty()) {
    w.Write(err);
    return;
  }
  w.Write("Sync time [" + time + "] <br />");
}

std::string NtpClockRefusal() { return NtpClockRefusalAt(baselib::common::Get_timestamp()); }

std::string NtpClockRefusalAt(int64_t nowSeconds) {
  const baselib::mysql::TextResult setting =
      baselib::mysql::SingleValue2("SELECT value FROM sysconfig WHERE ename = ? AND type = 0", {kSettingName});
  // Tested before the empty value, since a failed read must refuse while a missing setting counts
  // as disabled and passes.
  if (!setting.error.empty()) return setting.error;
  const std::string& value = setting.value;
  if (value.empty()) return "";
  if (baselib::json::JsonGetValue2(value, "enabled") != "1") return "";
  auto recorded = baselib::common::ConvertStandardTimeToInt64(baselib::json::JsonGetValue2(value, "time"));
  if (!recorded.error.empty()) return kClockMismatch;
  // The gap may run either way, limits included: a clock 86400 seconds ahead of the record passes,
  // 86401 is refused, and the same holds behind it.
  int64_t gap = nowSeconds - recorded.value;
  return gap <= kMaxClockGap && gap >= -kMaxClockGap ? "" : kClockMismatch;
}

bool NtpIsMatch() { return NtpClockRefusal().empty(); }

bool NtpIsMatchAt(int64_t nowSeconds) { return NtpClockRefusalAt(nowSeconds).empty(); }

}  // namespace ZD
