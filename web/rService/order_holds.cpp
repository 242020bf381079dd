#include "web/rService/order_holds.h"

#include <functional>
#include <string_view>
#include <map>
#include <mutex>

#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"

namespace rService::order {
namespace {

using baselib::common::IsNum;
using baselib::common::StringToInt64;

std::mutex gHoldsMutex;
std::map<std::string, int64_t> gHeld;  // limit key -> orders of this process holding it

// What is left of a limit as the database holds it now; below 0: no limit.
// A read that failed is its error, never a limit used up.
struct Left {
  int64_t value = 0;
  std::string error;
};
using LeftReader = std::function<Left()>;

// The whole number one value read gives (fallback when it is none).
Left ReadWhole(std::string_view sql, const baselib::mysql::Params& params, int64_t fallback) {
  const baselib::mysql::TextResult read = baselib::mysql::SingleValue2(sql, params);
  if (!read.error.empty()) return {0, read.error};
  return {IsNum(read.value) ? StringToInt64(read.value) : fallback, ""};
}

}  // namespace

OrderHolds::~OrderHolds() {
  std::lock_guard<std::mutex> lock(gHoldsMutex);
  for (const std::string& key : keys_) {
    if (--gHeld[key] <= 0) gHeld.erase(key);
  }
}

std::string HoldOrderLimits(const OrderRequest& o, bool stockLimited, const std::string& buylimit,
                            const PriceResult& charge, OrderHolds& holds) {
  struct Limit {
    std::string key;
    LeftReader left;
    std::string refusal;
  };
  std::vector<Limit> limits;
  if (stockLimited) {
    limits.push_back({"stock_" + o.productId,
                      [&o] {
                        // -1 is unlimited; a stock read as 0 was refused before.
                        return ReadWhole("SELECT stock FROM products WHERE id=?", {o.productId}, 0);
                      },
                      "-1|Outstock"});
  }
  if (buylimit != "0" && IsNum(buylimit)) {
    limits.push_back({"buy_" + o.productId + "_" + o.buyerId,
                      [&o, buylimit] {
                        const Left owned =
                            ReadWhole("SELECT COUNT(*) FROM services WHERE userid=? AND pid=?", {o.buyerId, o.productId}, 0);
                        if (!owned.error.empty()) return owned;
                        const int64_t limit = static_cast<int64_t>(baselib::common::StringToFloat64(buylimit));
                        return Left{limit > owned.value ? limit - owned.value : 0, ""};
                      },
                      "-1|Each customer is limited to|" + buylimit});
  }
  if (!charge.couponId.empty()) {
    const std::string id = charge.couponId;
    limits.push_back({"coupon_" + id,
                      [id] { return ReadWhole("SELECT climit FROM coupons WHERE id=?", {id}, 0); },
                      "-1|Exceeds the limit"});
    const baselib::mysql::TextResult config = baselib::mysql::SingleValue2("SELECT config FROM coupons WHERE id=?", {id});
    if (!config.error.empty()) return "-1|" + config.error;
    const std::string perUser = baselib::json::GetValue(config.value, "limit_per_user");
    if (IsNum(perUser) && perUser != "-1") {
      limits.push_back({"coupon_" + id + "_" + o.buyerId,
                        [&o, id, perUser] {
                          const Left used = ReadWhole(
                              "SELECT value FROM userfield WHERE userid=? AND type=2 AND sid=? ORDER BY id LIMIT 1",
                              {o.buyerId, id}, 0);
                          if (!used.error.empty()) return used;
                          const int64_t limit = StringToInt64(perUser);
                          return Left{limit > used.value ? limit - used.value : 0, ""};
                        },
                        "-1|Exceeds the per user limit|" + perUser});
    }
  }

  // One order at a time counts: what is left is read after the orders
  // before it have booked or let go, so two orders never count the same
  // last unit. (A unit booked a moment before its hold is let go counts
  // twice: such an order is refused as if the limit were reached.)
  std::lock_guard<std::mutex> lock(gHoldsMutex);
  std::vector<std::string> held;
  for (const Limit& limit : limits) {
    const Left read = limit.left();
    if (!read.error.empty()) return "-1|" + read.error;
    const int64_t left = read.value;
    if (left < 0) continue;  // unlimited
    auto it = gHeld.find(limit.key);
    if (left <= (it == gHeld.end() ? 0 : it->second)) return limit.refusal;
    held.push_back(limit.key);
  }
  for (const std::string& key : held) {
    ++gHeld[key];
    holds.keys_.push_back(key);
  }
  return "";
}

}  // namespace rService::order
