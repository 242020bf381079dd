// The theme pages called as the console dispatcher calls them: activating
// each default theme and a second one, theme folders that would lead out of
// their root, the cache and site switches, the logo upload, and changes that
// did not come as a post.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "baselib/json/json.h"
#include "tests/support/browser.h"
#include "tests/web/rAdmin/form_fixture.h"
#include "web/ZD/settings.h"
#include "web/rAdmin/post_only.h"
#include "web/rAdmin/theme_forms.h"

namespace {

namespace fs = std::filesystem;
using baselib::json::GetValue;
using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;
using radmintest::FormResult;
using radmintest::Pairs;

// Gives frontendthemeForm the parameter list of rAdmin::FormFn, so that the tests can hold either
// page in one table. The second text is dropped because the page function takes no such argument.
std::string Front(const std::string& c, const std::string&, baselib::http::ResponseWriter& w,
                  baselib::http::Request& r) {
  return rAdmin::frontendthemeForm(c, w, r);
}
// The counterpart for the client-area theme page. It must stay a function of its own: Switches
// compares a case's form with Front to know which page it is testing.
std::string Back(const std::string& c, const std::string&, baselib::http::ResponseWriter& w,
                 baselib::http::Request& r) {
  return rAdmin::backendthemeForm(c, w, r);
}

// Reads the row straight from the table, past the settings cache. Comparing it with
// ZD::ReadConfig("tp_path") therefore shows whether the cache followed a change.
std::string TpPath() { return SingleValue("SELECT value FROM sysconfig WHERE type = 0 AND ename = 'tp_path'"); }
// Puts the status of each theme of one type into one text, such as "702:0,7012:1". The order by id
// makes two snapshots comparable as plain strings.
std::string Statuses(int type) {
  return SingleValue("SELECT GROUP_CONCAT(CONCAT(id, ':', status) ORDER BY id) FROM sysconfig WHERE type = ?", {type});
}

// Makes the eight-byte PNG signature followed by filler. A size below 8 is raised to 8, so the
// signature is never cut. The filler is no real image, so an accepted upload shows that the page
// does not need a decodable picture.
std::string Png(size_t size) {
  std::string data("\x89PNG\r\n\x1a\n", 8);
  data.resize(std::max<size_t>(size, data.size()), 'x');
  return data;
}

// Builds the request by hand because the file has to be put into r.files. The declared type stays
// image/png for each upload, so a refusal must come from the file name, the data or the form
// field. Another field name stands for a form that sent its file under the wrong name.
FormResult Upload(const std::string& fileName, const std::string& data, const std::string& field = "file") {
  baselib::http::Request r = radmintest::FormRequest("POST", {{"at", "uploadlogo"}});
  r.files.push_back({field, fileName, "image/png", data});
  baselib::http::ResponseWriter w;
  FormResult result;
  result.page = rAdmin::backendthemeForm("btheme", w, r);
  result.written = w.body();
  return result;
}

class ThemeFormsTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite: the folders, the link and the two extra theme rows are shared
  // by the tests. A test that alters them has to put them back itself or leave them fit for the
  // others.
  static void SetUpTestSuite() {
    radmintest::InstallWithThemes();
    fs::create_directories("templates/frontend/second");
    fs::create_directories("templates/backend_c/second/images");
    fs::create_directories("outside");
    // The target is made absolute because a relative link target is resolved from the folder
    // holding the link, not from the working directory. The link sits inside the front root but
    // leads out of it.
    fs::create_directory_symlink(fs::absolute("outside"), "templates/frontend/linked");
    // Both second themes start inactive. Their ids lie below 7100 so that the clean-up in SetUp,
    // which deletes from 7100 upwards, leaves them in place.
    ASSERT_EQ(ExecuteSql("INSERT INTO sysconfig (id, name, ename, value, remark, type, config, status, sort, subid, main) "
                         "VALUES (7012, 'second front', '0', '{\"path\":\"templates/frontend/second/\"}', '', 12, '{}', 0, 0, 0, 0),"
                         "(7011, 'second client', '0', '{\"path\":\"templates/backend_c/second/\"}', '', 11, '{}', 0, 2, 0, 0)"),
              "");
    // Taken before a test has changed the row, since SetUp writes this text back each time.
    seedTpPath = TpPath();
  }

  // Restores tp_path, the active themes and the theme rows before each test. Other settings, the
  // name of a theme and files on disk are not restored, so a change to those carries over into
  // later tests.
  void SetUp() override {
    ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET value = ? WHERE type = 0 AND ename = 'tp_path'", {seedTpPath}), "");
    // Makes the default client theme 701 and the default front theme 702 the active ones, and
    // switches off the other rows of both types in the same statement.
    ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET status = IF(id IN (701, 702), 1, 0) WHERE type IN (11, 12)"), "");
    // Removes rows a test added, including those left behind when a fatal assertion ended it
    // halfway.
    ASSERT_EQ(ExecuteSql("DELETE FROM sysconfig WHERE id >= 7100 AND type IN (11, 12)"), "");
    // Comes last, after the table is back in its first state, so that the next read of a setting
    // fetches the restored value and not one cached by the previous test.
    ZD::ClearIsCacheValue("");
  }

  // Returns the error text of ExecuteSql, "" on success. The value is built as JSON and dumped, so
  // a path with a zero byte is stored as an escape and survives the trip through SQL.
  static std::string AddTheme(int id, int type, const std::string& path) {
    nlohmann::json value = {{"path", path}};
    return ExecuteSql("INSERT INTO sysconfig (id, name, value, type, config) VALUES (?, 'theme', ?, ?, '{}')",
                      {id, value.dump(), type});
  }

  static inline std::string seedTpPath;
};

TEST_F(ThemeFormsTest, ActivatesEachDefaultThemeAndASecondOne) {
  // One row per page: the theme type, the default theme, and the two members of tp_path that an
  // activation has to rewrite together, the folder and the id.
  struct Area {
    rAdmin::FormFn form;
    const char* word;
    int type;
    const char* defaultId;
    const char* defaultPath;
    const char* dirMember;
    const char* idMember;
    const char* cacheKey;  // an entry of a group the activation must clear
  };
  const Area areas[] = {
      {Front, "ftheme", 12, "702", "templates/frontend/default/", "frontend", "frontend_theme_id", "is_tp_frontend_/"},
      {Back, "btheme", 11, "701", "templates/backend_c/default/", "backend_c", "backend_c_theme_id",
       "is_tp_backend_user_main"},
  };
  for (const Area& a : areas) {
    const std::string second = a.type == 12 ? "7012" : "7011";
    const std::string secondPath = a.type == 12 ? "templates/frontend/second/" : "templates/backend_c/second/";
    // The second theme goes first because SetUp left the default one active; so both passes are
    // real changes, and the last one returns to the default. The first pair spells out its type so
    // that the braces after it can be read as the same type.
    for (const auto& [id, path] : {std::pair<std::string, std::string>{second, secondPath}, {a.defaultId, a.defaultPath}}) {
      // Planted anew in each pass, as the activation before has already cleared it.
      ZD::Add_Cache0(a.cacheKey, "stale");
      // This read fills the cache. Without it, the later check through ReadConfig could pass even
      // if the activation left cached settings alone.
      ASSERT_EQ(ZD::ReadConfig("tp_path"), TpPath());  // cached before the change
      FormResult got = radmintest::Call(a.form, a.word, "POST", {}, {{"at", "active"}, {"id", id}});
      EXPECT_EQ(got.written, "0") << a.word << " " << id;
      EXPECT_EQ(GetValue(TpPath(), a.dirMember), path) << a.word;
      EXPECT_EQ(GetValue(TpPath(), a.idMember), id) << a.word;
      EXPECT_EQ(GetValue(ZD::ReadConfig("tp_path"), a.dirMember), path) << a.word << ": the settings cache kept the old";
      EXPECT_EQ(ZD::Cache0(a.cacheKey), "") << a.word;
      // The theme that was active until this pass and must now be off.
      const std::string other = id == second ? a.defaultId : second;
      EXPECT_EQ(SingleValue("SELECT status FROM sysconfig WHERE id = ?", {id}), "1") << a.word;
      EXPECT_EQ(SingleValue("SELECT status FROM sysconfig WHERE id = ?", {other}), "0") << a.word;
      // Counts over the whole type, so a third theme left active would show up too.
      EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM sysconfig WHERE type = ? AND status = 1", {a.type}), "1");
    }
    // The other members are written back as they were.
    EXPECT_EQ(GetValue(TpPath(), "backend"), "templates/backend/default/");
  }
}

// The escaping is undone in three steps: four backslashes in the source are two in the SQL text,
// one in the stored value, and none once the JSON is parsed. Both spellings must end up in tp_path
// in the plain form, without a leading "/".
TEST_F(ThemeFormsTest, RecordedPathsAsOldPanelsWroteThem) {
  // A front path with every "/" escaped, a client path with a leading "/".
  ASSERT_EQ(ExecuteSql("INSERT INTO sysconfig (id, name, value, type, config) VALUES "
                       "(7101, 't', '{\"path\":\"templates\\\\/frontend\\\\/second\\\\/\"}', 12, '{}'),"
                       "(7102, 't', '{\"path\":\"/templates/backend_c/second/\"}', 11, '{}')"),
            "");
  EXPECT_EQ(radmintest::Call(Front, "ftheme", "POST", {}, {{"at", "active"}, {"id", "7101"}}).written, "0");
  EXPECT_EQ(GetValue(TpPath(), "frontend"), "templates/frontend/second/");
  EXPECT_EQ(radmintest::Call(Back, "btheme", "POST", {}, {{"at", "active"}, {"id", "7102"}}).written, "0");
  EXPECT_EQ(GetValue(TpPath(), "backend_c"), "templates/backend_c/second/");
}

// Each path gets a row of its own and a regular activation. The refusal has to leave no trace:
// neither tp_path nor the status of a theme of either type may change.
TEST_F(ThemeFormsTest, FoldersOutsideTheRootAreRefused) {
  struct Case {
    int type;
    std::string path;
  };
  // Existing folders are among the refused ones. "templates/backend_c/default/../second/" resolves
  // to a valid theme, yet the ".." alone rules it out, and "templates/frontend/" is the root and
  // not a theme in it. The zero byte is added as a character of a std::string; in a plain literal
  // it would end the text early.
  const std::vector<Case> cases = {
      {12, "templates/frontend/../../"},
      {12, "templates/frontend/default/../../../etc/"},
      {12, "templates/frontend/../backend/default/"},
      {12, "templates/frontend/.."},
      {12, "templates/frontend/"},
      {12, "templates/frontend/missing/"},
      {12, "templates/frontend/linked/"},   // a link out of the root
      {12, "/etc/"},
      {12, "templates/backend/default/"},  // another area's folder
      {12, std::string("templates/frontend/default") + '\0' + "/"},
      {12, "templates/frontend/default"},   // no closing "/"
      {12, ""},
      {11, "/templates/backend_c/../../"},
      {11, "templates/backend_c/default/../second/"},
      {11, "templates/frontend/default/"},
      {11, "//etc/"},
  };
  // Snapshots of both types, taken before the first row is added.
  const std::string front = Statuses(12), back = Statuses(11);
  int id = 7200;
  for (const Case& c : cases) {
    // Rows get the ids 7201 to 7216, inside the range that SetUp deletes.
    ++id;
    ASSERT_EQ(AddTheme(id, c.type, c.path), "");
    rAdmin::FormFn form = c.type == 12 ? Front : Back;
    FormResult got = radmintest::Call(form, c.type == 12 ? "ftheme" : "btheme", "POST", {},
                                      {{"at", "active"}, {"id", std::to_string(id)}});
    EXPECT_EQ(got.written, rAdmin::kThemeMissing) << c.path;
    EXPECT_EQ(TpPath(), seedTpPath) << c.path;
    // The added row has to go before the statuses are compared, because the snapshots do not
    // contain it.
    ASSERT_EQ(ExecuteSql("DELETE FROM sysconfig WHERE id = ?", {id}), "");
    EXPECT_EQ(Statuses(12), front) << c.path;
    EXPECT_EQ(Statuses(11), back) << c.path;
  }
}

// The two pages answer differently when no usable id is sent: the front page replies "0" and
// changes nothing, the client page reports a missing theme. Id 7011 exists but has the client
// type, so the front page's lookup must check the type as well as the id.
TEST_F(ThemeFormsTest, UnknownOrMissingIds) {
  struct Case {
    rAdmin::FormFn form;
    Pairs body;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {Front, {{"at", "active"}}, "0"},                  // nothing chosen
      {Front, {{"at", "active"}, {"id", "abc"}}, "0"},
      {Front, {{"at", "active"}, {"id", "9999"}}, rAdmin::kThemeMissing},
      {Front, {{"at", "active"}, {"id", "7011"}}, rAdmin::kThemeMissing},  // a client theme's id
      {Back, {{"at", "active"}}, rAdmin::kThemeMissing},
      {Back, {{"at", "active"}, {"id", "9999"}}, rAdmin::kThemeMissing},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(radmintest::Call(c.form, "ftheme", "POST", {}, c.body).written, c.reply);
    EXPECT_EQ(TpPath(), seedTpPath);
  }
}

// "+7012" still finds row 7012. What goes into tp_path must be the id held in the record, not the
// text as it was typed.
TEST_F(ThemeFormsTest, TheRecordsOwnIdIsKept) {
  EXPECT_EQ(radmintest::Call(Front, "ftheme", "POST", {}, {{"at", "active"}, {"id", "+7012"}}).written, "0");
  EXPECT_EQ(GetValue(TpPath(), "frontend_theme_id"), "7012");
  EXPECT_EQ(Statuses(12), "702:0,7012:1");
}

TEST_F(ThemeFormsTest, ChangesMustBePosted) {
  for (rAdmin::FormFn form : {Front, Back}) {
    for (const char* at : {"active", "setting", "uploadlogo"}) {
      // The values travel in the argument that the posting tests leave empty. Posted to the front
      // page, id 7012 would activate a theme, so the unchanged tp_path at the end shows that the
      // refusal came before any work.
      FormResult got = radmintest::Call(form, "ftheme", "GET", {{"at", at}, {"id", "7012"}, {"frontend_cache", "0"}});
      EXPECT_EQ(got.written, rAdmin::kChangeNeedsPost) << at;
    }
  }
  EXPECT_EQ(TpPath(), seedTpPath);
}

TEST_F(ThemeFormsTest, Switches) {
  struct Case {
    rAdmin::FormFn form;
    Pairs body;
    std::string cache;     // the switch's member after the change
    std::string siteMode;  // site_url_mode after the change ("" when untouched)
  };
  // Mode "1" drops the address sent with it, while mode "2" keeps it. An unknown switch or mode
  // value becomes "0". In the stored address "<" first becomes an HTML entity, then its "&" is
  // written as a JSON escape. The order matters: "yes" follows a case that set the switch to "1",
  // so its "0" is a visible change.
  const std::vector<Case> cases = {
      {Front, {{"frontend_cache", "0"}, {"site_url_mode", "1"}, {"site_url_url", "https://a.test/"}}, "0",
       R"({"mode":"1","url":""})"},
      {Front, {{"frontend_cache", "1"}, {"site_url_mode", "2"}, {"site_url_url", "https://a.test/<x>"}}, "1",
       R"({"mode":"2","url":"https://a.test/\u0026lt;x\u0026gt;"})"},
      {Front, {{"frontend_cache", "yes"}, {"site_url_mode", "x"}}, "0", R"({"mode":"0","url":""})"},
      {Back, {{"backend_cache", "0"}}, "0", ""},
      {Back, {{"backend_cache", "1"}}, "1", ""},
  };
  for (const Case& c : cases) {
    Pairs body = c.body;
    body.emplace_back("at", "setting");
    const bool front = c.form == Front;
    FormResult got = radmintest::Call(c.form, front ? "ftheme" : "btheme", "POST", {}, body);
    EXPECT_EQ(got.written, "0");
    EXPECT_EQ(GetValue(TpPath(), front ? "frontend_cache" : "backend_cache"), c.cache);
    // Besides checking the cached value, this read leaves tp_path cached, so the next pass tests
    // that a change also replaces a cached copy.
    EXPECT_EQ(GetValue(ZD::ReadConfig("tp_path"), front ? "frontend_cache" : "backend_cache"), c.cache);
    if (!c.siteMode.empty()) {
      EXPECT_EQ(SingleValue("SELECT value FROM sysconfig WHERE type = 0 AND ename = 'site_url_mode'"), c.siteMode);
    }
  }
  // The client-area switch needs tp_path to be an object of texts.
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET value = '{\"backend_c\":1}' WHERE type = 0 AND ename = 'tp_path'"), "");
  // Valid JSON is not enough here: the number 1 is no text, and the page must report an error
  // instead of rewriting the object.
  EXPECT_TRUE(radmintest::Call(Back, "btheme", "POST", {}, {{"at", "setting"}}).written.starts_with("-1|"));
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET value = 'not json' WHERE type = 0 AND ename = 'tp_path'"), "");
  EXPECT_TRUE(radmintest::Call(Front, "ftheme", "POST", {}, {{"at", "setting"}}).written.starts_with("-1|"));
  EXPECT_TRUE(
      radmintest::Call(Front, "ftheme", "POST", {}, {{"at", "active"}, {"id", "7012"}}).written.starts_with("-1|"));
}

TEST_F(ThemeFormsTest, LogoUpload) {
  // SetUp made the default client theme current, so uploads land in its images folder.
  const std::string logo = "templates/backend_c/default/images/zerdak_logo.png";
  struct Case {
    std::string fileName;
    std::string data;
    std::string reply;
  };
  // The size limit is inclusive: 1024000 bytes pass and one more is refused. The ending of the
  // name is compared without regard to case, and the data must also begin with the PNG signature,
  // so a good name on other content, or on none, gets the suffix reply.
  const std::vector<Case> cases = {
      {"logo.png", Png(100), "0"},
      {"LOGO.PNG", Png(200), "0"},
      {"logo.png", Png(1024000), "0"},
      {"logo.png", Png(1024001), "-1|Upload byte too long"},
      {"logo.png.exe", Png(100), "-1|Upload picture suffix (. PNG)"},
      {"logo.png/x", Png(100), "-1|Upload picture suffix (. PNG)"},
      {"logo", Png(100), "-1|Upload picture suffix (. PNG)"},
      {"logo.png", "GIF89a not a png", "-1|Upload picture suffix (. PNG)"},
      {"logo.png", "<script>alert(1)</script>", "-1|Upload picture suffix (. PNG)"},
      {"logo.png", "", "-1|Upload picture suffix (. PNG)"},
  };
  // Holds the bytes of the last accepted upload. After the 1024000-byte file the seven refused
  // cases are compared with those same bytes, which shows that a refusal neither empties nor
  // replaces the current logo.
  std::string kept;
  for (const Case& c : cases) {
    FormResult got = Upload(c.fileName, c.data);
    EXPECT_EQ(got.written, c.reply) << c.fileName << " " << c.data.size();
    if (c.reply == "0") kept = c.data;
    EXPECT_EQ(zdtest::ReadWholeFile(logo), kept) << c.fileName;
    struct stat st;
    ASSERT_EQ(stat(logo.c_str(), &st), 0);
    // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type
    // that st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
  }
  EXPECT_TRUE(Upload("logo.png", Png(10), "other").written.starts_with("-1|"));

  // A link planted at the logo's name is replaced, not written through.
  fs::remove(logo);
  zdtest::WriteFile("outside/victim.txt", "keep");
  fs::create_symlink(fs::absolute("outside/victim.txt"), logo);
  EXPECT_EQ(Upload("logo.png", Png(50)).written, "0");
  EXPECT_EQ(zdtest::ReadWholeFile("outside/victim.txt"), "keep");
  // is_symlink looks at the name itself without following it, so this shows that a regular file
  // has taken the link's place.
  EXPECT_FALSE(fs::is_symlink(logo));

  // The images folder itself a link out of the theme: nothing is written.
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET value = '{\"backend_c\":\"templates/backend_c/second/\"}' "
                       "WHERE type = 0 AND ename = 'tp_path'"),
            "");
  // The row was changed directly in the table, so a cached tp_path could still point to the
  // default theme.
  ZD::ClearIsCacheValue("");
  // The real folder has to go first, as a link cannot be created under a name in use.
  fs::remove_all("templates/backend_c/second/images");
  fs::create_directory_symlink(fs::absolute("outside"), "templates/backend_c/second/images");
  EXPECT_TRUE(Upload("logo.png", Png(50)).written.starts_with("-1|Save (*.png) error:"));
  EXPECT_FALSE(fs::exists("outside/zerdak_logo.png"));
  // Removes the link and not the folder it points to; a real images folder then takes its place
  // again.
  fs::remove("templates/backend_c/second/images");
  fs::create_directory("templates/backend_c/second/images");

  // A client theme folder outside its root in tp_path: refused as well.
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET value = '{\"backend_c\":\"templates/backend_c/../../outside/\"}' "
                       "WHERE type = 0 AND ename = 'tp_path'"),
            "");
  ZD::ClearIsCacheValue("");
  EXPECT_TRUE(Upload("logo.png", Png(50)).written.starts_with("-1|Save (*.png) error:"));
}

TEST_F(ThemeFormsTest, PagesListTheThemesAsData) {
  // The name would end a script element if it were written into the page unescaped. The theme list
  // is embedded in such an element, so the page must escape it, while the parsed list must still
  // give back the exact name.
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET name = '</script><script>alert(1)</script>' WHERE id = 7012"), "");
  // The version available is 2.0 and the local one 1.0 for ftheme, so the front page must announce
  // an update. For btheme no version is recorded.
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET config = '{\"ftheme\":\"2.0\",\"local_ftheme\":\"1.0\"}' "
                       "WHERE type = 0 AND ename = 'sys_check_update'"),
            "");
  FormResult front = radmintest::Call(Front, "ftheme", "GET", {});
  EXPECT_EQ(front.written, "");
  EXPECT_EQ(front.page.find("<script>alert(1)"), std::string::npos);
  // Cuts at the first closing tag after the marker. An unescaped theme name would shorten the list
  // here and make the parse below fail.
  std::string list = radmintest::Between(front.page, "id=\"zd-theme-data\">", "</script>");
  // With exceptions off, broken JSON gives a discarded value, which is not an array, so the next
  // assertion can print the text.
  nlohmann::json themes = nlohmann::json::parse(list, nullptr, false);
  ASSERT_TRUE(themes.is_array()) << list;
  ASSERT_EQ(themes.size(), 2u);
  EXPECT_EQ(themes[0]["id"], "702");
  EXPECT_EQ(themes[1]["name"], "</script><script>alert(1)</script>");
  EXPECT_EQ(themes[1]["value"]["path"], "templates/frontend/second/");
  EXPECT_NE(front.page.find("data-updates=\"1\""), std::string::npos);
  EXPECT_NE(front.page.find("templates/frontend/；"), std::string::npos);

  FormResult back = radmintest::Call(Back, "btheme", "GET", {});
  list = radmintest::Between(back.page, "id=\"zd-theme-data\">", "</script>");
  themes = nlohmann::json::parse(list, nullptr, false);
  ASSERT_TRUE(themes.is_array()) << list;
  EXPECT_EQ(themes.size(), 2u);
  EXPECT_NE(back.page.find("data-updates=\"0\""), std::string::npos);  // neither kind word recorded
  EXPECT_NE(back.page.find("上传类型：btheme；主题文件目录：templates/backend/；"), std::string::npos);
}

}  // namespace
