// The dispatcher of the service operations and tasks, the task gate and the
// status task.
#include <functional>

#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/entry_points.h"
#include "web/ZD/ntp_sync.h"
#include "web/ZD/task_access.h"
#include "web/rService/rservice.h"

namespace rService {
namespace {

using Operation = std::function<std::string(Writer&, Req&, StringMap&, const std::string&)>;
using Task = std::function<std::string(Writer&, Req&, const StringMap&)>;

// The operations this panel offers.
const std::map<std::string, Operation>& Operations() {
  static const std::map<std::string, Operation> table = {
      {"add", Add},
      {"del", Del},
      {"renew", Renew},
      {"suspend", Suspend},
      {"upgrade", Upgrade},
  };
  return table;
}

const std::map<std::string, Task>& Tasks() {
  static const std::map<std::string, Task> table = {
      {"sendmessages", Sendmessages},
      {"runservicetask", Runservicetask},
      {"checkservicestatus", Checkservicestatus},
  };
  return table;
}

// The batch size of one activation run: the form's slimit when it is a
// whole number above 0, else 3.
std::string ActivationLimit(const Req& r) {
  std::string text = r.FormValue("slimit");
  if (!baselib::common::IsNum(text)) return "3";
  int64_t n = baselib::common::StringToInt64(text);
  return n > 0 ? std::to_string(n) : "3";
}

}  // namespace

std::string Action(Writer& w, Req& r, const std::string& word, const StringMap* map) {
  StringMap own = map ? *map : StringMap{};
  if (auto op = Operations().find(word); op != Operations().end()) return op->second(w, r, own, "0");
  auto task = Tasks().find(word);
  if (task == Tasks().end()) return "";
  if (!CheckTaskIP(w, r)) return ZD::TaskCallerRefusal(ZD::TaskCallerAddress(r));
  return task->second ? task->second(w, r, own) : "";
}

bool CheckTaskIP(Writer&, Req& r) {
  // Never "local" through a forwarding header: the address helper decides
  // which address counts, the allow-list whether it may run tasks.
  return ZD::TaskCallerAllowed(r);
}

std::string Checkservicestatus(Writer& w, Req& r, const StringMap&) {
  const std::string pending = baselib::mysql::SingleValue("SELECT COUNT(*) FROM services WHERE status=-1");
  if (!pending.empty() && pending != "0") {
    ZD::entry::ActivateServiceFn activate = ZD::entry::rService_Activate_service.Get();
    if (activate) activate(w, r, ActivationLimit(r), "0");
  }
  RetryRenewReports(w, r);
  SettleHeldUpgrades(w, r);
  Notification_service(w, r);
  ZD::NTPSync(w, r);
  return "0";
}

void RegisterEntryPoints() {
  ZD::entry::rService_Add.Set(Add);
  ZD::entry::rService_Del.Set(Del);
  ZD::entry::rService_Renew.Set(Renew);
  ZD::entry::rService_Activate_service.Set(Activate_service);
  ZD::entry::rService_Action.Set([](Writer& w, Req& r, const std::string& word, const StringMap* map) {
    return Action(w, r, word, map);
  });
}

}  // namespace rService
