#include "baselib/zd/ini_file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/support/test_env.h"

namespace baselib::zd {
namespace {

struct DialectCase {
  const char* name;
  std::string text;
  const char* section;
  const char* key;
  const char* want;  // nullptr: the key must be absent
};

TEST(IniFile, Dialect) {
  const std::string longValue(250, 'a');
  const DialectCase cases[] = {
      {"plain", "[listen]\nport = 8080\n", "listen", "port", "8080"},
      {"blanks trimmed", "[listen]\n  enKey   =   abc  \n", "listen", "enKey", "abc"},
      {"case of keys kept", "[listen]\nConsolePath = admin\n", "listen", "ConsolePath", "admin"},
      {"case-sensitive lookup", "[listen]\nConsolePath = admin\n", "listen", "consolepath", nullptr},
      {"indented line is its own key", "[listen]\na = 1\n  b = 2\n", "listen", "a", "1"},
      {"indented key read", "[listen]\na = 1\n  b = 2\n", "listen", "b", "2"},
      {"indented section header", "[listen]\na = 1\n  [mysql]\ndbhost = h\n", "mysql", "dbhost", "h"},
      {"hash comment", "[listen]\n# x = 1\nx = 2\n", "listen", "x", "2"},
      {"semicolon comment", "[listen]\n; x = 1\n", "listen", "x", nullptr},
      {"inline comment", "[listen]\nx = v ; note\n", "listen", "x", "v"},
      {"semicolon inside a value", "[listen]\nx = a;b\n", "listen", "x", "a;b"},
      {"later line wins", "[listen]\nx = 1\nx = 2\n", "listen", "x", "2"},
      {"CRLF", "[listen]\r\nx = 1\r\ny = 2\r\n", "listen", "y", "2"},
      {"byte-order mark", "\xEF\xBB\xBF[listen]\nx = 1\n", "listen", "x", "1"},
      {"no final line break", "[listen]\nx = 1", "listen", "x", "1"},
      {"over-long line skipped whole", "[listen]\nx = " + longValue + "\ny = 2\n", "listen", "x", nullptr},
      {"line after an over-long one", "[listen]\nx = " + longValue + "=z\ny = 2\n", "listen", "y", "2"},
      {"empty value", "[listen]\nx =\n", "listen", "x", ""},
  };
  for (const auto& c : cases) {
    IniFile ini;
    ini.Parse(c.text);
    if (c.want) {
      EXPECT_TRUE(ini.Has(c.section, c.key)) << c.name;
      EXPECT_EQ(ini.Get(c.section, c.key), c.want) << c.name;
    } else {
      EXPECT_FALSE(ini.Has(c.section, c.key)) << c.name;
    }
  }
}

TEST(IniFile, ReportsBadAndOverLongLinesButKeepsTheRest) {
  IniFile ini;
  std::string err = ini.Parse("[listen]\nx = " + std::string(250, 'b') + "\nnot a pair\ny = 2\n", "app.conf");
  EXPECT_NE(err.find("line 2 is longer than"), std::string::npos) << err;
  EXPECT_NE(err.find("error on line 3"), std::string::npos) << err;
  EXPECT_EQ(ini.Get("listen", "y"), "2");
  // The longest line that still fits is read whole.
  std::string fits = "x = " + std::string(194, 'c');
  ASSERT_EQ(fits.size(), 198u);
  EXPECT_EQ(ini.Parse("[listen]\n" + fits + "\n"), "");
  EXPECT_EQ(ini.Get("listen", "x"), std::string(194, 'c'));
}

TEST(IniFile, SectionsAndKeysInFileOrder) {
  IniFile ini;
  ASSERT_EQ(ini.Parse("[b]\nz = 1\na = 2\n[a]\nk = 0\n[b]\nm = 3\n"), "");
  ASSERT_NE(ini.GetSection("b"), nullptr);
  std::vector<std::string> keys;
  for (const auto& [k, v] : *ini.GetSection("b")) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m"}));
  EXPECT_TRUE(ini.HasSection("a"));
  EXPECT_FALSE(ini.HasSection("c"));
}

TEST(LoadAppConf, MissingFileSectionAndKey) {
  zdtest::WriteAppConf("enKey = k1\nport = 81");
  EXPECT_EQ(AppConfPath(), zdtest::WorkDir() + "/conf/app.conf");
  EXPECT_EQ(LoadAppConf("listen", "enKey"), "k1");
  EXPECT_EQ(LoadAppConf("listen", "nokey"), "");
  EXPECT_EQ(LoadAppConf("nosection", "enKey"), "");
  // A change is seen by the next call.
  zdtest::WriteAppConf("enKey = k2");
  EXPECT_EQ(LoadAppConf("listen", "enKey"), "k2");
  std::filesystem::remove("conf/app.conf");
  EXPECT_EQ(LoadAppConf("listen", "enKey"), "");
  IniFile ini;
  EXPECT_NE(ini.Load("conf/app.conf"), "");
  EXPECT_FALSE(ini.Opened());
  zdtest::WriteAppConf();
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

// How the console, an editor or an installer may change the file: each
// change is seen by the very next call, however soon it follows the last
// read, and a file left alone is not read again.
TEST(AppConf, EveryChangeSeenAtOnceAndReadOncePerChange) {
  const std::string path = "conf/app.conf";
  WriteFile(path, "[listen]\nenKey = aaaa\n");
  EXPECT_EQ(LoadAppConf("listen", "enKey"), "aaaa");
  WriteFile(path, "[listen]\nenKey = bbbb\n");  // in place, same size, same clock tick
  EXPECT_EQ(LoadAppConf("listen", "enKey"), "bbbb");
  WriteFile(path + ".new", "[listen]\nenKey = cccc\n");
  std::filesystem::rename(path + ".new", path);  // replaced by a rename over it
  EXPECT_EQ(LoadAppConf("listen", "enKey"), "cccc");
  ASSERT_EQ(::truncate(path.c_str(), 0), 0);
  EXPECT_EQ(LoadAppConf("listen", "enKey"), "");
  WriteFile(path, "[listen]\nenKey = dddd\n");
  EXPECT_EQ(LoadAppConf("listen", "enKey"), "dddd");
  std::filesystem::remove(path);
  EXPECT_EQ(LoadAppConf("listen", "enKey"), "");
  WriteFile(path, "[listen]\nenKey = eeee\n");
  EXPECT_EQ(LoadAppConf("listen", "enKey"), "eeee");

  // Once the file has been quiet past the clock's tick, asking again reads
  // nothing; the next change (a chmod and back counts) is read once.
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  EXPECT_EQ(LoadAppConf("listen", "enKey"), "eeee");
  unsigned long reads = AppConfReads();
  for (int i = 0; i < 100; ++i) EXPECT_EQ(LoadAppConf("listen", "enKey"), "eeee");
  EXPECT_EQ(AppConfReads(), reads);
  WriteFile(path, "[listen]\nenKey = ffff\n");
  EXPECT_EQ(LoadAppConf("listen", "enKey"), "ffff");
  EXPECT_EQ(AppConf()->Get("listen", "enKey"), "ffff");
  EXPECT_GT(AppConfReads(), reads);
  zdtest::WriteAppConf();
}

// Readers on many threads while the file is replaced again and again: each
// sees whole files only, never an older one after a newer one, and the last.
TEST(AppConf, ConcurrentReadersDuringReplacement) {
  const std::string path = "conf/app.conf";
  WriteFile(path, "[listen]\nenKey = 0\n");
  constexpr int kWrites = 300;
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  std::vector<std::string> faults(20);
  for (int t = 0; t < 20; ++t) {
    readers.emplace_back([&, t] {
      int last = 0;
      while (!done) {
        std::string v = LoadAppConf("listen", "enKey");
        if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) {
          faults[t] = "read \"" + v + "\"";
          return;
        }
        int n = std::stoi(v);
        if (n < last) {
          faults[t] = "read " + v + " after " + std::to_string(last);
          return;
        }
        last = n;
      }
    });
  }
  for (int i = 1; i <= kWrites; ++i) {
    WriteFile(path + ".new", "[listen]\nenKey = " + std::to_string(i) + "\n# " + std::string(i % 7, 'x') + "\n");
    std::filesystem::rename(path + ".new", path);
  }
  done = true;
  for (auto& r : readers) r.join();
  for (const auto& f : faults) EXPECT_EQ(f, "");
  EXPECT_EQ(LoadAppConf("listen", "enKey"), std::to_string(kWrites));
  zdtest::WriteAppConf();
}

}  // namespace
}  // namespace baselib::zd
