// The demo module's store killed mid-write: writers (real programs) work one
// store at once and are killed with SIGKILL at random points, 200 times.
// After each kill every instance whose creation, update or removal was
// acknowledged is on file as acknowledged, no id was handed out twice, no
// instance file is torn, and the store goes on working, also when the id
// counter was put back as a machine crash may leave it. Some runs start from
// the store's older single-file form and kill the conversion.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "baselib/common/spawn.h"
#include "modules/DemoProduct/instance_store.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

// One writer started with its standard output on a pipe.
struct Writer {
  pid_t pid = 0;
  int out = -1;
  std::string said;
};

Writer StartWriter(const fs::path& dir, const std::string& tag) {
  Writer w;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return w;
  baselib::common::SpawnOptions options;
  options.stdoutFd = fds[1];
  if (baselib::common::SpawnProgram({STORE_WRITER, dir.string(), tag}, options, w.pid) != 0) w.pid = 0;
  ::close(fds[1]);
  w.out = fds[0];
  return w;
}

// Reads what the writer said until it is gone.
void Drain(Writer& w) {
  char buf[65536];
  ssize_t n;
  while ((n = ::read(w.out, buf, sizeof buf)) > 0) w.said.append(buf, static_cast<size_t>(n));
  ::close(w.out);
}

// Waits until the writer has acknowledged its first step (or has ended).
void AwaitFirstStep(Writer& w) {
  char c;
  while (w.said.empty() && ::read(w.out, &c, 1) == 1) w.said.push_back(c);
}

// What the writers acknowledged, over every run.
struct Acknowledged {
  std::map<long long, std::string> created;  // id -> name
  std::set<long long> updated, removed, removing;
  std::vector<std::string> errors;

  void Take(const std::string& said) {
    std::istringstream lines(said);
    std::string line;
    while (std::getline(lines, line)) {
      // A line cut off by the kill was never acknowledged.
      if (lines.eof()) break;
      std::istringstream words(line);
      std::string kind;
      long long id = 0;
      words >> kind >> id;
      if (kind == "c") {
        std::string name;
        words >> name;
        EXPECT_EQ(created.count(id), 0u) << "id " << id << " handed out twice";
        created[id] = name;
      } else if (kind == "u") {
        updated.insert(id);
      } else if (kind == "R") {
        removing.insert(id);
      } else if (kind == "r") {
        removed.insert(id);
      } else {
        errors.push_back(line);
      }
    }
  }
};

// Every acknowledged step is on file; an instance being removed when the
// kill came may be there or not.
void ExpectOnFile(const fs::path& dir, const Acknowledged& ack) {
  EXPECT_TRUE(ack.errors.empty()) << ack.errors.front();
  demo::InstanceStore store(dir);
  for (const auto& [id, name] : ack.created) {
    auto inst = store.Find(id);
    if (ack.removed.count(id)) {
      EXPECT_FALSE(inst) << "instance " << id << " came back after its removal";
      continue;
    }
    if (!inst && ack.removing.count(id)) continue;
    ASSERT_TRUE(inst) << "acknowledged instance " << id << " is lost";
    EXPECT_EQ((*inst)["name"], name) << "instance " << id;
    if (ack.updated.count(id)) {
      EXPECT_EQ((*inst)["status"], "active") << "instance " << id;
    }
  }
  // No torn instance: every instance file reads whole (All() leaves out
  // one that does not).
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir / "instances")) {
    files += entry.path().extension() == ".json";  // not one whose writer was killed (.tmp)
  }
  EXPECT_EQ(store.All().size(), files);
}

// The id counter is synced only before a removal, so a machine crash may
// leave it anywhere from past the last removed id up to where it was. This
// puts it back to such a point at random, as a crash that lost its later
// writes would.
void RewindCounterAsAMachineCrashMay(const fs::path& dir, const Acknowledged& ack, std::mt19937& random) {
  demo::InstanceStore store(dir);
  const long long now = store.NextId();
  long long lowest = 1;
  for (long long id : ack.removed) lowest = std::max(lowest, id + 1);
  for (long long id : ack.removing) lowest = std::max(lowest, id + 1);
  const long long back = now <= lowest ? now : lowest + static_cast<long long>(random() % (now - lowest + 1));
  char line[32];
  std::snprintf(line, sizeof line, "%020lld\n", back);
  std::ofstream(dir / "next-id", std::ios::binary | std::ios::trunc) << line;
}

// The store still works: a new instance gets an id never acknowledged
// before (above every one, unless the counter was ever put back), and can
// be changed and removed.
void ExpectStoreWorks(const fs::path& dir, const Acknowledged& ack, bool counterPutBack = false) {
  demo::InstanceStore store(dir);
  long long id = 0;
  ASSERT_EQ(store.Create({{"status", "ordered"}, {"name", "after"}}, id), "");
  EXPECT_EQ(ack.created.count(id), 0u) << "id " << id << " handed out twice";
  if (!ack.created.empty() && !counterPutBack) {
    EXPECT_GT(id, ack.created.rbegin()->first);
  }
  bool found = false;
  auto activate = [](demo::Instance& inst) {
    inst["status"] = "active";
    return true;
  };
  EXPECT_EQ(store.Update(id, activate, found), "");
  EXPECT_TRUE(found);
  EXPECT_EQ(store.Remove(id), "");
  EXPECT_FALSE(store.Find(id));
}

// The folder the killed writers' stores live in, removed when it goes. What
// a process wrote stays in the kernel's page cache when SIGKILL ends it,
// synced or not, so the disk's sync latency tests nothing here; it only made
// each run wait. The stores go to memory (/dev/shm) where the machine has it;
// ZD_KEEP_TEST_DIRS keeps them, as it keeps the working folders.
class CrashRoot {
 public:
  CrashRoot() {
    std::error_code ec;
    if (fs::is_directory("/dev/shm", ec)) {
      std::string tmpl = "/dev/shm/zd-store-crash-XXXXXX";
      if (::mkdtemp(tmpl.data())) path_ = tmpl;
    }
    if (path_.empty()) path_ = fs::path(zdtest::WorkDir()) / "crash-stores";
  }
  ~CrashRoot() {
    const char* keep = std::getenv("ZD_KEEP_TEST_DIRS");
    if (keep && *keep) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  CrashRoot(const CrashRoot&) = delete;
  CrashRoot& operator=(const CrashRoot&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The older single-file form with instances 1..n.
nlohmann::json SingleFile(int n) {
  nlohmann::json file = {{"next", n + 1}, {"instances", nlohmann::json::object()}};
  for (int i = 1; i <= n; ++i) {
    file["instances"][std::to_string(i)] = {{"status", "active"}, {"name", "old-" + std::to_string(i)}};
  }
  return file;
}

TEST(DemoInstanceStoreCrash, EveryAcknowledgedStepSurvivesWritersKilledAtRandomPoints) {
  std::mt19937 random(std::random_device{}());
  Acknowledged ack;
  fs::path dir;
  int conversions = 0;
  size_t created = 0, removed = 0;
  bool counterPutBack = false;  // in the current store
  const CrashRoot root;
  for (int run = 0; run < 200; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    // A store lives for 20 runs, so that checking all of it after each
    // kill stays quick.
    if (run % 20 == 0) {
      created += ack.created.size();
      removed += ack.removed.size();
      ack = Acknowledged();
      counterPutBack = false;
      dir = root.path() / ("crash-store-" + std::to_string(run / 20));
    }
    // Every tenth run kills the writers of a store in its older form.
    const bool old = run % 10 == 5;
    const fs::path store = old ? root.path() / ("old-store-" + std::to_string(run)) : dir;
    if (old) {
      fs::create_directories(store);
      std::ofstream(store / "instances.json") << SingleFile(300).dump();
    }
    std::vector<Writer> writers;
    for (int w = 0; w < 3; ++w) writers.push_back(StartWriter(store, "r" + std::to_string(run) + "w" + std::to_string(w)));
    for (const Writer& w : writers) ASSERT_GT(w.pid, 0);
    // Half of the kills come at a random time from the start (the store
    // opening, a conversion), half while the writers are at work.
    if (!old && run % 2 == 0) {
      for (Writer& w : writers) AwaitFirstStep(w);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (old ? 40000 : 8000)));
    for (const Writer& w : writers) ::kill(w.pid, SIGKILL);
    for (Writer& w : writers) {
      Drain(w);
      int status = 0;
      ::waitpid(w.pid, &status, 0);
      EXPECT_TRUE(WIFSIGNALED(status)) << w.said.substr(0, 500);
    }
    if (old) {
      Acknowledged own;
      for (const Writer& w : writers) own.Take(w.said);
      ExpectOnFile(store, own);
      demo::InstanceStore opened(store);
      for (int i = 1; i <= 300; ++i) {
        auto inst = opened.Find(i);
        if (own.removed.count(i) || (!inst && own.removing.count(i))) continue;
        ASSERT_TRUE(inst) << "instance " << i << " of the older form is lost";
        EXPECT_EQ((*inst)["name"], "old-" + std::to_string(i));
      }
      conversions += fs::exists(store / "instances.json.converted");
      EXPECT_FALSE(fs::exists(store / "instances.json"));
      ExpectStoreWorks(store, own);
      fs::remove_all(store);
      continue;
    }
    for (const Writer& w : writers) ack.Take(w.said);
    ExpectOnFile(dir, ack);
    // A third of the kills also lose the counter's writes since its last
    // sync; the next writers and the check below start from there, and from
    // then on this store may hand out again ids in the gaps that killed
    // writers left.
    if (run % 3 == 1) {
      RewindCounterAsAMachineCrashMay(dir, ack, random);
      counterPutBack = true;
    }
    ExpectStoreWorks(dir, ack, counterPutBack);
    if (HasFatalFailure()) return;
  }
  EXPECT_EQ(conversions, 20);
  // The runs did work: many steps were acknowledged before the kills.
  created += ack.created.size();
  removed += ack.removed.size();
  EXPECT_GT(created, 200u);
  EXPECT_GT(removed, 0u);
  std::printf("%zu instances created, %zu removed, %d conversions in 200 kills\n", created, removed, conversions);
}

}  // namespace
