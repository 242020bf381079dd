#pragma once
// The books' audit: reads the whole database in one consistent snapshot and
// reports every money or counter rule that does not hold. Sellers run it
// (zdmoneycheck) after an incident; the tests run it after every workload.
//
// The rules, as the operations write their rows:
//   balance-sum      a user's balance = the sum of the user's balance-moving
//                    journal rows (pays with status 1, less a referrer's
//                    commission take-backs, which move commission only);
//                    a deleted user's rows sum to 0;
//   balance-chain    those rows chain: in some order each row's balance is
//                    the one before it plus its amount, from 0 up to the
//                    user's balance (so the newest row holds the balance);
//   negative-balance no row takes a balance below 0 except a reseller's
//                    take-back of revenue on a removal (type -2);
//   charge-consumption  every charge (type -1, amount below 0) of a service
//                    that still exists has its consumption row (same user,
//                    remark and amount), and every consumption row has its
//                    charge;
//   service-count    users.vcount = the user's services;
//   product-sales    products.sales = the product's services (from the
//                    baseline's offset when one is given);
//   product-stock    with a baseline: stock + services (+ removals where the
//                    product keeps no stock back) is what it was;
//   coupon-uses      each user's use count of a coupon = that user's charges
//                    naming the coupon; one count row per user and coupon;
//   coupon-limit     with a baseline: a limited coupon's climit fell by its
//                    new uses, and it was not used more often than it had left;
//   credited-once    no top-up order number is on two top-up rows; a used gift card has
//                    exactly one credit of its amount, an unused one none;
//   renewal-chain    a live service's paid periods (its order's and
//                    renewals'; an upgrade pays for the rest of a period) follow
//                    each other without gap or overlap from its start (when its
//                    order was paid) to its end;
//   removal          a removed service has no row left and no paid period
//                    running past its removal;
//   commission       a referrer's withdrawn sum = its payout rows; each move
//                    of commission to the balance has its journal row.
#include <map>
#include <string>
#include <vector>

namespace zdbilling::moneycheck {

struct Break {
  std::string rule;     // one of the rule names above
  std::string subject;  // "user 12", "service 40", "product 7", ...
  std::string detail;   // what was found against what was expected
};

// What the counters stood at when a run began, for the rules that need a
// starting point (stock and coupon limits have no history of their own).
struct Baseline {
  struct Product {
    long long salesOffset = 0;  // sales - services
    long long stockOffset = 0;  // stock + services (+ removals when no stock comes back)
    bool unlimited = false;     // stock -1
    bool keepsStock = false;    // sconfig nastock "1": removals give no stock back
  };
  struct Coupon {
    long long climit = 0;
    long long uses = 0;
  };
  std::map<std::string, Product> products;
  std::map<std::string, Coupon> coupons;
};

struct Report {
  std::vector<Break> breaks;
  std::string error;  // the database could not be read: nothing was checked
  size_t users = 0, services = 0, journalRows = 0;
};

// Reads the baseline of the database as it stands; error set on failure.
Baseline TakeBaseline(std::string& error);
// The baseline as lines of text, and back (false on a malformed text).
std::string BaselineText(const Baseline& baseline);
bool ParseBaseline(const std::string& text, Baseline& baseline);

// Checks every rule; the baseline may be null (then the counters are taken
// to have started from an empty database).
Report Check(const Baseline* baseline);

// One line per break and a closing line with the counts.
std::string ReportText(const Report& report);

}  // namespace zdbilling::moneycheck
