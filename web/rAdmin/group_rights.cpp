/*
 * Answers two questions about console rights: whether a key grants anything, by a fixed list, and
 * whether an administrator holds `mall`, by the shared rights check.
 */
#include "web/rAdmin/group_rights.h"

#include <array>

#include "web/ZD/admin_check.h"

namespace rAdmin {

bool IsRightsKey(std::string_view key) {
  // The size must equal the number of entries. A larger one would leave empty views at the end,
  // and an empty key would then count as a right. Matching is exact, so "module_" alone is no key.
  static constexpr std::array<std::string_view, 36> kKeys{
      "mall",       "service",        "products",      "user",          "usertype",        "usercertifi",
      "history",    "report",         "paylog",        "referral",      "giftcard",        "coupon",
      "market",     "vupdate",        "backup",        "ticket",        "notice",          "ftheme",
      "btheme",     "news",           "sysconfig",     "clear",         "dellog",          "log",
      "menu",       "modules",        "module_product", "module_payment", "module_jsplugin", "module_sms",
      "module_realname", "editservice", "editserviceetime", "balance",   "myservice",       "viewticket",
  };
  for (std::string_view k : kKeys) {
    if (k == key) return true;
  }
  return false;
}

ZD::AdminRight HoldsEveryRight(ResponseWriter& w, Request& r, const std::string& uid) {
  // CheckAdminRight grants any key to a mall holder: "mall" itself then
  // asks exactly for mall.
  return ZD::CheckAdminRight(w, r, "mall", uid);
}

}  // namespace rAdmin
