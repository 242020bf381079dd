// Start-up values, the start-up steps, the command line and the program's
// exit when its listener fails.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <boost/asio.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "baselib/common/log.h"
#include "baselib/mysql/mysql.h"
#include "tests/support/test_env.h"
#include "zdbilling/startup.h"
#include "zdbilling/schema_upgrade_hook.h"

namespace zdbilling {
namespace {

namespace fs = std::filesystem;

// Tests start-up at three levels: the functions that normalise and parse single values, Init run
// in this process on a written app.conf, and the built program run as a child in a folder of its
// own. The Init tests read the result from GetStartupValues, the captured log, standard output or
// the database. The log lines collect in a global list that the StartupInit fixture clears before
// each test. The program tests go through RunProgram, because there the exit status is part of
// what is checked.
TEST(StartupValues, Normalisation) {
  struct Case {
    const char* in;
    const char* want;
  } hosts[] = {
      {"http://Shop.Example.COM", "shop.example.com"},
      {"https://shop.example.com", "shop.example.com"},
      {"HTTP://Shop.com", "http://shop.com"},
      {"http://a.com/http://", "a.com/"},
      {"", kDefaultMainHost},
      {"Plain.Host", "plain.host"},
  };
  for (const auto& c : hosts) EXPECT_EQ(NormaliseMainHost(c.in), c.want) << c.in;
  EXPECT_EQ(NormalisePort("8080"), "8080");
  // A port with anything but digits is replaced by the default 80 as a whole. The leading digits
  // are not kept: "8x" in the Init test below also gives 80, not 8.
  EXPECT_EQ(NormalisePort("80a"), "80");
  EXPECT_EQ(NormalisePort(""), "80");
  EXPECT_EQ(NormalisePort("-1"), "80");
  EXPECT_EQ(NormaliseSecondHost(" WWW.Example .Net "), "www.example.net");
  EXPECT_EQ(NormaliseConsolePath(""), "rConsole");
  EXPECT_EQ(NormaliseConsolePath("Admin"), "Admin");
}

// Global because the log sink is a plain function pointer, which cannot carry a list of its own.
std::vector<std::string> g_logged;
void Capture(std::string_view line) { g_logged.emplace_back(line); }

bool Logged(const std::string& part) {
  for (const auto& l : g_logged) {
    if (l.find(part) != std::string::npos) return true;
  }
  return false;
}

class StartupInit : public ::testing::Test {
 protected:
  void SetUp() override {
    g_logged.clear();
    baselib::common::SetLogSink(&Capture);
  }
  // The sink, the upgrade hook and app.conf outlive a test, so they are reset here. One test
  // deletes app.conf, and another installs a hook that refers to its own local counter.
  void TearDown() override {
    baselib::common::SetLogSink(nullptr);
    SetSchemaUpgrade(nullptr);
    zdtest::WriteAppConf();
  }
};

TEST_F(StartupInit, ReadsAndNormalisesListenValues) {
  zdtest::InitDatabase();
  zdtest::WriteAppConf(
      "domain = https://Shop.Example.com\nport = 8x\ndomain2 = WWW.Two .com\nredirectdomain = Old.Example.com\n"
      "redirectdomain2 = OLD.two.com\nssl = 1\n");
  Init();
  const StartupValues& v = GetStartupValues();
  EXPECT_EQ(v.mainHost, "shop.example.com");
  EXPECT_EQ(v.port, "80");
  EXPECT_EQ(v.secondHost, "www.two.com");
  // The first redirect host keeps its capitals, while the second one is lowered like the second
  // host.
  EXPECT_EQ(v.redirectHost, "Old.Example.com");
  EXPECT_EQ(v.secondRedirectHost, "old.two.com");
  EXPECT_EQ(v.consolePath, "rConsole");
  EXPECT_EQ(GetSslFlag(), "1");
}

TEST_F(StartupInit, MissingKeysEndStartUpEarly) {
  zdtest::WriteAppConf("port = 81\n");
  Init();
  EXPECT_TRUE(Logged("Get listen domain "));
  EXPECT_EQ(GetStartupValues().mainHost, "");
  // Port 81 was given, but start-up ends at the missing domain, before the port is taken over.
  EXPECT_EQ(GetStartupValues().port, "");

  // Emptied so that the port message can only come from the second Init.
  g_logged.clear();
  zdtest::WriteAppConf("domain = a.com\n");
  Init();
  EXPECT_TRUE(Logged("Get listen port "));
  EXPECT_EQ(GetStartupValues().mainHost, "a.com");
  EXPECT_EQ(GetStartupValues().port, "");
}

TEST_F(StartupInit, MissingFileStillRestoresTheLogoAndTriesTheDatabase) {
  const std::string logo = zdtest::WorkDir() + "/" + kLogoPath;
  const std::string spare = zdtest::WorkDir() + "/" + kLogoSparePath;
  fs::create_directories(fs::path(logo).parent_path());
  // The temporary stream is closed at the end of this statement, so the spare is complete on disk
  // before Init looks for it.
  std::ofstream(spare) << "PNG";
  fs::remove(zdtest::WorkDir() + "/conf/app.conf");
  // The failed connection is reported on standard output and not looked for in the log, so it has
  // to be captured separately.
  testing::internal::CaptureStdout();
  Init();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(Logged("Load app.conf Error: "));
  EXPECT_TRUE(out.starts_with("数据库连接失败：")) << out;
  EXPECT_TRUE(fs::exists(logo));
  EXPECT_EQ(GetStartupValues().mainHost, "");
  fs::remove(logo);
  fs::remove(spare);
}

TEST_F(StartupInit, AFailedMigrationIsRecordedOnce) {
  zdtest::InitDatabase();
  ASSERT_EQ(zdtest::AdminExec("DROP TABLE IF EXISTS logs; CREATE TABLE logs (id INT AUTO_INCREMENT PRIMARY KEY, "
                              "`type` INT NOT NULL DEFAULT 0, remark TEXT NOT NULL, status INT NOT NULL DEFAULT 0, "
                              "`time` VARCHAR(20) NOT NULL DEFAULT '')"),
            "");
  zdtest::WriteAppConf("domain = a.com\nport = 81\n");
  int calls = 0;
  SetSchemaUpgrade([&] {
    ++calls;
    return std::string("Table 'x' has \"bad\" `column`");
  });
  Init();
  EXPECT_EQ(calls, 1);
  auto rows = baselib::mysql::ExecuteSqlRs("SELECT `type`, remark, status, `time` FROM logs");
  ASSERT_EQ(rows.error, "");
  ASSERT_EQ(rows.rows.size(), 1u);
  EXPECT_EQ(rows.rows[0]["type"], "-1");
  EXPECT_EQ(rows.rows[0]["status"], "-1");
  // Single quotes, double quotes and backticks are dropped from the error text before it is
  // stored.
  EXPECT_EQ(rows.rows[0]["remark"], "数据库结构升级发生错误：Table x has bad column");
  EXPECT_FALSE(rows.rows[0]["time"].empty());

  // When the row cannot be written, the message goes to standard output.
  ASSERT_EQ(zdtest::AdminExec("DROP TABLE logs"), "");
  testing::internal::CaptureStdout();
  Init();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "数据库结构升级发生错误：Table x has bad column\n");
}

// The answer is false only when the system reports that nothing is there. A path that leads
// through a plain file fails with a different error and therefore counts as existing.
TEST(CheckFileIsExist, OnlyNothingThereIsFalse) {
  EXPECT_TRUE(checkFileIsExist(zdtest::WorkDir()));
  EXPECT_FALSE(checkFileIsExist(zdtest::WorkDir() + "/nothing-here"));
  // Not a directory on the way: the check fails for another reason.
  std::ofstream(zdtest::WorkDir() + "/plainfile") << "x";
  EXPECT_TRUE(checkFileIsExist(zdtest::WorkDir() + "/plainfile/below"));
}

struct ProgramRun {
  // The raw status from pclose, to be read with WIFEXITED and WEXITSTATUS; it is not the exit code
  // itself.
  int status;
  std::string out;
  std::string err;
};

// Runs the program inside dir, so that it finds the conf folder written there. With exec the
// program replaces the shell, and the status is its own. popen delivers only standard output, so
// the errors go through a file. The reading ends when the program closes its output: a run that
// really starts to serve would block the test.
ProgramRun RunProgram(const std::string& dir, const std::string& args) {
  std::string program = zdtest::BinaryDir() + "/zdbilling/zdbilling";
  std::string errFile = dir + "/stderr.txt";
  std::string cmd = "cd '" + dir + "' && exec '" + program + "' " + args + " 2>'" + errFile + "'";
  ProgramRun run;
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) run.out.append(buf, n);
  // pclose waits for the program to end, so the error file is complete when it is read next.
  run.status = pclose(p);
  std::ifstream in(errFile);
  std::stringstream ss;
  ss << in.rdbuf();
  run.err = ss.str();
  return run;
}

TEST(StartupValues, ListenPortNumbers) {
  struct Case {
    const char* port;
    unsigned short want;  // when accepted
    bool accepted;
  } cases[] = {
      {"8080", 8080, true},     {"80", 80, true},       {"65535", 65535, true}, {"0", 0, true},
      {"0008080", 8080, true},  {"65536", 0, false},    {"70000", 0, false},    {"4294967376", 0, false},
      {"99999999999999999999", 0, false},               {"123456789012345678901234567890", 0, false},
  };
  for (const auto& c : cases) {
    // Starts at 1, a value no case expects, so the accepted "0" passes only if the parser really
    // wrote its result.
    unsigned short got = 1;
    std::string err = ParseListenPort(c.port, &got);
    EXPECT_EQ(err.empty(), c.accepted) << c.port << ": " << err;
    if (c.accepted) {
      EXPECT_EQ(got, c.want) << c.port;
    } else {
      // 4294967376 is 2^32 + 80 and would become port 80 if cut to 32 bits; it has to be refused,
      // as do the numbers too long for 64 bits.
      EXPECT_NE(err.find("from 0 to 65535"), std::string::npos) << err;
    }
  }
}

TEST(Program, RefusesAPortThatIsNoTcpPort) {
  // Neither wrapped to another port nor a crash: a clear error and status 1.
  for (const char* port : {"65616", "4294967376", "99999999999999999999"}) {
    std::string dir = zdtest::WorkDir() + "/bad-port-" + port;
    fs::create_directories(dir + "/conf");
    std::ofstream(dir + "/conf/app.conf") << "[listen]\ndomain = a.com\nport = " << port << "\n";
    ProgramRun run = RunProgram(dir, "");
    // False if a signal ended the program, which is how a crash would show. 65616 is 65536 + 80,
    // so a wrapped value would have tried port 80.
    EXPECT_TRUE(WIFEXITED(run.status)) << port;
    EXPECT_EQ(WEXITSTATUS(run.status), 1) << port;
    EXPECT_NE(run.err.find(std::string("[listen] port ") + port + " is not a TCP port"), std::string::npos) << run.err;
    // The refusal has to come before any attempt to listen, whose failure would leave this text,
    // as the last test shows.
    EXPECT_EQ(run.err.find("listen tcp"), std::string::npos) << run.err;
  }
}

TEST(CommandLine, OneArgumentPrintsAndTouchesNothing) {
  // A folder without conf/app.conf: nothing may complain about it.
  std::string dir = zdtest::WorkDir() + "/empty-dir";
  fs::create_directories(dir);
  ProgramRun local = RunProgram(dir, "localip");
  EXPECT_EQ(WEXITSTATUS(local.status), 0);
  EXPECT_TRUE(local.out.starts_with("Commond: localip\nIP: ")) << local.out;
  // Two line ends mean the word and the address, with no start-up output in between.
  EXPECT_EQ(std::count(local.out.begin(), local.out.end(), '\n'), 2);
  EXPECT_EQ(local.err, "");

  ProgramRun other = RunProgram(dir, "version");
  EXPECT_EQ(WEXITSTATUS(other.status), 0);
  EXPECT_EQ(other.out, "Commond: version\n");
  EXPECT_EQ(other.err, "");

  std::ostringstream out;
  RunCommandLine("x y", out);
  EXPECT_EQ(out.str(), "Commond: x y\n");
}

TEST(Program, EndsWithStatusOneWhenItCannotListen) {
  boost::asio::io_context ioc;
  // Port 0 lets the system choose a free port, and the acceptor listens on it from here on. It
  // must live until the program has ended, or the port would be free again.
  boost::asio::ip::tcp::acceptor taken(ioc, {boost::asio::ip::make_address("0.0.0.0"), 0});
  std::string dir = zdtest::WorkDir() + "/busy-port";
  fs::create_directories(dir + "/conf");
  std::ofstream(dir + "/conf/app.conf") << "[listen]\ndomain = a.com\nport = " << taken.local_endpoint().port() << "\n";
  ProgramRun run = RunProgram(dir, "");
  EXPECT_EQ(WEXITSTATUS(run.status), 1);
  // The start-up line is written even though listening then fails, so both texts are expected in
  // the error output.
  EXPECT_NE(run.err.find("Listen Zerdak Billing && DataTime 20"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("listen tcp 0.0.0.0:"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace zdbilling
