#pragma once
// What a removal gives back for the time not used: pure arithmetic over the
// service's running and prepaid consumption periods, so that the figures
// can be checked case by case without a database.
#include <cstdint>
#include <string>
#include <vector>

namespace rService {

// One consumption row whose end lies after now.
struct Period {
  double amount = 0;
  int64_t stime = 0, etime = 0;
  std::string config;  // JSON: reseller_revenue, referral_revenue
  std::string time;    // the row's own time
};

// The figures in whole cents.
struct RefundFigures {
  int64_t refundCents = 0;      // to the owner
  int64_t resellerCents = 0;    // taken back from the owner's reseller
  int64_t referralCents = 0;    // taken back from the owner's referrer
  int64_t settlementCents = 0;  // the consumed part of the running period, kept as revenue
  std::string settlementTime;   // `time` of the first running period
};

// refundType "1" prorates the running period (less a grace by timeCycle:
// "1" days 1 hour, "2" hours 1 minute, else 24 hours), "2" gives the whole
// running period back, anything else gives nothing. Later, prepaid periods
// come back whole.
RefundFigures WorkOutRefund(const std::vector<Period>& periods, const std::string& refundType,
                            const std::string& timeCycle, int64_t now);

// A positive amount brought to cents as trunc(100 v + 0.5); 0 for 0 or less.
int64_t Cents(double value);
// Cents as the money text the statements and remarks carry (1900 -> "19").
std::string CentsText(int64_t cents);

}  // namespace rService
