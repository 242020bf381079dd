// The refund arithmetic of a removal.
#include "web/rService/refund.h"

#include <cmath>

#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/json/json.h"
#include "web/rService/price_rule.h"

namespace rService {
namespace {

double Revenue(const std::string& config, const char* key) {
  const std::string text = baselib::json::GetValue(config, key);
  return baselib::common::IsNum(text) ? baselib::common::StringToFloat64(text) : 0;
}

int64_t Grace(const std::string& timeCycle) {
  if (timeCycle == "1") return 3600;
  if (timeCycle == "2") return 60;
  return 86400;
}

}  // namespace

int64_t Cents(double value) {
  // Written as a negated test so that NaN also gives 0. For the rounding, 0.125 becomes 12.5 + 0.5
  // and so 13 cents.
  if (!(value > 0)) return 0;
  return static_cast<int64_t>(std::trunc(100 * value + 0.5));
}

std::string CentsText(int64_t cents) { return MoneyText(static_cast<double>(cents) / 100.0); }

RefundFigures WorkOutRefund(const std::vector<Period>& periods, const std::string& refundType,
                            const std::string& timeCycle, int64_t now) {
  RefundFigures f;
  if (refundType != "1" && refundType != "2") return f;
  bool firstRunning = true;
  for (const Period& p : periods) {
    double a = p.amount;
    double r = Revenue(p.config, "reseller_revenue");
    double ref = Revenue(p.config, "referral_revenue");
    double s = 0;
    // Both bounds are strict: a period that begins exactly now still counts as prepaid and comes
    // back whole.
    if (p.stime < now && now < p.etime) {
      double t = 1;
      if (refundType == "1") {
        // Within the last grace before etime the share turns negative, and Cents then brings the
        // refunded amounts to 0.
        t = static_cast<double>(p.etime - (now + Grace(timeCycle))) / static_cast<double>(p.etime - p.stime);
      }
      // Must be worked out before a, r and ref are scaled. With amount 30, revenues 6 and 3 and t
      // 0.5, the settlement is 0.5 * 21 = 10.5, and 15, 3 and 1.5 are given or taken back.
      s = (1 - t) * (a - r - ref);
      a *= t;
      r *= t;
      ref *= t;
      if (firstRunning) {
        f.settlementTime = p.time;
        firstRunning = false;
      }
    }
    // Each period is rounded to cents before it is added, so the totals are sums of whole cents.
    f.refundCents += Cents(a);
    f.resellerCents += Cents(r);
    f.referralCents += Cents(ref);
    f.settlementCents += Cents(s);
  }
  return f;
}

}  // namespace rService
