// demo_store_writer <store folder> <tag> : works the demo module's instance
// store until it is killed, and reports on standard output each step the
// store acknowledged, as the module would answer the panel:
//   c <id> <name>  instance created with that name
//   u <id>         instance updated to status "active"
//   R <id>         about to remove the instance
//   r <id>         instance removed
// Each line is written with one write() after the store returned, so a line
// that arrives is a step that was acknowledged.
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "baselib/common/write_all.h"
#include "modules/DemoProduct/instance_store.h"

namespace {

void Report(const std::string& line) {
  if (!baselib::common::WriteAll(1, line + "\n")) _exit(3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  demo::InstanceStore store(argv[1]);
  const std::string tag = argv[2];
  std::mt19937_64 random(std::random_device{}());
  std::vector<long long> mine;
  for (long long n = 0;; ++n) {
    // Instances of different sizes, so that a torn file would show.
    const std::string name = tag + "-" + std::to_string(n) + "-" + std::string(random() % 6000, 'x');
    long long id = 0;
    std::string error = store.Create({{"status", "ordered"}, {"name", name}}, id);
    if (!error.empty()) {
      Report("error " + error);
      return 1;
    }
    Report("c " + std::to_string(id) + " " + name);
    bool found = false;
    error = store.Update(
        id,
        [](demo::Instance& inst) {
          inst["status"] = "active";
          return true;
        },
        found);
    if (!error.empty() || !found) {
      Report("error update " + std::to_string(id) + " " + error);
      return 1;
    }
    Report("u " + std::to_string(id));
    mine.push_back(id);
    if (n % 4 == 3) {
      const long long gone = mine[random() % mine.size()];
      Report("R " + std::to_string(gone));
      if (error = store.Remove(gone); !error.empty()) {
        Report("error remove " + error);
        return 1;
      }
      Report("r " + std::to_string(gone));
    }
  }
}
