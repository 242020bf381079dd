/*
 * Audits the billing tables by reading them through one transaction into Books and testing whether
 * they agree with each other. Checker's rule methods compare balances, charges, paid periods,
 * counters, coupons, credits and commission, and append each disagreement to the Report; they rely
 * on the sets and counts that Prepare builds first. Stock totals and coupon limits can only be
 * judged against an earlier state, which TakeBaseline records and BaselineText and ParseBaseline
 * carry as text. Where an old part of the journal was cleaned up, the rules allow for the rows
 * that are gone.
 */
#include "zdbilling/tools/money_check.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <set>
#include <sstream>

#include "baselib/mysql/mysql.h"
#include "web/rAdmin/clear_rules.h"
#include "web/rModule/money_cents.h"

namespace zdbilling::moneycheck {
namespace {

using baselib::mysql::Row;
using baselib::mysql::Rows;
using baselib::mysql::Tx;

// Empty, non-numeric or overflowing text makes std::stoll throw and counts as 0, so a bad field
// cannot end the whole check. Trailing text is ignored: "12x" gives 12.
long long Whole(const std::string& text) {
  try {
    return std::stoll(text);
  } catch (...) {
    return 0;
  }
}

// Amounts are compared as whole cents, which keeps sums exact; text that does not parse counts as
// 0.
long long Cents(const std::string& text) { return rModule::ParseCents(text).value_or(0); }
std::string Money(long long cents) { return rModule::FormatCents(cents); }

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The service a charge or consumption remark names ("...Service[#12]...").
std::string ServiceOfRemark(const std::string& remark) {
  // Only the first "[#" is looked at. "Create Service[#12]" gives "12"; "[#]" has no digit and
  // "[#12" no closing bracket, so both give "".
  size_t at = remark.find("[#");
  if (at == std::string::npos) return "";
  size_t end = at + 2;
  while (end < remark.size() && std::isdigit(static_cast<unsigned char>(remark[end]))) ++end;
  return end > at + 2 && end < remark.size() && remark[end] == ']' ? remark.substr(at + 2, end - at - 2) : "";
}

// Everything the rules read, from one snapshot.
struct Books {
  Rows users, pays, services, consumers, products, dellogs, coupons, useCounts, commission, giftcards, payouts;
  // The newest cut-off of a clean-up of the journal: rows older than it
  // are gone, each balance carried forward from before it. 0: none.
  long long journalCutOff = 0;
};

// Fills b and returns "" or the first query error, after which b is only partly filled and must
// not be judged. The sort orders matter to the rules: consumers come by start time so that Periods
// can compare neighbours, and pays by id so that the last row of a user is the newest.
std::string Read(Tx& tx, Books& b) {
  struct Q {
    Rows* into;
    const char* sql;
  } queries[] = {
      {&b.users, "SELECT id, balance, vcount FROM users ORDER BY id"},
      {&b.pays, "SELECT id, orderid, userid, amount, status, type, balance, remark FROM pays ORDER BY id"},
      {&b.services, "SELECT id, userid, pid, stime, etime FROM services ORDER BY id"},
      {&b.consumers,
       "SELECT id, serviceid, userid, amount, stime, etime, remark, time FROM consumers ORDER BY stime, id"},
      {&b.products, "SELECT id, sales, stock, sconfig FROM products ORDER BY id"},
      {&b.dellogs, "SELECT serviceid, pid, dtime FROM dellogs ORDER BY id"},
      {&b.coupons, "SELECT id, code, climit FROM coupons ORDER BY id"},
      {&b.useCounts, "SELECT userid, sid, value FROM userfield WHERE type=2 ORDER BY id"},
      {&b.commission,
       "SELECT userid, name, value FROM userfield WHERE type=0 AND name IN ('commision_total', 'commision_withdrew')"},
      {&b.giftcards, "SELECT id, userid, cardcode, amount, status FROM giftcard ORDER BY id"},
      {&b.payouts, "SELECT userid, amount, payto FROM referralpay ORDER BY id"},
  };
  for (auto& q : queries) {
    auto rs = tx.Query(q.sql);
    if (!rs.error.empty()) return rs.error;
    *q.into = std::move(rs.rows);
  }
  // COALESCE turns the NULL that MAX gives over no rows into 0, which stands for a journal that
  // was never cleaned up.
  auto cut = tx.Query(std::string("SELECT COALESCE(MAX(price), 0) AS cut FROM logs WHERE type=-1 AND remark LIKE ?"),
                      {std::string(rAdmin::kCleanUpRemark) + "%"});
  if (!cut.error.empty()) return cut.error;
  // The cut-off is kept in a money column, so it is parsed as money and scaled back: 1700000000 is
  // read as 170000000000 cents and divided by 100.
  b.journalCutOff = cut.rows.empty() ? 0 : Cents(cut.rows.front()["cut"]) / 100;
  return "";
}

// Holds references to the books and the report, so both must outlive it. base may be null, which
// leaves out the comparisons that need an earlier state.
struct Checker {
  Checker(const Books& books, const Baseline* baseline, Report& report) : b(books), base(baseline), out(report) {}
  const Books& b;
  const Baseline* base;
  Report& out;

  void Add(const std::string& rule, const std::string& subject, const std::string& detail) {
    out.breaks.push_back({rule, subject, detail});
  }

  // Who refers and who resells: a referrer's take-back moves commission, a
  // reseller's moves its balance.
  std::set<std::string> Referrers, Resellers;
  std::map<std::string, long long> liveOfProduct, removedOfProduct;
  std::set<std::string> liveServices;

  // Must succeed before any rule runs: MovesBalance reads the two role sets, and Consumption,
  // Counters and Periods read the live and removed counts. On an error the sets are incomplete and
  // the caller has to stop.
  void Prepare(Tx& tx, std::string& error) {
    const std::pair<const char*, std::set<std::string>*> roles[] = {
        {"SELECT DISTINCT referral AS id FROM users WHERE referral<>0", &Referrers},
        {"SELECT DISTINCT reseller AS id FROM users WHERE reseller<>0", &Resellers}};
    for (const auto& [sql, into] : roles) {
      auto rs = tx.Query(sql);
      if (!rs.error.empty()) {
        error = rs.error;
        return;
      }
      for (auto& row : rs.rows) into->insert(row["id"]);
    }
    for (const auto& s : b.services) {
      liveServices.insert(s.at("id"));
      ++liveOfProduct[s.at("pid")];
    }
    for (const auto& d : b.dellogs) ++removedOfProduct[d.at("pid")];
  }

  // A journal row that moves the balance of its user.
  bool MovesBalance(const Row& p) const {
    // Rows with any other status have not changed the balance and would distort both the sum and
    // the chain.
    if (p.at("status") != "1") return false;
    // Staff paying out a referrer's request outside the panel records it in
    // the journal; the commission paid it, not the balance.
    if (p.at("type") == "-3") return false;
    if (p.at("type") != "-2") return true;
    const std::string& user = p.at("userid");
    if (!Referrers.count(user)) return true;
    // A referrer's take-back carries no balance; a user who is both
    // referrer and reseller is told apart by that.
    return Resellers.count(user) && Cents(p.at("balance")) != 0;
  }

  // Tests each user in three ways: the opening plus the sum of the rows equals the balance, no
  // debit leaves it below zero, and the rows link up without a break. Rows of +50.00 and -20.00
  // from an opening of 0 require a balance of 30.00. The sum alone would miss a row whose recorded
  // balance is wrong, which the chain test finds.
  void Balances() {
    std::map<std::string, std::vector<const Row*>> rowsOf;
    for (const auto& p : b.pays) {
      if (MovesBalance(p)) rowsOf[p.at("userid")].push_back(&p);
    }
    std::set<std::string> known;
    for (const auto& u : b.users) {
      const std::string& id = u.at("id");
      known.insert(id);
      const long long balance = Cents(u.at("balance"));
      // Indexing creates an empty entry for a user without rows; the loop over missing users below
      // skips such entries.
      const auto& rows = rowsOf[id];
      long long sum = 0;
      bool takeBack = false;
      for (const Row* p : rows) {
        const long long amount = Cents(p->at("amount")), after = Cents(p->at("balance"));
        sum += amount;
        if (p->at("type") == "-2") takeBack = true;
        // Only a debit is blamed for a negative result; a credit that leaves the balance still
        // below zero is not. Take-backs may push it below zero.
        if (after < 0 && amount < 0 && p->at("type") != "-2") {
          Add("negative-balance", "user " + id,
              "journal row " + p->at("id") + " (type " + p->at("type") + ") leaves " + Money(after));
        }
      }
      const long long opening = Opening(rows, balance);
      if (opening + sum != balance) {
        Add("balance-sum", "user " + id,
            "balance " + Money(balance) + ", journal sum " + Money(sum) +
                (opening ? " from the carried-forward " + Money(opening) : std::string()));
      }
      if (balance < 0 && !takeBack) {
        Add("negative-balance", "user " + id, "balance " + Money(balance) + " with no reseller take-back");
      }
      if (!Chains(rows, opening, balance)) {
        Add("balance-chain", "user " + id,
            "journal rows do not chain from " + Money(opening) + " to the balance " + Money(balance) +
                " (newest row's balance " +
                (rows.empty() ? std::string("none") : Money(Cents(rows.back()->at("balance")))) + ")");
      }
    }
    // A deleted account keeps its journal; it could only be deleted with
    // nothing left, so its rows sum, and chain, to 0.
    for (const auto& [user, rows] : rowsOf) {
      // What remains are rows whose user id is not in the users table.
      if (rows.empty() || known.count(user)) continue;
      long long sum = 0;
      for (const Row* p : rows) sum += Cents(p->at("amount"));
      const long long opening = Opening(rows, 0);
      if (opening + sum != 0 || !Chains(rows, opening, 0)) {
        Add("balance-sum", "user " + user, "journal rows of a missing user sum to " + Money(sum));
      }
    }
  }

  // Where a user's kept journal starts: 0, or after a clean-up of the
  // journal the balance carried forward from the rows it removed, which is
  // where the walk of the kept rows begins (the one balance that more rows
  // leave than reach); a user with no rows kept carries the whole balance.
  long long Opening(const std::vector<const Row*>& rows, long long balance) const {
    // Without a clean-up every journal is complete, so it has to start from 0 and nothing is
    // inferred.
    if (b.journalCutOff == 0) return 0;
    if (rows.empty()) return balance;
    // Counts for each balance how many rows leave it less how many reach it. Kept rows 100 to 80
    // and 80 to 130 give +1 for 100, 0 for 80 and -1 for 130, so the opening is 100.
    std::map<long long, long long> outMinusIn;
    for (const Row* p : rows) {
      const long long to = Cents(p->at("balance")), from = to - Cents(p->at("amount"));
      ++outMinusIn[from];
      --outMinusIn[to];
    }
    // The map is sorted, so the lowest such balance is returned. If there are several, the rows
    // cannot form one walk and Chains reports them whichever is chosen.
    for (const auto& [v, d] : outMinusIn) {
      if (d > 0) return v;
    }
    return balance;  // a closed walk: it starts where it ends
  }

  // Each row takes the balance from (its balance - its amount) to its
  // balance. Rows booked later than they were written (a top-up) stand
  // early in id order, so the order is not given: the rows chain when they
  // form one walk from the opening (0 unless the journal was cleaned up) to
  // the balance that uses every row once.
  static bool Chains(const std::vector<const Row*>& rows, long long opening, long long balance) {
    // Treats balances as points and rows as arrows between them. One walk that uses each arrow
    // once exists exactly when the arrows in and out of every point balance, except at the two
    // ends, and all the points are connected; both are tested without trying any order.
    std::map<long long, long long> outMinusIn;
    std::map<long long, long long> parent;
    // Finds the representative of a group of connected balances, adding an unseen one as its own
    // group. Pointing each visited entry straight at the representative keeps later lookups short.
    std::function<long long(long long)> find = [&](long long v) {
      if (!parent.count(v)) parent[v] = v;
      return parent[v] == v ? v : parent[v] = find(parent[v]);
    };
    for (const Row* p : rows) {
      const long long to = Cents(p->at("balance")), from = to - Cents(p->at("amount"));
      ++outMinusIn[from];
      --outMinusIn[to];
      // Joins the groups of the two ends, since the row connects them.
      parent[find(from)] = find(to);
    }
    if (rows.empty()) return balance == opening;
    // The opening must be left once more than it is reached, the balance the reverse, and each
    // other point equally often. Rows 0 to 50 and 50 to 30 give +1, 0 and -1. When opening and
    // balance are equal the two terms cancel and every count must be 0.
    for (const auto& [v, d] : outMinusIn) {
      if (d != (v == opening ? 1 : 0) - (v == balance ? 1 : 0)) return false;
    }
    // A closed loop elsewhere has equal counts too: rows 10 to 20 and 20 to 10 pass the test above
    // with opening and balance 0, yet never touch 0.
    if (!outMinusIn.count(opening) || !outMinusIn.count(balance)) return false;
    const long long root = find(opening);
    // Catches a separate loop beside a correct walk: with 0 to 50, the rows 70 to 90 and 90 to 70
    // keep every count right but cannot be reached from 0.
    for (const auto& [v, d] : outMinusIn) {
      if (find(v) != root) return false;
    }
    return true;
  }

  // Matches journal charges with consumption rows in both directions. Rows are counted per user,
  // remark and amount rather than paired one by one, so equal charges made twice need two equal
  // periods.
  void Consumption() {
    using Key = std::tuple<std::string, std::string, long long>;  // user, remark, cents
    std::map<Key, long long> charges, periods;
    for (const auto& p : b.pays) {
      if (p.at("status") != "1" || p.at("type") != "-1") continue;
      const long long amount = Cents(p.at("amount"));
      if (amount > 0) continue;
      // Charges are negative in the journal and consumption amounts are compared as positive, so
      // the sign is turned to make the keys equal.
      ++charges[{p.at("userid"), p.at("remark"), -amount}];
    }
    std::map<Key, long long> cleanedUp;  // periods whose charge a clean-up removed
    for (const auto& c : b.consumers) {
      // Settlement rows are left out of the matching altogether.
      if (c.at("remark") == "Clearing settlement") continue;
      const Key key{c.at("userid"), c.at("remark"), Cents(c.at("amount"))};
      ++periods[key];
      if (Whole(c.at("time")) < b.journalCutOff) ++cleanedUp[key];
    }
    for (const auto& [key, n] : periods) {
      auto it = charges.find(key);
      const long long have = it == charges.end() ? 0 : it->second;
      auto gone = cleanedUp.find(key);
      // Periods older than the cut-off excuse their missing charges: with 3 equal periods, 1
      // charge left and 2 periods from before the cut-off, 1 + 2 covers all 3.
      if (have + (gone == cleanedUp.end() ? 0 : gone->second) < n) {
        Add("charge-consumption", "user " + std::get<0>(key),
            std::to_string(n - have) + " consumption row(s) of " + Money(std::get<2>(key)) + " without a charge: " +
                std::get<1>(key));
      }
    }
    for (const auto& [key, n] : charges) {
      if (std::get<2>(key) == 0) continue;  // notes of the money history, not charges
      // A remark that names no service gives "", which matches no live service, so its charge is
      // passed over below.
      const std::string service = ServiceOfRemark(std::get<1>(key));
      // A removal drops the periods that had not run out: only a live
      // service's charges must keep theirs.
      if (!liveServices.count(service)) continue;
      auto it = periods.find(key);
      const long long have = it == periods.end() ? 0 : it->second;
      if (have < n) {
        Add("charge-consumption", "service " + service,
            std::to_string(n - have) + " charge(s) of " + Money(std::get<2>(key)) +
                " without a consumption row: " + std::get<1>(key));
      }
    }
  }

  // Compares stored counters with counted rows: each user's vcount with the services owned, and
  // each product's sales and stock with its live and removed services.
  void Counters() {
    std::map<std::string, long long> servicesOf;
    for (const auto& s : b.services) ++servicesOf[s.at("userid")];
    for (const auto& u : b.users) {
      const long long have = Whole(u.at("vcount")), want = servicesOf[u.at("id")];
      if (have != want) {
        Add("service-count", "user " + u.at("id"), "vcount " + std::to_string(have) + ", services " + std::to_string(want));
      }
    }
    for (const auto& p : b.products) {
      const std::string& id = p.at("id");
      const long long sales = Whole(p.at("sales")), stock = Whole(p.at("stock"));
      const long long live = liveOfProduct[id], removed = removedOfProduct[id];
      const Baseline::Product* was = nullptr;
      if (base) {
        auto it = base->products.find(id);
        if (it != base->products.end()) was = &it->second;
      }
      // The difference between sales and services that already existed at the baseline is accepted
      // and must stay the same: 12 sales with 10 services gives 2, so 11 services later require
      // 13. Without a baseline it has to be 0.
      const long long salesOffset = was ? was->salesOffset : 0;
      if (sales - live != salesOffset) {
        Add("product-sales", "product " + id,
            "sales " + std::to_string(sales) + ", services " + std::to_string(live) + " + " + std::to_string(salesOffset));
      }
      // -1 means unlimited stock, so nothing lower is valid, with or without a baseline.
      if (stock < -1) Add("product-stock", "product " + id, "stock " + std::to_string(stock));
      // A product that the baseline does not know, such as one added since, has no expected total
      // to compare with.
      if (!was) continue;
      if (was->unlimited) {
        if (stock != -1) Add("product-stock", "product " + id, "unlimited stock became " + std::to_string(stock));
        continue;
      }
      // Stock plus live services stays constant, as a sale moves one from the first to the second:
      // 5 + 3 becomes 4 + 4, a total of 8. A removal normally returns the unit to stock; where the
      // product keeps its stock figure instead, the removal is counted in: 4 + 3 + 1 is again 8.
      const long long now = stock + live + (was->keepsStock ? removed : 0);
      // The total alone would accept overselling, since -2 + 10 is also 8, so a negative stock is
      // reported by itself.
      if (now != was->stockOffset || stock < 0) {
        Add("product-stock", "product " + id,
            "stock " + std::to_string(stock) + " with " + std::to_string(live) + " services and " +
                std::to_string(removed) + " removals, expected a total of " + std::to_string(was->stockOffset));
      }
    }
  }

  // Charges naming each coupon, per user and in all.
  std::map<std::string, std::map<std::string, long long>> CouponCharges() const {
    std::map<std::string, std::map<std::string, long long>> out;
    for (const auto& c : b.coupons) {
      // Orders and renewals name a coupon "[Coupon Code:…]", upgrades
      // "[CouponCode:…]".
      const std::string label = Lower("[Coupon Code:" + c.at("code") + "]");
      const std::string upgradeLabel = Lower("[CouponCode:" + c.at("code") + "]");
      // Creates the entry even for a coupon that nobody used, so each coupon has one in the
      // result.
      auto& perUser = out[c.at("id")];
      for (const auto& p : b.pays) {
        if (p.at("status") != "1" || p.at("type") != "-1") continue;
        const std::string remark = Lower(p.at("remark"));
        // One test for both labels, so a charge counts once even if its remark carries the two.
        // The brackets are part of the label, which keeps one code from matching inside a longer
        // one.
        if (remark.find(label) != std::string::npos || remark.find(upgradeLabel) != std::string::npos) {
          ++perUser[p.at("userid")];
        }
      }
    }
    return out;
  }

  // Checks each coupon's use counts against the charges that name it, first from the charges and
  // then from the counts, so that a use missing on either side shows. With a baseline, the
  // remaining limit is checked as well.
  void Coupons() {
    auto charged = CouponCharges();
    std::map<std::pair<std::string, std::string>, std::vector<long long>> counted;  // (coupon, user) -> rows
    // All rows of a pair are kept, not just the last, so that duplicates can be reported; the
    // first in id order is the one compared.
    for (const auto& u : b.useCounts) counted[{u.at("sid"), u.at("userid")}].push_back(Whole(u.at("value")));
    for (const auto& c : b.coupons) {
      const std::string& id = c.at("id");
      long long uses = 0;
      for (const auto& [user, n] : charged[id]) {
        uses += n;
        auto it = counted.find({id, user});
        const long long have = it == counted.end() || it->second.empty() ? 0 : it->second.front();
        // After a clean-up of the journal the count keeps uses whose charges
        // are gone: it may only be more.
        if (b.journalCutOff ? have < n : have != n) {
          Add("coupon-uses", "coupon " + c.at("code"),
              "user " + user + " counted " + std::to_string(have) + " uses, charged " + std::to_string(n));
        }
      }
      for (const auto& [key, rows] : counted) {
        if (key.first != id) continue;
        if (rows.size() > 1) {
          Add("coupon-uses", "coupon " + c.at("code"), "user " + key.second + " has " + std::to_string(rows.size()) + " count rows");
        }
        // The loop over the charges cannot see a user who has a count but no charge at all. A
        // count of 0 is accepted there.
        if (!b.journalCutOff && !charged[id].count(key.second) && !rows.empty() && rows.front() != 0) {
          Add("coupon-uses", "coupon " + c.at("code"),
              "user " + key.second + " counted " + std::to_string(rows.front()) + " uses, charged 0");
        }
      }
      // Uses are read from the charges, some of which a clean-up removed.
      if (!base || b.journalCutOff) continue;
      auto was = base->coupons.find(id);
      // A coupon that is new since the baseline, or had a limit of 0 or less in it, is not held to
      // a number.
      if (was == base->coupons.end() || was->second.climit <= 0) continue;
      // Only uses since the baseline lower the limit. A limit of 5 after 3 uses, with 5 uses now,
      // gives 2 fresh uses and an expected limit of 3.
      const long long fresh = uses - was->second.uses;
      const long long want = std::max(0LL, was->second.climit - fresh);
      // The expected limit stops at 0, so a coupon used more often than allowed would match it;
      // the second test reports that case.
      if (Whole(c.at("climit")) != want || fresh > was->second.climit) {
        Add("coupon-limit", "coupon " + c.at("code"),
            "climit " + c.at("climit") + " after " + std::to_string(fresh) + " uses from " +
                std::to_string(was->second.climit));
      }
    }
  }

  // Checks that money from outside enters the journal once: one row for each top-up order number,
  // and for each used gift card one credit, of the full amount, to the user recorded on the card.
  void CreditedOnce() {
    // Top-ups only: order numbers have three random digits a second, so
    // rows of other kinds share one now and then without harm.
    std::map<std::string, long long> orders;
    for (const auto& p : b.pays) {
      if (p.at("type") == "6") ++orders[p.at("orderid")];
    }
    for (const auto& [orderid, n] : orders) {
      if (n > 1) Add("credited-once", "top-up order " + orderid, std::to_string(n) + " top-up rows");
    }
    for (const auto& g : b.giftcards) {
      // With the brackets, the code AB1 is not found in a remark that names [AB12].
      const std::string mark = "[" + g.at("cardcode") + "]";
      long long credits = 0, credited = 0;
      for (const auto& p : b.pays) {
        if (p.at("type") == "7" && p.at("status") == "1" && p.at("remark").find(mark) != std::string::npos) {
          ++credits;
          credited += Cents(p.at("amount"));
          if (p.at("userid") != g.at("userid")) {
            Add("credited-once", "gift card " + g.at("id"), "credited to user " + p.at("userid") + ", used by " + g.at("userid"));
          }
        }
      }
      // Either field being set marks the card as used, so a card updated only by half is still
      // held to having a credit.
      const bool used = g.at("status") != "0" || g.at("userid") != "0";
      // A card's credit may be gone with a clean-up of the journal.
      const bool creditGone = b.journalCutOff && credits == 0;
      if (used && !creditGone && (credits != 1 || credited != Cents(g.at("amount")))) {
        Add("credited-once", "gift card " + g.at("id"),
            "used, credited " + std::to_string(credits) + " time(s), " + Money(credited) + " of " + g.at("amount"));
      }
      if (!used && credits != 0) {
        Add("credited-once", "gift card " + g.at("id"), "unused, credited " + std::to_string(credits) + " time(s)");
      }
    }
  }

  // Checks that the paid periods of a service follow each other without gap or overlap and agree
  // with its start and end, and that a removed service has no paid period past its removal.
  void Periods() {
    std::map<std::string, std::vector<const Row*>> periodsOf;
    // An upgrade's row is the charge for the rest of the running period:
    // it overlaps that period by design and moves no end.
    for (const auto& c : b.consumers) {
      const std::string& remark = c.at("remark");
      if (remark != "Clearing settlement" && remark.find("] Upgrade.") == std::string::npos) {
        periodsOf[c.at("serviceid")].push_back(&c);
      }
    }
    for (const auto& s : b.services) {
      const std::string& id = s.at("id");
      auto it = periodsOf.find(id);
      if (it == periodsOf.end()) continue;  // a free order: nothing paid
      const auto& rows = it->second;
      // Only a "Create " row is tied to the service's start. When the earliest paid row is of
      // another kind, the chain may begin later than the service.
      if (rows.front()->at("remark").starts_with("Create ") && rows.front()->at("stime") != s.at("stime")) {
        Add("renewal-chain", "service " + id,
            "first period starts at " + rows.front()->at("stime") + ", the service at " + s.at("stime"));
      }
      // Each period has to start at the very second value where the one before ended: 100 to 200
      // is followed by 200 to 300. A start of 250 is reported as a gap, 150 as an overlap.
      for (size_t i = 1; i < rows.size(); ++i) {
        const long long end = Whole(rows[i - 1]->at("etime")), start = Whole(rows[i]->at("stime"));
        if (start != end) {
          Add("renewal-chain", "service " + id,
              std::string(start > end ? "gap" : "overlap") + " between periods " + rows[i - 1]->at("id") + " (to " +
                  std::to_string(end) + ") and " + rows[i]->at("id") + " (from " + std::to_string(start) + ")");
        }
      }
      // A renewal that moved the service's end without a paid row, or the reverse, shows up here.
      if (rows.back()->at("etime") != s.at("etime")) {
        Add("renewal-chain", "service " + id,
            "last period ends at " + rows.back()->at("etime") + ", the service at " + s.at("etime"));
      }
    }
    for (const auto& d : b.dellogs) {
      const std::string& id = d.at("serviceid");
      if (liveServices.count(id)) Add("removal", "service " + id, "logged as removed but still there");
      auto it = periodsOf.find(id);
      if (it == periodsOf.end()) continue;
      for (const Row* c : it->second) {
        // A removal drops the periods that have not run out, so one that ends after it should no
        // longer exist; one that ends at the same moment is accepted.
        if (Whole(c->at("etime")) > Whole(d.at("dtime"))) {
          Add("removal", "service " + id, "paid period " + c->at("id") + " runs past the removal at " + d.at("dtime"));
        }
      }
    }
  }

  // Compares two pairs of records: the withdrawn commission of each user with the payout rows, and
  // the payouts made to the balance with the journal rows of type 3 that credit it.
  void Commission() {
    std::map<std::string, long long> withdrawn, toBalance, toBalanceRows, moved, movedRows;
    std::set<std::string> hasAccount;
    for (const auto& c : b.commission) {
      if (c.at("name") != "commision_withdrew") continue;
      hasAccount.insert(c.at("userid"));
      withdrawn[c.at("userid")] += Cents(c.at("value"));
    }
    std::map<std::string, long long> paidOut;
    for (const auto& p : b.payouts) {
      paidOut[p.at("userid")] += Cents(p.at("amount"));
      // These payouts count in both comparisons, as a withdrawal and as a credit to the balance.
      if (p.at("payto") == "balance") {
        toBalance[p.at("userid")] += Cents(p.at("amount"));
        ++toBalanceRows[p.at("userid")];
      }
    }
    for (const auto& p : b.pays) {
      if (p.at("type") == "3" && p.at("status") == "1") {
        moved[p.at("userid")] += Cents(p.at("amount"));
        ++movedRows[p.at("userid")];
      }
    }
    for (const auto& user : hasAccount) {
      if (withdrawn[user] != paidOut[user]) {
        Add("commission", "user " + user,
            "withdrawn " + Money(withdrawn[user]) + ", payout rows " + Money(paidOut[user]));
      }
    }
    // Users are gathered from both sides, so a payout without a journal row and a journal row
    // without a payout are both found.
    std::set<std::string> users;
    for (const auto& [u, n] : toBalanceRows) users.insert(u);
    for (const auto& [u, n] : movedRows) users.insert(u);
    for (const auto& user : users) {
      // After a clean-up of the journal some moves have no row any more.
      const bool rowsGone = b.journalCutOff && movedRows[user] < toBalanceRows[user];
      if (!rowsGone && (toBalance[user] != moved[user] || toBalanceRows[user] != movedRows[user])) {
        Add("commission", "user " + user,
            "moved to the balance " + Money(toBalance[user]) + " in " + std::to_string(toBalanceRows[user]) +
                " payout(s), journal " + Money(moved[user]) + " in " + std::to_string(movedRows[user]) + " row(s)");
      }
    }
  }
};

// Runs body on one snapshot of the database.
std::string OnSnapshot(const std::function<std::string(Tx&)>& body) {
  // Every query of a body goes through the same transaction, so the tables are compared as they
  // stood together and not across changes made in between.
  return baselib::mysql::WithTransaction(body);
}

}  // namespace

// Records the state that a later Check measures changes from. error is "" on success; when it is
// not, the returned baseline must not be used.
Baseline TakeBaseline(std::string& error) {
  Baseline out;
  error = OnSnapshot([&](Tx& tx) -> std::string {
    // Cleared inside the body, so nothing is left over should the body be run again.
    out = Baseline{};
    Books b;
    if (std::string e = Read(tx, b); !e.empty()) return e;
    Report unused;
    // Only Prepare and CouponCharges are used here, so no baseline is needed and the report stays
    // empty.
    Checker c{b, nullptr, unused};
    std::string e;
    c.Prepare(tx, e);
    if (!e.empty()) return e;
    for (const auto& p : b.products) {
      const std::string& id = p.at("id");
      Baseline::Product was;
      const long long stock = Whole(p.at("stock")), live = c.liveOfProduct[id];
      was.salesOffset = Whole(p.at("sales")) - live;
      was.unlimited = stock == -1;
      // Matched as literal text, so the setting is recognised only when it is written without
      // spaces around the colon.
      was.keepsStock = p.at("sconfig").find("\"nastock\":\"1\"") != std::string::npos;
      // Must stay the same formula as in Checker::Counters, because that method compares its own
      // total with this one.
      was.stockOffset = stock + live + (was.keepsStock ? c.removedOfProduct[id] : 0);
      out.products[id] = was;
    }
    auto charged = c.CouponCharges();
    for (const auto& coupon : b.coupons) {
      long long uses = 0;
      for (const auto& [user, n] : charged[coupon.at("id")]) uses += n;
      out.coupons[coupon.at("id")] = {Whole(coupon.at("climit")), uses};
    }
    return "";
  });
  return out;
}

// Writes one line for each entry with fields parted by spaces, in the order ParseBaseline reads
// them. Product 7 with offsets 2 and 8, limited and keeping its stock, becomes "product 7 2 8 0
// 1". A new field has to be added in both functions.
std::string BaselineText(const Baseline& baseline) {
  std::ostringstream out;
  for (const auto& [id, p] : baseline.products) {
    out << "product " << id << ' ' << p.salesOffset << ' ' << p.stockOffset << ' ' << p.unlimited << ' '
        << p.keepsStock << '\n';
  }
  for (const auto& [id, c] : baseline.coupons) out << "coupon " << id << ' ' << c.climit << ' ' << c.uses << '\n';
  return out.str();
}

// Returns false at the first line of unknown kind or with a missing or unreadable number; baseline
// then holds only the lines before it and should be discarded. Blank lines are skipped, and a
// repeated id replaces the earlier entry.
bool ParseBaseline(const std::string& text, Baseline& baseline) {
  baseline = Baseline{};
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string kind, id;
    fields >> kind >> id;
    if (kind == "product") {
      Baseline::Product p;
      if (!(fields >> p.salesOffset >> p.stockOffset >> p.unlimited >> p.keepsStock)) return false;
      baseline.products[id] = p;
    } else if (kind == "coupon") {
      Baseline::Coupon c;
      if (!(fields >> c.climit >> c.uses)) return false;
      baseline.coupons[id] = c;
    } else {
      return false;
    }
  }
  return true;
}

// Runs every rule on one snapshot. baseline may be null. Breaks are a normal result and do not set
// error, which is for a failed read or transaction.
Report Check(const Baseline* baseline) {
  Report out;
  out.error = OnSnapshot([&](Tx& tx) -> std::string {
    // Clears what an earlier run of the body may have added. The error is assigned only after the
    // body has returned, so this does not erase it.
    out = Report{};
    Books b;
    if (std::string e = Read(tx, b); !e.empty()) return e;
    Checker c{b, baseline, out};
    std::string e;
    c.Prepare(tx, e);
    if (!e.empty()) return e;
    c.Balances();
    c.Consumption();
    c.Counters();
    c.Coupons();
    c.CreditedOnce();
    c.Periods();
    c.Commission();
    out.users = b.users.size();
    out.services = b.services.size();
    out.journalRows = b.pays.size();
    return "";
  });
  return out;
}

// With an error, only that is printed, since the breaks and totals would say nothing. Otherwise
// the closing line appears even with 0 breaks, which shows that the check ran and over how many
// rows.
std::string ReportText(const Report& report) {
  if (!report.error.empty()) return "money check: the database could not be read: " + report.error + "\n";
  std::string text;
  for (const auto& br : report.breaks) text += "BREAK " + br.rule + ": " + br.subject + ": " + br.detail + "\n";
  text += "money check: " + std::to_string(report.breaks.size()) + " break(s) over " + std::to_string(report.users) +
          " users, " + std::to_string(report.services) + " services, " + std::to_string(report.journalRows) +
          " journal rows\n";
  return text;
}

}  // namespace zdbilling::moneycheck
