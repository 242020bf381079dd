// The reference of bench/module_call.sh: how many times per second this
// machine can start /bin/true with posix_spawn and wait for it, with
// CONCURRENCY starters at once for SECONDS. Prints the rate.
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 5;
  const int concurrency = argc > 2 ? std::atoi(argv[2]) : 1;
  std::atomic<long> done{0};
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::vector<std::thread> threads;
  for (int i = 0; i < concurrency; ++i) {
    threads.emplace_back([&] {
      char* args[] = {const_cast<char*>("/bin/true"), nullptr};
      while (std::chrono::steady_clock::now() < end) {
        pid_t pid;
        if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, args, environ) != 0) std::exit(1);
        int status;
        waitpid(pid, &status, 0);
        ++done;
      }
    });
  }
  for (auto& t : threads) t.join();
  std::printf("%.1f\n", done.load() / seconds);
  return 0;
}
