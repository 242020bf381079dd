// zdbench_fill_demo_store FOLDER COUNT : adds COUNT ordered instances to the
// demo product module's store in FOLDER with the store's own code, the way
// the module's orders add them (16 at once, as each waits for the disk), so
// that bench/module_call.sh can order against a store that already holds
// thousands.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "modules/DemoProduct/instance_store.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zdbench_fill_demo_store FOLDER COUNT\n");
    return 2;
  }
  demo::InstanceStore store(argv[1]);
  std::atomic<long> left{std::atol(argv[2])};
  std::atomic<bool> failed{false};
  std::vector<std::thread> writers;
  for (int w = 0; w < 16; ++w) {
    writers.emplace_back([&, w] {
      while (left-- > 0 && !failed) {
        long long id = 0;
        std::string error = store.Create({{"status", "ordered"},
                                          {"userID", std::to_string(1001 + w)},
                                          {"productID", "201"},
                                          {"cycle", "1"},
                                          {"name", "Demo service"}},
                                         id);
        if (!error.empty() && !failed.exchange(true)) std::fprintf(stderr, "zdbench_fill_demo_store: %s\n", error.c_str());
      }
    });
  }
  for (auto& w : writers) w.join();
  return failed ? 1 : 0;
}
