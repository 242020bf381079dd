// zdbench_booking SECONDS CLIENTS FIRST_BUYER PRODUCT : the booking
// transaction of an order on its own (what an order writes in the database,
// without the checks before it or the module call), CLIENTS at once for
// SECONDS; client i books for buyer FIRST_BUYER+i, all of them the same
// product, whose row every order updates. On the database that conf/app.conf
// of the working directory names. Prints the bookings per second; the
// database's share of bench/module_call.sh.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "baselib/mysql/mysql.h"
#include "web/rService/order_parts.h"

namespace {

rService::order::Booking BenchBooking(const std::string& buyer, const std::string& product) {
  rService::order::Booking b;
  b.request.agent = buyer;
  b.request.buyerId = buyer;
  b.request.operatorId = buyer;
  b.request.productId = product;
  b.request.cycle = "1";
  b.product.ptid = "60";
  b.price.method = "1";
  b.price.timeCycle = "0";
  b.charge.charge = 1;
  b.charge.recurring = 1;
  b.moduleReply = R"({"price":"1","upgradePrice":"0","serviceName":"Demo service","ssip":"","ssips":"","asid":"0","instanceid":"1"})";
  b.reply = {{"price", "1"}, {"upgradePrice", "0"}, {"serviceName", "Demo service"}, {"asid", "0"}, {"instanceid", "1"}};
  b.serviceStatus = "-1";
  b.serviceName = "Demo service";
  b.orderText = "Create VPS Service[#$serviceID]: bench";
  b.now = std::time(nullptr);
  b.endTime = b.now + 30 * 86400;
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: zdbench_booking SECONDS CLIENTS FIRST_BUYER PRODUCT\n");
    return 2;
  }
  const double seconds = std::atof(argv[1]);
  const int clients = std::atoi(argv[2]);
  const long long firstBuyer = std::atoll(argv[3]);
  const std::string product = argv[4];
  if (std::string err = baselib::mysql::InitDB(); !err.empty()) {
    std::fprintf(stderr, "zdbench_booking: %s\n", err.c_str());
    return 2;
  }
  std::atomic<long> booked{0}, refused{0};
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      const rService::order::Booking b = BenchBooking(std::to_string(firstBuyer + i), product);
      while (std::chrono::steady_clock::now() < end) {
        (rService::order::Book(b).serviceId.empty() ? refused : booked)++;
      }
    });
  }
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (refused > 0) std::fprintf(stderr, "zdbench_booking: %ld bookings refused\n", refused.load());
  std::printf("%.0f\n", static_cast<double>(booked) / elapsed);
  return booked > 0 ? 0 : 1;
}
