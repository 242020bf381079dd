#pragma once
// A bounded random workload on the books, through the real server: simulated
// customers order, renew, top up through the real XunHuPay module (a fake
// gateway pays and notifies, with duplicated, concurrent and late
// notifications) and redeem gift cards, a reseller orders, renews and removes
// through the reseller API, and the task URLs run all along; every service
// lives at the demo product module. Customers also upgrade services through
// the module page, and referrers run their commission and withdraw it to
// the balance or as payout requests. Afterwards the books' audit
// (zdmoneycheck) must find nothing broken and every paid top-up must be
// credited exactly once.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "baselib/mysql/mysql.h"
#include "baselib/network/http_client.h"
#include "tests/support/http_client.h"
#include "tests/zdbilling/journey_support.h"
#include "zdbilling/tools/money_check.h"

namespace zdbilling::servicetest {

inline constexpr int kFirstCustomer = 5001;
inline constexpr int kReseller = 5900;
inline constexpr int kResellerGroup = 7;
inline constexpr int kReferrerGroup = 6;
inline constexpr const char* kAgentKey = "WorkloadAgentKey0123456789";
// Products: monthly (unlimited stock), daily with two cycles (limited
// stock), hourly whose removals give no stock back.
inline constexpr int kMonthly = 5101, kDaily = 5102, kHourly = 5103;

struct WorkloadOptions {
  int customers = 50;
  std::chrono::seconds duration{30};
  unsigned seed = 1;
};

// Every fifth customer refers the four after it.
inline bool IsReferrer(int index) { return index % 5 == 0; }

// What the workload did and found.
struct WorkloadFigures {
  struct Count {
    long long calls = 0, accepted = 0, refused = 0, transport = 0;
    std::map<std::string, long long> refusals;  // by the reply's start
  };
  std::map<std::string, Count> ops;
  double seconds = 0;
  long long paidTopUps = 0;
  std::vector<std::string> topUpFaults;  // paid top-ups not credited exactly once
  moneycheck::Report audit;
  // Replies seen while the fault window was open (see FaultWindow).
  long long faultReplies = 0, faultMinusOne = 0, faultOther = 0;
  std::set<std::string> faultOtherSamples;

  long long Calls() const {
    long long n = 0;
    for (const auto& [k, c] : ops) n += c.calls;
    return n;
  }
  long long Transport() const {
    long long n = 0;
    for (const auto& [k, c] : ops) n += c.transport;
    return n;
  }
  long long Breaks() const { return static_cast<long long>(audit.breaks.size() + topUpFaults.size()); }
  std::string Text() const;
};

class MoneyWorkload {
 public:
  MoneyWorkload(int port, const zdtest::FakeXunHuPay& gateway, WorkloadOptions options)
      : port_(port), gateway_(gateway), options_(std::move(options)) {}

  // Runs the workload to its end, then the audit. midway (may be empty)
  // runs on its own thread once the workload is under way.
  WorkloadFigures Run(const moneycheck::Baseline& baseline, const std::function<void()>& midway = {}) {
    const auto start = std::chrono::steady_clock::now();
    deadline_ = start + options_.duration;
    std::vector<std::thread> threads;
    for (int i = 0; i < options_.customers; ++i) threads.emplace_back([this, i] { Customer(kFirstCustomer + i, i); });
    // One reseller account, several of its panel's requests at once.
    for (int i = 0; i < 3; ++i) threads.emplace_back([this, i] { Reseller(i); });
    threads.emplace_back([this] { Tasks(); });
    for (int i = 0; i < 2; ++i) threads.emplace_back([this, i] { Gateway(i); });
    std::thread fault;
    if (midway) fault = std::thread(midway);
    for (auto& t : threads) t.join();
    if (fault.joinable()) fault.join();
    figures_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Settle();
    figures_.audit = moneycheck::Check(&baseline);
    return figures_;
  }

  // While open, every reply is sorted into "-1|" texts and others: the
  // server's answers while its database is away.
  void FaultWindow(bool open) { faultOpen_ = open; }

 private:
  using Clock = std::chrono::steady_clock;
  using Form = std::vector<std::pair<std::string, std::string>>;

  bool Running() const { return Clock::now() < deadline_; }

  static std::string Body(const Form& form) {
    std::string body;
    for (const auto& [k, v] : form) {
      body += (body.empty() ? "" : "&") + baselib::network::QueryEscape(k) + "=" + baselib::network::QueryEscape(v);
    }
    return body;
  }

  static std::string CookiesOf(int id, const std::string& type) {
    auto cookies = zdtest::LoginCookies(moduletest::kMainHost, "127.0.0.1", std::to_string(id),
                                        "buyer" + std::to_string(id), type);
    std::string header;
    for (const auto& [k, v] : cookies) header += (header.empty() ? "" : "; ") + k + "=" + v;
    return header;
  }

  // One call of the workload, counted under kind; accepted tells which
  // replies mean the operation was done.
  std::string Call(const std::string& kind, const std::string& method, const std::string& target,
                   const std::string& cookies, const Form& form,
                   const std::function<bool(const std::string&)>& accepted) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (!cookies.empty()) headers.emplace_back("Cookie", cookies);
    std::string body;
    if (method == "POST") {
      headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
      body = Body(form);
    }
    zdtest::HttpReply reply = zdtest::SendHttp(
        port_, zdtest::Call(method, target, headers, body, moduletest::kMainHost), std::chrono::seconds(60));
    std::lock_guard<std::mutex> lock(mu_);
    auto& c = figures_.ops[kind];
    ++c.calls;
    if (!reply.error.empty()) {
      ++c.transport;
      return "transport: " + reply.error;
    }
    if (accepted(reply.body)) {
      ++c.accepted;
    } else {
      ++c.refused;
      ++c.refusals[reply.body.substr(0, 60)];
    }
    if (faultOpen_) {
      ++figures_.faultReplies;
      if (reply.body.starts_with("-1|")) {
        ++figures_.faultMinusOne;
      } else if (!accepted(reply.body)) {
        ++figures_.faultOther;
        if (figures_.faultOtherSamples.size() < 8) {
          figures_.faultOtherSamples.insert(kind + " " + std::to_string(reply.status) + ": " + reply.body.substr(0, 120));
        }
      }
    }
    return reply.body;
  }

  static bool Ok(const std::string& body) { return body == "0" || body.starts_with("0|"); }

  // A random service of the user, or "" (also when the database is away).
  static std::string ServiceOf(int user, unsigned r) {
    auto rs = baselib::mysql::ExecuteSqlRs("SELECT id FROM services WHERE userid=? ORDER BY id", {user});
    if (rs.rows.empty()) return "";
    return rs.rows[r % rs.rows.size()]["id"];
  }

  static Form OrderForm(unsigned r) {
    static const char* const products[] = {"5101", "5102", "5103"};
    const std::string pid = products[r % 3];
    const std::string cycle = pid == "5102" ? ((r / 3) % 2 ? "7" : "1") : "1";
    Form form = {{"pid", pid}, {"cycle", cycle}};
    if ((r / 7) % 4 == 0) form.emplace_back("couponcode", (r / 11) % 2 ? "SAVE5" : "HALF");
    return form;
  }

  void Customer(int id, int index) {
    std::mt19937 rng(options_.seed * 7919u + static_cast<unsigned>(index));
    const std::string cookies = CookiesOf(id, "0");
    while (Running()) {
      const unsigned r = static_cast<unsigned>(rng());
      switch (r % 12) {
        case 0:
        case 1:
        case 2:
          Call("order", "POST", "/rConsole?c=order&at=checkout", cookies, OrderForm(rng()), Ok);
          break;
        case 3:
        case 4: {
          const std::string service = ServiceOf(id, rng());
          if (service.empty()) break;
          Form form = {{"serviceid", service}, {"cycle", "1"}};
          if (rng() % 5 == 0) form.emplace_back("couponcode", "SAVE5");
          Call("renew", "POST", "/process?c=renew", cookies, form, Ok);
          break;
        }
        case 5:
        case 6:
          TopUp(cookies, rng());
          break;
        case 7: {
          char code[32];
          std::snprintf(code, sizeof code, "WLGC-%04u", static_cast<unsigned>(rng() % kGiftCards));
          Call("giftcard", "POST", "/rConsole?c=finance&at=cardpay", cookies, {{"cardcode", code}}, Ok);
          break;
        }
        case 8:
        case 9: {
          const std::string service = ServiceOf(id, rng());
          if (service.empty()) break;
          Form form = {{"action", "upgrade_service"}, {"show", "text"}, {"serviceid", service}};
          if (rng() % 5 == 0) form.emplace_back("couponcode", "SAVE5");
          Call("upgrade", "POST", "/rConsole?c=module", cookies, form, Ok);
          break;
        }
        default:
          if (!IsReferrer(index)) break;
          // The commission run, then a withdrawal: mostly to the balance,
          // now and then a payout request.
          Call("commission run", "GET", "/rConsole?c=myreferral&at=update", cookies, {}, Ok);
          Call("withdraw", "POST", "/process?c=withdraw", cookies,
               {{"m", std::to_string(1 + rng() % 3)},
                {"p", rng() % 4 ? std::string("balance") : "payee" + std::to_string(id) + "@example.com"}},
               Ok);
      }
    }
  }

  // The payment address: the customer pays what the gateway shows, and the
  // gateway notifies.
  void TopUp(const std::string& cookies, unsigned r) {
    static const char* const amounts[] = {"20", "35.5", "50", "80", "12.25"};
    const std::string reply = Call("topup", "POST", "/process?c=payment&at=url", cookies,
                                   {{"pmid", std::to_string(kPayMethod)}, {"amount", amounts[r % 5]}}, Ok);
    if (!reply.starts_with("0|")) return;
    // "0|" + the order reference + "|" + the address; the panel's order
    // number is the reference's last piece.
    const size_t cut = reply.find('|', 2);
    if (cut == std::string::npos) return;
    const std::string reference = reply.substr(2, cut - 2);
    std::lock_guard<std::mutex> lock(mu_);
    paid_.push_back(reference.substr(reference.rfind('_') + 1));
    ++figures_.paidTopUps;
  }

  // Posts the gateway's notification of one paid order.
  void Post(const std::string& number) {
    auto order = gateway_.OrderNumbered(number);
    if (order.empty()) return;
    const std::string body = zdtest::FakeXunHuPay::Body(zdtest::FakeXunHuPay::Notification(order, kAppSecret));
    zdtest::HttpReply reply =
        zdtest::SendHttp(port_,
                         zdtest::Call("POST", kPaymentEndpoint, {{"Content-Type", "application/x-www-form-urlencoded"}},
                                      body, moduletest::kMainHost),
                         std::chrono::seconds(60));
    std::lock_guard<std::mutex> lock(mu_);
    auto& c = figures_.ops["notify"];
    ++c.calls;
    if (!reply.error.empty()) {
      ++c.transport;
    } else if (reply.body == "0") {
      ++c.accepted;
    } else {
      ++c.refused;
    }
  }

  // The gateway: each paid order is notified once, twice in a row, three
  // times at once, or late, after orders paid after it.
  void Gateway(int index) {
    std::mt19937 rng(options_.seed * 104729u + static_cast<unsigned>(index));
    std::deque<std::string> late;
    while (Running()) {
      std::string number;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (next_ < paid_.size()) number = paid_[next_++];
      }
      if (number.empty()) {
        if (!late.empty()) {
          Post(late.front());
          late.pop_front();
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        continue;
      }
      switch (rng() % 4) {
        case 0:
          Post(number);
          break;
        case 1:
          Post(number);
          Post(number);
          break;
        case 2: {
          std::vector<std::thread> copies;
          for (int i = 0; i < 3; ++i) copies.emplace_back([this, number] { Post(number); });
          for (auto& t : copies) t.join();
          break;
        }
        default:
          late.push_back(number);
          if (late.size() > 3) {
            Post(late.back());  // the newest first: out of order
            late.pop_back();
          }
      }
    }
    for (const auto& number : late) Post(number);
  }

  void Reseller(int index) {
    std::mt19937 rng(options_.seed * 15485863u + static_cast<unsigned>(index));
    const Form credentials = {
        {"agent_domain", "panel.example"}, {"agent_userid", std::to_string(kReseller)}, {"agent_apikey", kAgentKey}};
    auto api = [&](const std::string& action, Form form, const std::function<bool(const std::string&)>& ok) {
      form.insert(form.begin(), credentials.begin(), credentials.end());
      Call("reseller " + action, "POST", "/apis/" + action, "", form, ok);
    };
    // An agent's order and renewal answer the module's record (JSON).
    auto record = [](const std::string& body) { return body.starts_with("{"); };
    while (Running()) {
      const unsigned r = static_cast<unsigned>(rng());
      if (r % 10 < 4) {
        Form form = OrderForm(rng());
        api("order_service", form, record);
      } else if (r % 10 < 7) {
        const std::string service = ServiceOf(kReseller, rng());
        if (!service.empty()) api("renew_service", {{"serviceid", service}, {"cycle", "1"}}, record);
      } else {
        const std::string service = ServiceOf(kReseller, rng());
        if (!service.empty()) api("remove_service", {{"serviceid", service}}, Ok);
      }
    }
  }

  void Tasks() {
    static const char* const words[] = {"checkservicestatus", "runservicetask", "sendmessages"};
    for (unsigned i = 0; Running(); ++i) {
      Call("task", "GET", std::string("/process?c=") + words[i % 3], "", {},
           [](const std::string& body) { return !body.starts_with("-1|"); });
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }

  // After the run, as a gateway does until the panel acknowledges: every
  // paid order is notified once more, then each must be credited once.
  void Settle() {
    std::vector<std::string> paid;
    {
      std::lock_guard<std::mutex> lock(mu_);
      paid = paid_;
    }
    for (const auto& number : paid) Post(number);
    for (const auto& number : paid) {
      auto rs = baselib::mysql::ExecuteSqlRs("SELECT status FROM pays WHERE orderid=? AND type=6", {number});
      if (!rs.error.empty()) {
        figures_.topUpFaults.push_back("order " + number + ": " + rs.error);
      } else if (rs.rows.size() != 1 || rs.rows.front()["status"] != "1") {
        figures_.topUpFaults.push_back("order " + number + " paid but booked " + std::to_string(rs.rows.size()) +
                                       " time(s)" + (rs.rows.empty() ? "" : " with status " + rs.rows.front()["status"]));
      }
    }
  }

 public:
  static constexpr unsigned kGiftCards = 80;

 private:
  int port_;
  const zdtest::FakeXunHuPay& gateway_;
  WorkloadOptions options_;
  Clock::time_point deadline_;
  std::mutex mu_;
  WorkloadFigures figures_;
  std::vector<std::string> paid_;  // order numbers of the paid top-ups
  size_t next_ = 0;                // the next paid top-up the gateway notifies
  std::atomic<bool> faultOpen_{false};
};


// The books the workload starts from: customers (a quarter of them the
// reseller's, a third with no money yet), the reseller with its API key and
// a price group, three products, two coupons and gift cards.
class MoneyWorkloadTest : public JourneyTest {
 protected:
  void SetUp() override {
    JourneyTest::SetUp();
    for (const char* table : {"giftcard", "dellogs", "referralpay"}) Sql(std::string("DELETE FROM ") + table);
    Group(kResellerGroup, "Agents", R"({"pgprice_50":"0.8","delservice":"0","olimit_cycle":"1"})", 1);
    Group(kReferrerGroup, "Referrers", R"({"allow_referral":"1"})");
    Sql("UPDATE sysconfig SET config=? WHERE type=0 AND ename='referral'",
        {R"({"commission_60":"10","freeze":"0","min_pay":"2","min_trans":"1","url":"/"})"});
    User(kReseller, "3000", kResellerGroup);
    Sql("UPDATE users SET apikey=? WHERE id=?", {kAgentKey, kReseller});
    for (int i = 0; i < Customers(); ++i) {
      std::string more = "referral=" + std::to_string(IsReferrer(i) ? 0 : kFirstCustomer + i - i % 5);
      if (i % 4 == 0) more += ", reseller=" + std::to_string(kReseller);
      User(kFirstCustomer + i, i % 3 == 0 ? "0" : "60", IsReferrer(i) ? kReferrerGroup : 0, more);
    }
    Product(kMonthly, R"({"cycle":"1","price":"30","time_cycle":"0","mothod":"1"})", -1, "{}",
            R"({"upgradeUnitPrice":"3"})");
    Product(kDaily, R"({"cycle":"1,7","price":"2,12","time_cycle":"1","mothod":"1"})", 40, "{}",
            R"({"upgradeUnitPrice":"0.5","upgradeAdjustPrice":"1"})");
    Product(kHourly, R"({"cycle":"1","price":"0.5","time_cycle":"2","mothod":"1"})", 30, R"({"nastock":"1"})");
    const std::string open =
        R"({"pids":"-1","utypes":"-1","limit_cycle":"-1","limit_amount":"0","limit_order":"1","limit_renew":"1",)"
        R"("limit_per_user":"-1"})";
    Coupon("SAVE5", "1", 150, "5", open);
    Coupon("HALF", "0", -1, "0.5", open);
    for (unsigned i = 0; i < MoneyWorkload::kGiftCards; ++i) {
      char code[32];
      std::snprintf(code, sizeof code, "WLGC-%04u", i);
      Sql("INSERT INTO giftcard (cardcode, amount, stime, etime) VALUES (?, ?, 0, 4102444800)",
          {code, std::to_string(10 + i % 5 * 10)});
    }
  }

  static int Customers() { return 50; }

  // The workload's length: ZD_WORKLOAD_SECONDS, else fallback.
  static std::chrono::seconds Duration(int fallback) {
    const char* text = std::getenv("ZD_WORKLOAD_SECONDS");
    const int n = text ? std::atoi(text) : 0;
    return std::chrono::seconds(n > 0 ? n : fallback);
  }

  static unsigned Seed() {
    const char* text = std::getenv("ZD_WORKLOAD_SEED");
    return text ? static_cast<unsigned>(std::strtoul(text, nullptr, 10))
                : static_cast<unsigned>(std::chrono::system_clock::now().time_since_epoch().count());
  }

  static moneycheck::Baseline Baseline() {
    std::string error;
    moneycheck::Baseline b = moneycheck::TakeBaseline(error);
    EXPECT_EQ(error, "");
    return b;
  }
};

inline std::string WorkloadFigures::Text() const {
  std::string text;
  char line[256];
  for (const auto& [kind, c] : ops) {
    std::snprintf(line, sizeof line, "  %-24s %6lld calls %6lld done %6lld refused %4lld no answer\n", kind.c_str(),
                  c.calls, c.accepted, c.refused, c.transport);
    text += line;
    // The commonest refusals, to tell expected ones (balance, stock) from faults.
    std::vector<std::pair<long long, std::string>> common;
    for (const auto& [reply, n] : c.refusals) common.emplace_back(n, reply);
    std::sort(common.rbegin(), common.rend());
    for (size_t i = 0; i < common.size() && i < 3; ++i) {
      text += "      " + std::to_string(common[i].first) + " x \"" + common[i].second + "\"\n";
    }
  }
  std::snprintf(line, sizeof line, "operations: %lld in %.1f s = %.1f operations per second; paid top-ups %lld\n",
                Calls(), seconds, seconds > 0 ? static_cast<double>(Calls()) / seconds : 0.0, paidTopUps);
  text += line;
  for (const auto& f : topUpFaults) text += "BREAK top-up: " + f + "\n";
  text += moneycheck::ReportText(audit);
  std::snprintf(line, sizeof line, "breaks found: %lld\n", Breaks());
  text += line;
  return text;
}

}  // namespace zdbilling::servicetest
