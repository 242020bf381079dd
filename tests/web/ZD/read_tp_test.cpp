#include "web/ZD/read_tp.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "baselib/mysql/mysql.h"
#include "tests/support/test_env.h"
#include "web/ZD/value_cache.h"

namespace ZD {
namespace {

namespace fs = std::filesystem;
using baselib::mysql::ExecuteSql;

using zdtest::WriteFile;

// A small console theme and client theme below the working directory.
class ReadTpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zdtest::InitDatabase();
    ASSERT_EQ(zdtest::EmptySysconfigTable(), "");
    fs::remove_all("fx");
    WriteFile("fx/back/zerdak.html",
              "<!--s#main-->M {$zerdak_themePath} {$color} {$zerdak_content}<!--e#main-->"
              "<!--s#open-->never closed<!--e#other-->");
    WriteFile("fx/back/admin_users.html",
              "<!--s#user-->U<!--s#inner-->I<!--e#inner-->U<!--e#user-->"
              "<!--s#twice-->first<!--e#twice--><!--s#twice-->second<!--e#twice-->");
    WriteFile("fx/client/client.html", "<!--s#main-->C {$zerdak_themePath} {$color}<!--e#main-->");
    WriteFile("fx/client/zerdak_c.html", "<!--s#main-->ZC<!--e#main--><!--s#usermain-->UM<!--e#usermain-->");
    fs::create_directories("fx/client/folder.html");
    SetTpPath("/fx/back", "fx/client/", "1", "900");
    ASSERT_EQ(ExecuteSql("INSERT INTO sysconfig (id, type, config) VALUES (900, 11, ?)",
                         {R"({"color":"red&amp;blue","x":"{$color}"})"}),
              "");
    ClearIsCacheValue("");
  }

  static void SetTpPath(const std::string& back, const std::string& client, const std::string& cache,
                        const std::string& themeId) {
    std::string value = R"({"backend":")" + back + R"(","backend_c":")" + client + R"(","backend_cache":")" + cache +
                        R"(","backend_theme_id":")" + themeId + R"("})";
    ASSERT_EQ(ExecuteSql("DELETE FROM sysconfig WHERE type = 0 AND ename = 'tp_path'"), "");
    ASSERT_EQ(ExecuteSql("INSERT INTO sysconfig (ename, value, type) VALUES ('tp_path', ?, 0)", {value}), "");
    ClearIsCacheValue("");
  }
};

TEST_F(ReadTpTest, SectionsOfBothThemes) {
  struct Case {
    std::string tp, part, want;
  } cases[] = {
      // console files: "zerdak" and names beginning with "admin"; the leading
      // "/" of the setting is dropped and a trailing one added
      {"zerdak", "main", "M fx/back/ red&blue {$zerdak_content}"},
      {"admin_users", "user", "U<!--s#inner-->I<!--e#inner-->U"},
      {"admin_users", "inner", "I"},
      {"admin_users", "twice", "first"},
      // every other name is the client-area theme's
      {"client", "main", "C fx/client/ red&blue"},
      {"zerdak_c", "main", "ZC"},
      {"zerdak_c", "usermain", "UM"},
      {"client", "usermain", "C fx/client/ red&blue"},  // falls back to main
      {"zerdak", "open", kTemplateEndTagNotFound},
      {"zerdak", "nosuch", kTemplateStartTagNotFound},
      {"admin_users", "usermain", kTemplateStartTagNotFound},  // the fallback section must exist too
      {"admin_missing", "main", kTemplateNotFound},
      {"client_missing", "main", kTemplateNotFound},
      {"../back/zerdak", "main", kTemplateNotFound},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadTP(c.tp, c.part), c.want) << c.tp << "/" << c.part;
  EXPECT_TRUE(ReadTP("folder", "main").starts_with(kTemplateReadError));
  EXPECT_EQ(ThemeDirectoryFor("admin"), "fx/back/");
  EXPECT_EQ(ThemeDirectoryFor("user"), "fx/client/");
}

TEST_F(ReadTpTest, CacheRules) {
  EXPECT_EQ(ReadTP("client", "usermain"), "C fx/client/ red&blue");
  EXPECT_EQ(Cache0("is_tp_backend_client_usermain"), "C fx/client/ red&blue");  // key as asked for
  EXPECT_EQ(Cache0("is_tp_backend_theme_config"), R"({"color":"red&amp;blue","x":"{$color}"})");
  EXPECT_EQ(ReadTP("client", "main"), "C fx/client/ red&blue");

  // backend_cache "1": the cached section is served, the file is not read
  WriteFile("fx/client/client.html", "<!--s#main-->changed<!--e#main-->");
  EXPECT_EQ(ReadTP("client", "main"), "C fx/client/ red&blue");

  // error texts are never cached: the next call reads the file again
  EXPECT_EQ(ReadTP("admin_new", "x"), kTemplateNotFound);
  EXPECT_EQ(Cache0("is_tp_backend_admin_new_x"), "");
  WriteFile("fx/back/admin_new.html", "<!--s#x-->new<!--e#x-->");
  EXPECT_EQ(ReadTP("admin_new", "x"), "new");

  // backend_cache off: every call reads the file, and the result is still stored
  SetTpPath("fx/back/", "fx/client", "0", "900");
  EXPECT_EQ(ReadTP("client", "main"), "changed");
  WriteFile("fx/client/client.html", "<!--s#main-->again<!--e#main-->");
  EXPECT_EQ(ReadTP("client", "main"), "again");
  EXPECT_EQ(Cache0("is_tp_backend_client_main"), "again");

  // clearing the group drops the sections and the theme's variables
  ClearIsCacheValue("tp_backend");
  EXPECT_EQ(Cache0("is_tp_backend_client_main"), "");
  EXPECT_EQ(Cache0("is_tp_backend_theme_config"), "");
}

TEST_F(ReadTpTest, ThemeVariables) {
  // no theme id: nothing is filled and no row is read
  SetTpPath("fx/back", "fx/client", "1", "");
  EXPECT_EQ(ReadTP("client", "main"), "C fx/client/ {$color}");
  EXPECT_EQ(Cache0("is_tp_backend_theme_config"), "");

  // an id that is not a number is not looked up
  SetTpPath("fx/back", "fx/client", "1", "9 OR 1=1");
  EXPECT_EQ(ReadTP("client", "main"), "C fx/client/ {$color}");

  // a config that is not an object of strings fills nothing
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET config = '{\"color\":3}' WHERE id = 900"), "");
  SetTpPath("fx/back", "fx/client", "1", "900");
  EXPECT_EQ(ReadTP("client", "main"), "C fx/client/ {$color}");
}

}  // namespace
}  // namespace ZD
