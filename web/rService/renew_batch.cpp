#include "web/rService/renew_batch.h"

#include <algorithm>
#include <thread>

#include "baselib/common/patterns.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/text_replace.h"

namespace rService {

std::vector<std::string> RenewBatchIds(const Req& r) {
  std::vector<std::string> values;
  for (const auto* form : {&r.postForm, &r.query}) {
    auto it = form->find("ids");
    if (it != form->end() && !it->second.empty()) {
      values = it->second;
      break;
    }
  }
  std::string joined;
  if (values.size() == 1) {
    joined = values.front();
  } else {
    for (const auto& v : values) {
      if (baselib::common::IsNum(v)) joined += (joined.empty() ? "" : ",") + v;
    }
  }
  if (!baselib::common::IsNumber(baselib::common::ReplaceAll(joined, ",", ""))) return {};
  std::vector<std::string> ids;
  for (const auto& id : baselib::common::SplitText(joined, ',')) {
    if (baselib::common::IsNumber(id) && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  return ids;
}

std::string RenewForOwners(Writer& w, Req& r, baselib::mysql::Rows& services, std::chrono::milliseconds spacing) {
  for (size_t i = 0; i < services.size(); ++i) {
    auto& s = services[i];
    if (i > 0 && spacing.count() > 0) std::this_thread::sleep_for(spacing);
    StringMap map = {{"serviceid", s["id"]}, {"cycle", s["cycle"]}, {"couponcode", ""},
                     {"userid", s["userid"]}, {"isAdmin", "false"}, {"isReseller", "false"}};
    std::string reply = Action(w, r, "renew", &map);
    if (reply.starts_with("-1|")) return reply;
  }
  return "0";
}

}  // namespace rService
