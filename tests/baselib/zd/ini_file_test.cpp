#include "baselib/zd/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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
  // Read anew on every call.
  zdtest::WriteAppConf("enKey = k2");
  EXPECT_EQ(LoadAppConf("listen", "enKey"), "k2");
  std::filesystem::remove("conf/app.conf");
  EXPECT_EQ(LoadAppConf("listen", "enKey"), "");
  IniFile ini;
  EXPECT_NE(ini.Load("conf/app.conf"), "");
  EXPECT_FALSE(ini.Opened());
  zdtest::WriteAppConf();
}

}  // namespace
}  // namespace baselib::zd
