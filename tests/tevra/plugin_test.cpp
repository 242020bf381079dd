// The host half against real module programs (the test module).
#include "tevra/plugin.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/test_env.h"

namespace tevra {
namespace {

namespace fs = std::filesystem;

class CaptureHandler : public ErrorHandler {
 public:
  void Error(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mu_);
    errors_.push_back(text);
  }
  void Print(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mu_);
    prints_.push_back(text);
  }
  std::vector<std::string> Errors() {
    std::lock_guard<std::mutex> lock(mu_);
    return errors_;
  }
  std::vector<std::string> Prints() {
    std::lock_guard<std::mutex> lock(mu_);
    return prints_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> errors_, prints_;
};

// bin/<name> is the test module behaving as mode says.
std::string ModuleProgram(const std::string& name, const std::string& mode) {
  fs::path dir = fs::path(zdtest::WorkDir()) / "bin";
  fs::create_directories(dir);
  fs::path exe = dir / name;
  std::error_code ec;
  fs::remove(exe, ec);
  fs::create_symlink(TEVRA_TEST_MODULE, exe);
  std::ofstream(exe.string() + ".mode") << mode << "\n";
  return exe.string();
}

// Tests that are not about the registration timer give a loaded machine
// time to start many checked (sanitizer) builds at once.
constexpr std::chrono::seconds kGenerousStart{30};

// A started plug-in on exe, for tests that are not about the timer.
std::unique_ptr<Plugin> Started(const std::string& proto, const std::string& exe, ErrorHandler* h = nullptr,
                                std::chrono::milliseconds callTimeout = std::chrono::seconds(60),
                                const std::string& unixdir = "") {
  auto p = NewPlugin(proto, exe);
  p->initTimeout = kGenerousStart;
  p->callTimeout = callTimeout;
  p->unixdir = unixdir;
  if (h) p->handler = h;
  p->Start();
  return p;
}

std::string Echo(const StringMap& m) { return "0|" + nlohmann::json(m).dump(); }

std::set<std::string> OpenDescriptors() {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    out.insert(e.path().filename().string() + " -> " + fs::read_symlink(e.path(), ec).string());
  }
  return out;
}

// The ids listed in /proc/self/task/*/children: processes not yet reaped.
std::string Children() {
  std::string all;
  for (const auto& t : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(t.path() / "children");
    std::string s;
    std::getline(in, s);
    all += s;
  }
  return all;
}

// One row of the kernel's IPv4 TCP table: both ends as "hex-address:hex-port"
// (as /proc/net/tcp writes them), the state and the socket's inode.
struct TcpRow {
  std::string local, remote, state, inode;
};

std::vector<TcpRow> TcpTable() {
  std::vector<TcpRow> rows;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    TcpRow row;
    std::string slot, queues, timer, retransmits, uid, timeout;
    fields >> slot >> row.local >> row.remote >> row.state >> queues >> timer >> retransmits >> uid >> timeout >> row.inode;
    rows.push_back(row);
  }
  return rows;
}

// The TCP connections this process holds open, from its descriptors.
std::vector<TcpRow> OwnConnections() {
  std::set<std::string> inodes;
  for (const std::string& open : OpenDescriptors()) {
    const size_t at = open.find(" -> socket:[");
    if (at != std::string::npos) inodes.insert(open.substr(at + 12, open.size() - at - 13));
  }
  std::vector<TcpRow> own;
  for (const TcpRow& row : TcpTable()) {
    if (row.state == "01" && inodes.count(row.inode)) own.push_back(row);
  }
  return own;
}

TEST(Plugin, InvalidProtocol) {
  std::string error;
  EXPECT_EQ(NewPlugin("udp", "/bin/true", {}, &error), nullptr);
  EXPECT_EQ(error, "Invalid protocol. Specify 'unix' or 'tcp'.");
}

TEST(Plugin, AnswersItsActionOverBothTransports) {
  std::string exe = ModuleProgram("EchoMod", "answer");
  for (std::string proto : {"tcp", "unix"}) {
    CaptureHandler h;
    auto p = Started(proto, exe, &h, std::chrono::seconds(60), zdtest::WorkDir());
    StringMap args{{"action", "create"}, {"binary", std::string("a\0b", 3)}, {"utf8", "你好"}, {"", "empty key"}};
    std::string reply;
    EXPECT_EQ(p->Call("EchoMod.Action", args, reply), "") << proto;
    nlohmann::json back = nlohmann::json::parse(reply.substr(2));
    EXPECT_EQ(reply.substr(0, 2), "0|");
    EXPECT_EQ(back.get<StringMap>(), args) << proto;
    EXPECT_EQ(p->Call("Other.Action", args, reply), "unknown method Other.Action");
    p->Stop();
    EXPECT_TRUE(h.Errors().empty()) << h.Errors()[0];
  }
  // The unix socket file was removed once the host had connected.
  for (const auto& e : fs::directory_iterator(zdtest::WorkDir())) {
    EXPECT_FALSE(e.is_socket()) << e.path();
  }
}

// A call sent while another runs on the same connection waits its turn:
// the module answers one call after the other, in the order they came, and
// each caller gets its own reply.
TEST(Plugin, CallsInFlightAreAnsweredInTurnWithTheirOwnReplies) {
  std::string exe = ModuleProgram("SlowMod", "slow");
  CaptureHandler h;
  auto p = Started("tcp", exe, &h);
  const StringMap slowArgs{{"delay_ms", "600"}, {"say", "slow"}}, quickArgs{{"delay_ms", "0"}, {"say", "quick"}};
  std::string slowReply, quickReply, slowErr, quickErr;
  std::thread slow([&] { slowErr = p->Call("SlowMod.Action", slowArgs, slowReply); });
  // The quick call is sent while the slow one runs.
  auto begun = [&h] {
    auto prints = h.Prints();
    return std::find(prints.begin(), prints.end(), "begin slow") != prints.end();
  };
  for (int i = 0; i < 3000 && !begun(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(begun());
  quickErr = p->Call("SlowMod.Action", quickArgs, quickReply);
  slow.join();
  EXPECT_EQ(slowErr, "");
  EXPECT_EQ(quickErr, "");
  EXPECT_EQ(slowReply, Echo(slowArgs));
  EXPECT_EQ(quickReply, Echo(quickArgs));
  p->Stop();
  EXPECT_EQ(h.Prints(), (std::vector<std::string>{"begin slow", "end slow", "begin quick", "end quick"}));
  EXPECT_EQ(h.Errors(), std::vector<std::string>{});
}

// Counts the process's threads and notes which thread handed it each line.
class ThreadNoting : public CaptureHandler {
 public:
  void Print(const std::string& text) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      printedOn_.push_back(std::this_thread::get_id());
      threadsThen_.push_back(ThreadCount());
    }
    CaptureHandler::Print(text);
  }
  static size_t ThreadCount() {
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator()));
  }
  std::vector<std::thread::id> printedOn_;
  std::vector<size_t> threadsThen_;
  std::mutex mu_;
};

// The caller itself reads the module's output and its reply: a call makes
// no thread, and the module's lines are handled on the calling thread.
TEST(Plugin, ACallRunsOnTheCallersThreadAlone) {
  std::string exe = ModuleProgram("OwnThreadMod", "ignore-exit");
  ThreadNoting h;
  const size_t threadsBefore = ThreadNoting::ThreadCount();
  auto p = Started("tcp", exe, &h);
  std::string reply;
  ASSERT_EQ(p->Call("OwnThreadMod.Action", {{"delay_ms", "200"}}, reply), "");
  EXPECT_EQ(reply, Echo({{"delay_ms", "200"}}));
  p->Stop();
  EXPECT_EQ(h.Prints(), std::vector<std::string>{"calling OwnThreadMod.Action"});
  std::lock_guard<std::mutex> lock(h.mu_);
  ASSERT_EQ(h.printedOn_.size(), 1u);
  EXPECT_EQ(h.printedOn_[0], std::this_thread::get_id());
  EXPECT_EQ(h.threadsThen_[0], threadsBefore);
  EXPECT_EQ(Children(), "");
}

// Many threads share one module: one of them reads for all, each gets its
// own reply, and when the reader's own reply has come another reads on.
TEST(Plugin, TwentyThreadsCallingOneModuleEachGetTheirReply) {
  std::string exe = ModuleProgram("SharedMod", "slow");
  auto p = Started("unix", exe);
  std::vector<std::thread> threads;
  std::vector<std::string> errors(20), replies(20);
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back([&, i] {
      // The module answers them in turn; whichever thread reads leaves
      // once its own reply has come, and another reads on.
      errors[i] = p->Call("SharedMod.Action", {{"delay_ms", std::to_string((20 - i) * 15)}}, replies[i]);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(errors[i], "") << i;
    EXPECT_EQ(replies[i], Echo({{"delay_ms", std::to_string((20 - i) * 15)}})) << i;
  }
  p->Stop();
  EXPECT_EQ(Children(), "");
}

// Each way a call can fail, with the exact text Call returns.
TEST(Plugin, FailureRows) {
  std::string missing = zdtest::WorkDir() + "/bin/NoSuchModule";
  struct Case {
    std::string name, mode, proto;
    std::vector<std::string> params;
    std::string expected;
    std::string unixdir = "";
  } cases[] = {
      {"", "", "tcp", {}, "cannot start " + missing + ": No such file or directory"},
      {"ExitMod", "exit-at-once", "tcp", {}, "exit status 3"},
      {"OptMod", "answer", "tcp", {"-bogus"}, "exit status 2"},
      {"ZeroMod", "exit-zero", "tcp", {}, "Registration timed out"},
      {"SilentMod", "silent", "tcp", {}, "Registration timed out"},
      {"BadReadyMod", "malformed-ready", "tcp", {}, "Invalid ready message"},
      {"NoAddrMod", "empty-addr", "tcp", {}, "dial tcp: missing address"},
      {"FatalMod", "fatal", "tcp", {}, "the test module gives up"},
      {"NoDirMod", "answer", "unix", {}, "Could not connect in 4 attemps, using unix protocol",
       "/nonexistent-dir-of-tevra-test"},
      {"RefuseMod", "action-error", "tcp", {}, "the test module refuses this call"},
      {"DieMod", "die-in-action", "tcp", {}, "connection is shut down"},
      {"EarlyMod", "early-ready", "tcp", {}, "connection is shut down"},
      {"GarbageMod", "garbage-reply", "tcp", {}, "connection is shut down"},
      {"HalfMod", "half-reply", "tcp", {}, "connection is shut down"},
  };
  // The cases run side by side: several of them wait for the 2 s timer.
  std::vector<std::thread> threads;
  std::vector<std::string> got(std::size(cases));
  std::vector<std::vector<std::string>> errors(std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    std::string exe = c.name.empty() ? missing : ModuleProgram(c.name, c.mode);
    threads.emplace_back([&, i, exe] {
      auto p = NewPlugin(cases[i].proto, exe, cases[i].params);
      p->unixdir = cases[i].unixdir;
      // Only the timer rows wait for the default 2 s; the others must not
      // turn into time-outs on a loaded machine.
      if (cases[i].expected != kErrRegistrationTimeout) p->initTimeout = kGenerousStart;
      CaptureHandler h;
      p->handler = &h;
      p->Start();
      std::string reply;
      got[i] = p->Call(cases[i].name + ".Action", {{"a", "b"}}, reply);
      p->Stop();
      errors[i] = h.Errors();
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(got[i], cases[i].expected) << cases[i].mode;
  // A start failure is also logged.
  ASSERT_EQ(errors[0].size(), 1u);
  EXPECT_EQ(errors[0][0], cases[0].expected);
}

TEST(Plugin, CallTimeLimitKillsTheModule) {
  std::string exe = ModuleProgram("HangMod", "slow");
  CaptureHandler h;
  auto p = Started("tcp", exe, &h, std::chrono::milliseconds(300));
  std::string reply;
  std::string error = p->Call("HangMod.Action", {{"delay_ms", "600000"}}, reply);
  EXPECT_EQ(error, "module " + exe + " did not answer HangMod.Action within 300 ms; it was stopped");
  p->Stop();
  EXPECT_EQ(Children(), "");
}

// Stopped while a call still waits, the module is asked to exit (so that
// the call may finish its answer); one that ignores it is killed 2 s later.
TEST(Plugin, ModuleIgnoringExitIsKilledAfterTheExitTimeout) {
  std::string exe = ModuleProgram("StubbornMod", "ignore-exit");
  CaptureHandler h;
  auto p = Started("tcp", exe, &h);
  std::string reply;
  ASSERT_EQ(p->Call("StubbornMod.Action", {{"k", "v"}}, reply), "");
  EXPECT_EQ(reply, Echo({{"k", "v"}}));
  std::string lateError, lateReply;
  std::thread late([&] { lateError = p->Call("StubbornMod.Action", {{"delay_ms", "600000"}}, lateReply); });
  for (int i = 0;; ++i) {
    auto prints = h.Prints();
    if (std::count(prints.begin(), prints.end(), "calling StubbornMod.Action") == 2) break;
    ASSERT_LT(i, 2000) << "the second call never reached the module";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  auto began = std::chrono::steady_clock::now();
  p->Stop();
  auto took = std::chrono::steady_clock::now() - began;
  late.join();
  EXPECT_GE(took, std::chrono::milliseconds(2000));
  EXPECT_EQ(lateError, "connection is shut down");
  ASSERT_EQ(h.Errors().size(), 1u);
  EXPECT_EQ(h.Errors()[0], "module " + exe + " did not exit within 2 s of the stop request; killed");
  EXPECT_EQ(Children(), "");
}

// With no call waiting nothing can be cut short: even a module that would
// ignore an Exit ends at once, without an error, and is reaped.
TEST(Plugin, IdleModuleIsEndedWithoutWaitingForIt) {
  std::string exe = ModuleProgram("IdleStubbornMod", "ignore-exit");
  CaptureHandler h;
  auto p = Started("tcp", exe, &h);
  std::string reply;
  ASSERT_EQ(p->Call("IdleStubbornMod.Action", {{"k", "v"}}, reply), "");
  p->Stop();
  EXPECT_EQ(h.Errors(), std::vector<std::string>{});
  EXPECT_EQ(Children(), "");
}

// A call in flight when the host stops the module still gets its whole
// answer: the module finishes it before it obeys the Exit.
TEST(Plugin, StopWaitsForTheAnswerOfACallInFlight) {
  std::string exe = ModuleProgram("FinishMod", "slow");
  CaptureHandler h;
  auto p = Started("tcp", exe, &h);
  std::string reply, error;
  ASSERT_EQ(p->Call("FinishMod.Action", {{"delay_ms", "0"}}, reply), "");  // connected
  std::atomic<bool> calling{false};
  std::thread call([&] {
    calling = true;
    error = p->Call("FinishMod.Action", {{"delay_ms", "700"}}, reply);
  });
  while (!calling) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  p->Stop();
  call.join();
  EXPECT_EQ(error, "");
  EXPECT_EQ(reply, Echo({{"delay_ms", "700"}}));
  EXPECT_EQ(h.Errors(), std::vector<std::string>{});
  EXPECT_EQ(Children(), "");
}

// Every call of a module leaves nothing of its connection behind once the
// module has ended: no TIME_WAIT entry on either end. Modules listen on the
// first free port from 1024 up, so such entries piled up by the tens of
// thousands on the same few ports under steady calls, and every new
// module's bind had to walk them all. Both ways a module ends are covered:
// killed when no call waits, and ending itself after the call in flight.
TEST(Plugin, AnEndedModuleLeavesNoTimeWaitOnItsConnection) {
  std::string exe = ModuleProgram("QuietMod", "slow");
  for (bool callInFlight : {false, true}) {
    CaptureHandler h;
    const std::vector<TcpRow> before = OwnConnections();
    auto p = Started("tcp", exe, &h);
    std::string reply, error;
    ASSERT_EQ(p->Call("QuietMod.Action", {{"delay_ms", "0"}}, reply), "");
    std::vector<TcpRow> opened;
    for (const TcpRow& row : OwnConnections()) {
      bool old = std::any_of(before.begin(), before.end(), [&](const TcpRow& b) { return b.inode == row.inode; });
      if (!old) opened.push_back(row);
    }
    ASSERT_EQ(opened.size(), 1u) << "the connection to the module";
    std::thread call;
    if (callInFlight) {
      std::atomic<bool> calling{false};
      call = std::thread([&] {
        calling = true;
        error = p->Call("QuietMod.Action", {{"delay_ms", "300"}}, reply);
      });
      while (!calling) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    p->Stop();
    if (call.joinable()) call.join();
    EXPECT_EQ(error, "") << callInFlight;
    EXPECT_EQ(h.Errors(), std::vector<std::string>{}) << callInFlight;
    const TcpRow& conn = opened.front();
    for (const TcpRow& row : TcpTable()) {
      const bool same = (row.local == conn.local && row.remote == conn.remote) ||
                        (row.local == conn.remote && row.remote == conn.local);
      EXPECT_FALSE(same) << "left in state " << row.state << " at " << row.local << " to " << row.remote
                         << (callInFlight ? " after a call in flight" : " after an idle stop");
    }
  }
}

TEST(Plugin, LongOutputLinesAreCutAndDrained) {
  std::string exe = ModuleProgram("ChattyMod", "big-lines");
  CaptureHandler h;
  auto p = Started("unix", exe, &h);
  std::string reply;
  EXPECT_EQ(p->Call("ChattyMod.Action", {{"k", "v"}}, reply), "");
  p->Stop();
  size_t cut = 0;
  for (const auto& line : h.Prints()) {
    if (line == std::string(65536, 'x')) ++cut;
  }
  EXPECT_EQ(cut, 2u);  // one per stream
}

TEST(Plugin, FiftyConcurrentPluginsLeaveNothingBehind) {
  std::string exe = ModuleProgram("ManyMod", "answer");
  {  // a first run opens whatever the process keeps open for good
    auto p = Started("tcp", exe);
    std::string reply;
    p->Call("ManyMod.Action", {}, reply);
    p->Stop();
  }
  std::set<std::string> before = OpenDescriptors();
  std::vector<std::thread> threads;
  std::vector<std::string> errors(50), replies(50);
  for (int i = 0; i < 50; ++i) {
    threads.emplace_back([&, i] {
      auto p = Started(i % 2 ? "tcp" : "unix", exe);
      errors[i] = p->Call("ManyMod.Action", {{"n", std::to_string(i)}}, replies[i]);
      p->Stop();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(errors[i], "") << i;
    EXPECT_EQ(replies[i], Echo({{"n", std::to_string(i)}})) << i;
  }
  EXPECT_EQ(Children(), "");
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace tevra
