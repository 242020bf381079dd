// The module half as the host meets it: announcement lines, the token
// check, the RPC stream and Exit, spoken by hand over a raw connection.
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

#include "tests/support/test_env.h"
#include "tevra/child_process.h"
#include "tevra/dial.h"
#include "tevra/frame.h"
#include "tevra/header_block.h"
#include "tevra/meta_line.h"
#include "tevra/randstr.h"
#include "baselib/common/write_all.h"
#include "tevra/stream_reader.h"

namespace tevra {
namespace {

using baselib::common::WriteAll;

namespace fs = std::filesystem;

// The test module under the name RawMod, started with args; its lines are
// collected as they come.
class RunningModule {
 public:
  explicit RunningModule(const std::vector<std::string>& args) {
    fs::path dir = fs::path(zdtest::WorkDir()) / "raw";
    fs::create_directories(dir);
    std::string exe = (dir / "RawMod").string();
    if (!fs::exists(exe)) fs::create_symlink(TEVRA_TEST_MODULE, exe);
    std::string error;
    child_ = ChildProcess::Spawn(exe, args, error);
    EXPECT_TRUE(child_) << error;
    if (!child_) return;
    reader_ = std::thread([this] {
      std::string report = child_->WaitAndDrain([this](std::string line) {
        std::lock_guard<std::mutex> lock(mu_);
        lines_.push_back(std::move(line));
        cv_.notify_all();
      });
      std::lock_guard<std::mutex> lock(mu_);
      report_ = report;
      ended_ = true;
      cv_.notify_all();
    });
  }
  ~RunningModule() {
    if (child_) child_->Kill();
    if (reader_.joinable()) reader_.join();
  }

  // The value of the first line "<prefix>: <key>: ..." (waits for it).
  std::string Value(const std::string& prefix, const std::string& key) {
    std::unique_lock<std::mutex> lock(mu_);
    std::string found;
    cv_.wait_for(lock, std::chrono::seconds(20), [&] {
      for (const auto& l : lines_) {
        auto m = ParseMetaLine(l, prefix);
        if (m && m->key == key) {
          found = m->value;
          return true;
        }
      }
      return ended_;
    });
    return found;
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  std::string WaitEnd() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(20), [&] { return ended_; });
    return ended_ ? report_ : "still running";
  }

 private:
  std::shared_ptr<ChildProcess> child_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::string report_;
  bool ended_ = false;
};

int Connect(const std::string& ready) {
  auto r = ParseReadyValue(ready);
  EXPECT_TRUE(r.has_value()) << ready;
  if (!r) return -1;
  std::string error;
  int fd = Dial(r->proto, r->addr, std::chrono::seconds(5), error);
  EXPECT_GE(fd, 0) << error;
  return fd;
}

std::string Request(const std::string& method, uint64_t seq, Value v) { return EncodeFrame({method, seq, "", v}); }

// Everything the module sends until it closes the connection.
std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(ModuleServer, AnnouncesThenAdmitsOnlyItsToken) {
  RunningModule m({"-tevra:prefix=tevraTESTS", "-tevra:proto=tcp"});
  EXPECT_EQ(m.Value("tevraTESTS", "objects"), "TevraRpc, RawMod");
  std::string token = m.Value("tevraTESTS", "auth-token");
  ASSERT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of(kTokenAlphabet), std::string::npos);
  std::string ready = m.Value("tevraTESTS", "ready");
  EXPECT_EQ(ready.rfind("proto=tcp addr=127.0.0.1:", 0), 0u) << ready;
  std::vector<std::string> lines = m.Lines();
  ASSERT_GE(lines.size(), 3u);  // objects, token, ready, in this order
  EXPECT_NE(lines[1].find("auth-token"), std::string::npos);

  const std::string refused[] = {"auth-token: " + token + "\n\n", "Auth-Token:" + token + "\n\n",
                                 "Auth-Token: " + token.substr(1) + "\n\n", "Auth-Token: \n\n", "\n\n"};
  for (const std::string& header : refused) {
    int fd = Connect(ready);
    WriteAll(fd, header + Request("RawMod.Action", 0, StringMap{{"a", "b"}}));
    EXPECT_EQ(ReadAll(fd), "") << header;
    ::close(fd);
  }

  // The header block and requests in one packet; an unknown method is
  // answered with an error and the connection stays in service.
  int fd = Connect(ready);
  WriteAll(fd, "X: y\nignored line\n" + HeaderBlockFor(token) + Request("Nope.Action", 0, StringMap{}) +
                   Request("RawMod.Action", 1, StringMap{{"a", "b"}}));
  StreamReader reader(fd);
  std::map<uint64_t, Message> replies;
  for (int i = 0; i < 2; ++i) {
    Message msg;
    std::string error;
    ASSERT_EQ(reader.NextFrame(msg, error), StreamReader::Result::kOk) << error;
    replies[msg.seq] = msg;
  }
  EXPECT_EQ(replies[0].error, "unknown method Nope.Action");
  EXPECT_EQ(replies[1].method, "RawMod.Action");
  EXPECT_EQ(replies[1].error, "");
  EXPECT_EQ(replies[1].value, Value(std::string("0|{\"a\":\"b\"}")));

  // A map argument where Exit wants a number is refused, then Exit(3) ends
  // the module without a reply.
  WriteAll(fd, Request("TevraRpc.Exit", 2, StringMap{}));
  Message msg;
  std::string error;
  ASSERT_EQ(reader.NextFrame(msg, error), StreamReader::Result::kOk);
  EXPECT_EQ(msg.error, "the argument of TevraRpc.Exit must be an integer");
  WriteAll(fd, Request("TevraRpc.Exit", 3, int64_t{3}));
  EXPECT_EQ(reader.NextFrame(msg, error), StreamReader::Result::kEnd);
  ::close(fd);
  EXPECT_EQ(m.WaitEnd(), "exit status 3");
}

TEST(ModuleServer, UnreadableHeaderBlocksGiveAnErrorLine) {
  RunningModule m({"-tevra:prefix=tevraERROR", "-tevra:proto=tcp"});
  std::string ready = m.Value("tevraERROR", "ready");
  // Carriage returns keep the two line feeds apart: the block never ends.
  int fd = Connect(ready);
  WriteAll(fd, "Auth-Token: x\r\n\r\n");
  ::shutdown(fd, SHUT_WR);
  EXPECT_EQ(ReadAll(fd), "");
  ::close(fd);
  EXPECT_EQ(m.Value("tevraERROR", "error"), "EOF");
  // A block beyond 8 KiB is not read further.
  fd = Connect(ready);
  WriteAll(fd, "Filler: " + std::string(9000, 'f'));
  EXPECT_EQ(ReadAll(fd), "");
  ::close(fd);
  for (int i = 0; i < 200; ++i) {
    bool seen = false;
    for (const auto& l : m.Lines()) seen = seen || l == "tevraERROR: error: header block larger than 8192 bytes";
    if (seen) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_LT(i, 199) << "no error line for an over-long header block";
  }
}

TEST(ModuleServer, Defaults) {
  // No options: prefix "tevra", unix, an 8-character socket name in the
  // working directory (inherited from this test).
  RunningModule plain({});
  EXPECT_EQ(plain.Value("tevra", "objects"), "TevraRpc, RawMod");
  std::string ready = plain.Value("tevra", "ready");
  ASSERT_EQ(ready.rfind("proto=unix addr=", 0), 0u) << ready;
  std::string name = ready.substr(16);
  EXPECT_EQ(name.size(), 8u);
  EXPECT_TRUE(fs::is_socket(fs::path(zdtest::WorkDir()) / name));
  fs::remove(fs::path(zdtest::WorkDir()) / name);

  // A unix directory is normalised into the address.
  RunningModule dir({"-tevra:proto=unix", "-tevra:unixdir=" + zdtest::WorkDir() + "//./"});
  ready = dir.Value("tevra", "ready");
  EXPECT_EQ(ready.rfind("proto=unix addr=" + zdtest::WorkDir() + "/", 0), 0u) << ready;
  fs::remove(ready.substr(16));

  // An unknown option ends the program with the usage text and status 2.
  RunningModule bad({"-tevra:nope=1"});
  EXPECT_EQ(bad.WaitEnd(), "exit status 2");
  auto lines = bad.Lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "flag provided but not defined: -tevra:nope");
}

// Values it cannot serve end the program at once with the complaint, the
// usage text and status 2, before it announces or listens on anything.
TEST(ModuleServer, UnservableOptionsEndTheProgram) {
  const std::vector<std::string> cases[] = {
      {"-tevra:prefix=x", "-tevra:proto=bogus"},
      {"-tevra:proto=udp", "-tevra:unixdir=" + zdtest::WorkDir()},
      {"-tevra:prefix=", "-tevra:proto=tcp"},
      {"-tevra:prefix=a\nb", "-tevra:proto=tcp"},
  };
  for (const auto& args : cases) {
    RunningModule m(args);
    EXPECT_EQ(m.WaitEnd(), "exit status 2") << args[0] << " " << args[1];
    auto lines = m.Lines();
    ASSERT_FALSE(lines.empty()) << args[0];
    EXPECT_EQ(lines[0].rfind("invalid value", 0), 0u) << lines[0];
    for (const auto& l : lines) EXPECT_EQ(l.find("ready"), std::string::npos) << l;
  }
}

}  // namespace
}  // namespace tevra
