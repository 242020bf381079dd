// The settings record editor of the settings form: which request reaches
// which action, the record save with its numbered and named pairs, sort and
// status changes, and deletes that remove a module's or theme's files only
// with the last record that uses them, never following a link.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <tuple>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/web/rAdmin/form_fixture.h"
#include "web/rAdmin/sysconfig_form.h"

namespace {

namespace fs = std::filesystem;
using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;
using radmintest::Call;
using radmintest::Pairs;
using rAdmin::SysConfigForm;

// The column name is joined into the SQL because a placeholder can stand only for a value, so pass
// fixed column names here. The id is bound as a parameter.
std::string Column(const std::string& column, const std::string& id) {
  return SingleValue("SELECT " + column + " FROM sysconfig WHERE id = ?", {id});
}
// Reads the id column itself: a row that exists has a non-empty id, while another column could be
// empty in a row that is there.
bool RowExists(const std::string& id) { return !Column("id", id).empty(); }
// A file that cannot be opened gives an empty string, so comparing the result with a known text
// also proves that the file still exists.
std::string FileText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SettingsRecordsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { radmintest::InstallWithThemes(); }
  void SetUp() override {
    // Only ids from 9000 up are cleared. Records and products inserted directly by a test must use
    // that range, or they survive into the next test.
    ASSERT_EQ(ExecuteSql("DELETE FROM sysconfig WHERE id >= 9000; DELETE FROM products WHERE id >= 9000"), "");
    // remove_all does not fail on a missing path and removes a link without following it, so links
    // left behind by a test that stopped halfway cannot break this cleanup.
    fs::remove_all("static/modules");
    fs::remove_all("bin");
    fs::remove_all("outside");
  }
  // The action goes in the query string and the fields in the body. The two are not
  // interchangeable: numbered fields, for example, count only in the body.
  static radmintest::FormResult Save(const Pairs& body) {
    return Call(SysConfigForm, "sysconfig", "POST", {{"at", "edit"}}, body);
  }
  static radmintest::FormResult Get(const Pairs& query) { return Call(SysConfigForm, "sysconfig", "GET", query); }
  // Inserts the row directly, so the checks of a save do not apply and a test can plant values a
  // form would not send. A failed ASSERT_EQ here leaves only this helper, and the calling test
  // runs on.
  static void Record(int id, int type, const std::string& value, const std::string& ename = "x") {
    ASSERT_EQ(ExecuteSql("INSERT INTO sysconfig (id, name, ename, value, type, config) VALUES (?, 'r', ?, ?, ?, '{}')",
                         {id, ename, value, type}),
              "");
  }
  // The folder lies under its kind but the program in bin/ is found by name alone, so packages of
  // two kinds with the same name share one program.
  static void Package(const std::string& kind, const std::string& name) {
    zdtest::WriteFile("static/modules/" + kind + "/" + name + "/details.go", R"({"tag":"t"})");
    zdtest::WriteFile("static/modules/" + kind + "/" + name + "/js/admin_payment_config.js", "x");
    zdtest::WriteFile("bin/" + name, "program");
    zdtest::WriteFile("bin/" + name + ".exe", "program");
  }
  // Builds the JSON stored in the value column: Location("sms", "Dual") gives
  // {"module":"/modules/sms/Dual/mapi.go"}. The path starts at /modules, while the files on disk
  // lie under static/modules.
  static std::string Location(const std::string& kind, const std::string& name) {
    return R"({"module":"/modules/)" + kind + "/" + name + R"(/mapi.go"})";
  }
};

TEST_F(SettingsRecordsTest, SaveInsertsThenUpdatesTheSameRow) {
  auto first = Save({{"type", "1"}, {"name", "Pay"}, {"ename", "Alipay"}, {"remark", "r"}, {"status", "1"},
                     {"sort", "3"}, {"subid", "2"}, {"main", "4"}, {"configvalue_module", "/modules/payment/A/mapi.go"},
                     {"config", "{\"key\":\"module's own\"}"}});
  // A successful save answers "0|" followed by the record's id, so substr(2) yields the id.
  ASSERT_TRUE(first.written.starts_with("0|")) << first.written;
  const std::string id = first.written.substr(2);
  EXPECT_EQ(Column("id", id), id);
  // The field configvalue_module becomes the member "module" of value, its prefix dropped, while
  // config is stored exactly as sent. The apostrophe in it would break a statement that joined the
  // text in unescaped.
  const std::vector<std::pair<std::string, std::string>> columns = {
      {"name", "Pay"}, {"ename", "Alipay"}, {"remark", "r"}, {"type", "1"}, {"status", "1"}, {"sort", "3"},
      {"subid", "2"}, {"main", "4"}, {"value", R"({"module":"/modules/payment/A/mapi.go"})"},
      {"config", "{\"key\":\"module's own\"}"}};
  for (const auto& [column, want] : columns) EXPECT_EQ(Column(column, id), want) << column;

  // Saved again without configvalue_ fields: value is rebuilt empty.
  auto again = Save({{"type", "1"}, {"id", id}, {"name", "Pay2"}, {"ename", "Alipay"}});
  EXPECT_EQ(again.written, "0|" + id);
  EXPECT_EQ(Column("name", id), "Pay2");
  EXPECT_EQ(Column("value", id), "{}");
  // A save replaces and does not merge: the config text stored by the first save is gone because
  // the second one sent none.
  EXPECT_EQ(Column("config", id), "{}");
  // The id of a record of another type changes nothing, yet answers the id.
  EXPECT_EQ(Save({{"type", "4"}, {"id", id}, {"name", "Other"}, {"ename", "e"}}).written, "0|" + id);
  EXPECT_EQ(Column("name", id), "Pay2");
}

TEST_F(SettingsRecordsTest, ChecksComeInOrderAndWriteNothing) {
  const std::string before = SingleValue("SELECT COUNT(*) FROM sysconfig");
  // Each row breaks one or two rules, and the pairs fix the order. Type 3 with an empty name and
  // ename "abc" is answered about the product type, so that check precedes the name. Type -1 with
  // an empty name is answered about the name, so the type comes last. A missing type is refused
  // here, although a delete takes it as type 0.
  const std::vector<std::pair<Pairs, std::string>> cases = {
      {{{"type", "3"}, {"name", "n"}, {"ename", "0"}}, "-1|Select the applicable product type"},
      {{{"type", "3"}, {"name", ""}, {"ename", "abc"}}, "-1|Select the applicable product type"},
      {{{"type", "3"}, {"name", "n"}}, "-1|Select the applicable product type"},
      {{{"type", "1"}, {"name", ""}, {"ename", "e"}}, "-1|Invalid name"},
      {{{"type", "1"}, {"name", "n"}, {"ename", ""}}, "-1|Invalid name"},
      {{{"type", "-1"}, {"name", ""}, {"ename", "e"}}, "-1|Invalid name"},
      {{{"type", "-1"}, {"name", "n"}, {"ename", "e"}}, "-1|Invalid configuration type"},
      {{{"name", "n"}, {"ename", "e"}}, "-1|Invalid configuration type"},
      {{{"type", "abc"}, {"name", "n"}, {"ename", "e"}}, "-1|Invalid configuration type"},
  };
  for (const auto& [body, want] : cases) EXPECT_EQ(Save(body).written, want);
  // The unchanged row count shows that a refused save did not leave a half-filled record behind.
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM sysconfig"), before);
}

TEST_F(SettingsRecordsTest, NumberedAndNamedPairsMakeTheConfig) {
  // The body holds just the fields under test, and config is the exact text expected in the
  // column, so escaping and member order are checked too.
  struct Case {
    Pairs body;
    std::string config;
  };
  const std::vector<Case> cases = {
      {{{"cname_001", "title"}, {"cvalue_001", "A"}, {"cname_2", "size"}}, R"({"title":"A"})"},
      {{{"cname_10", "ten"}, {"cvalue_10", "X"}, {"cname_010", "no"}, {"cvalue_010", "Y"}}, R"({"ten":"X"})"},
      {{{"cname_x", "title"}, {"cvalue_title", "A"}}, R"({"title":"A"})"},
      {{{"cname_001", "dir"}, {"cvalue_001", "C:\\dir"}, {"config_raw", "C:\\dir"}},
       R"({"dir":"C:/dir","raw":"C:\\dir"})"},
      {{{"cname_001", ""}, {"cvalue_001", "x"}, {"cname_y", "ignored"}}, "{}"},
      {{{"config", "plain text"}}, "plain text"},
      {{{"config_a", "<b>"}}, R"({"a":"\u0026lt;b\u0026gt;"})"},
  };
  for (const auto& c : cases) {
    // These three fields get the save past the name and type checks, so the outcome depends on the
    // case's own fields.
    Pairs body = {{"type", "10"}, {"name", "n"}, {"ename", "e"}};
    body.insert(body.end(), c.body.begin(), c.body.end());
    auto saved = Save(body);
    ASSERT_TRUE(saved.written.starts_with("0|")) << saved.written;
    // The first field's name labels a failure, which means that each case needs at least one
    // field.
    EXPECT_EQ(Column("config", saved.written.substr(2)), c.config) << c.body.front().first;
  }
  // Numbered fields count only in the body, never from the query string.
  auto fromQuery = Call(SysConfigForm, "sysconfig", "POST",
                        {{"at", "edit"}, {"cname_001", "q"}, {"cvalue_001", "v"}, {"configvalue_module", "x"}},
                        {{"type", "10"}, {"name", "n"}, {"ename", "e"}});
  ASSERT_TRUE(fromQuery.written.starts_with("0|"));
  EXPECT_EQ(Column("config", fromQuery.written.substr(2)), "{}");
  EXPECT_EQ(Column("value", fromQuery.written.substr(2)), "{}");
}

TEST_F(SettingsRecordsTest, MethodAndActionChooseWhatHappens) {
  Record(9001, 1, Location("payment", "Keep"));
  // A POST with at=del is a save (refused here: no name), never a delete.
  EXPECT_EQ(Call(SysConfigForm, "sysconfig", "POST", {{"at", "del"}, {"id", "9001"}, {"type", "1"}}).written,
            "-1|Invalid name");
  EXPECT_TRUE(RowExists("9001"));
  // POST without at: nothing at all.
  auto none = Call(SysConfigForm, "sysconfig", "POST", {}, {{"id", "9001"}, {"type", "1"}});
  // Neither a reply nor a page comes back, so the request falls through both the save and the
  // display path.
  EXPECT_EQ(none.written, "");
  EXPECT_EQ(none.page, "");
  // GET at=system or at=edit: the page, nothing saved.
  auto page = Get({{"at", "system"}, {"appid", "changed"}});
  EXPECT_EQ(page.written, "");
  EXPECT_NE(SingleValue("SELECT value FROM sysconfig WHERE ename = 'appid'"), "changed");
  EXPECT_EQ(Get({{"at", "edit"}, {"type", "1"}, {"name", "x"}, {"ename", "y"}}).written, "");
  // Record names its rows 'r' and uses 'x' as ename, so the row made above does not disturb this
  // count.
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM sysconfig WHERE name = 'x'"), "0");
  // del without a type reaches only a type-0 row.
  EXPECT_EQ(Get({{"at", "del"}, {"id", "9001"}}).written, "0");
  EXPECT_TRUE(RowExists("9001"));
}

TEST_F(SettingsRecordsTest, SortAndStatus) {
  Record(9001, 1, "{}");
  Record(9002, 6, "{}");
  // The row id is part of the field name: sort9001=5 sets row 9001 to 5, and negative numbers are
  // accepted. A field with no id, or with a text that is no number, is passed over without failing
  // the save.
  auto sorted = Call(SysConfigForm, "sysconfig", "POST", {{"at", "sort"}, {"sort9003", "7"}},
                     {{"sort9001", "5"}, {"sort9002", "-2"}, {"sortx", "1"}, {"sort9003", "x"}});
  EXPECT_EQ(sorted.written, "0");
  EXPECT_EQ(Column("sort", "9001"), "5");
  EXPECT_EQ(Column("sort", "9002"), "-2");
  // Whole numbers from 0 up are kept and anything else is stored as 0. The cases run on one row,
  // so "2.5" after "1" shows that 0 is really written and the old status is not simply left
  // standing.
  for (const auto& [status, want] : std::vector<std::pair<std::string, std::string>>{
           {"1", "1"}, {"2.5", "0"}, {"abc", "0"}, {"3", "3"}, {"-1", "0"}}) {
    EXPECT_EQ(Get({{"at", "savestatus"}, {"id", "9002"}, {"status", status}}).written, "0");
    EXPECT_EQ(Column("status", "9002"), want) << status;
  }
  // Id 0 is answered like a successful change, and clear_cache succeeds with or without a type.
  EXPECT_EQ(Get({{"at", "savestatus"}, {"id", "0"}, {"status", "1"}}).written, "0");
  EXPECT_EQ(Get({{"at", "clear_cache"}, {"type", "3"}}).written, "0");
  EXPECT_EQ(Get({{"at", "clear_cache"}}).written, "0");
}

TEST_F(SettingsRecordsTest, SortsAreWrittenAllOrNone) {
  Record(9001, 1, "{}");
  Record(9002, 1, "{}");
  // The starting value 3 differs from each number sent below, so any write that slips through
  // shows up in the final checks.
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET sort = 3 WHERE id IN (9001, 9002)"), "");
  // Texts that are no number are skipped; one number the column cannot hold
  // fails the whole save, the good one before it included.
  auto skipped = Call(SysConfigForm, "sysconfig", "POST", {{"at", "sort"}},
                      {{"sort9001", "1e9"}, {"sort9002", "0x10"}, {"sort9003", "4"}, {"sort../9001", "5"}});
  EXPECT_EQ(skipped.written, "0");
  // The long value is made of digits and so passes as a number; it fails only when written. The 4
  // for row 9001 comes before it and must be undone with it.
  auto tooBig = Call(SysConfigForm, "sysconfig", "POST", {{"at", "sort"}},
                     {{"sort9001", "4"}, {"sort9002", "99999999999999999999999"}});
  EXPECT_TRUE(tooBig.written.starts_with("-1|")) << tooBig.written;
  // These two checks cover both requests: a sort written by the first would also have moved a row
  // away from 3.
  EXPECT_EQ(Column("sort", "9001"), "3");
  EXPECT_EQ(Column("sort", "9002"), "3");
}

TEST_F(SettingsRecordsTest, FilesGoWithTheLastRecordThatUsesThem) {
  Package("payment", "PayOne");
  Record(9001, 1, Location("payment", "PayOne"));
  Record(9002, 1, Location("payment", "PayOne"));
  // Record 9002 still names the package, so this delete takes the row and leaves the files. The
  // next delete finds no other user and takes both.
  EXPECT_EQ(Get({{"at", "del"}, {"id", "9001"}, {"type", "1"}}).written, "0");
  EXPECT_FALSE(RowExists("9001"));
  EXPECT_TRUE(fs::exists("static/modules/payment/PayOne/details.go"));
  EXPECT_TRUE(fs::exists("bin/PayOne"));
  EXPECT_EQ(Get({{"at", "del"}, {"id", "9002"}, {"type", "1"}}).written, "0");
  EXPECT_FALSE(RowExists("9002"));
  EXPECT_FALSE(fs::exists("static/modules/payment/PayOne"));
  EXPECT_FALSE(fs::exists("bin/PayOne"));
  EXPECT_FALSE(fs::exists("bin/PayOne.exe"));
  // Removal stops at the package folder; the folder of its kind stays for the other modules.
  EXPECT_TRUE(fs::exists("static/modules/payment"));

  // A shipped module keeps its files while its own record stays.
  Package("payment", "Alipay");
  Record(9003, 1, Location("payment", "Alipay"));
  EXPECT_EQ(Get({{"at", "del"}, {"id", "9003"}, {"type", "1"}}).written, "0");
  EXPECT_TRUE(fs::exists("static/modules/payment/Alipay/details.go"));
  EXPECT_TRUE(fs::exists("bin/Alipay"));
}

TEST_F(SettingsRecordsTest, AProgramStaysWhileARecordOfAnyKindNamesIt) {
  Package("sms", "Dual");
  Package("certification", "Dual");
  // Two records of different types name different folders but the same program, bin/Dual.
  Record(9001, 4, Location("sms", "Dual"));
  Record(9002, 5, Location("certification", "Dual"));
  EXPECT_EQ(Get({{"at", "del"}, {"id", "9001"}, {"type", "4"}}).written, "0");
  EXPECT_FALSE(fs::exists("static/modules/sms/Dual"));
  EXPECT_TRUE(fs::exists("static/modules/certification/Dual"));
  // The sms folder has lost its last record, but the certification record still needs the program.
  // Looking for other users within type 4 alone would delete it too early.
  EXPECT_TRUE(fs::exists("bin/Dual"));
  EXPECT_EQ(Get({{"at", "del"}, {"id", "9002"}, {"type", "5"}}).written, "0");
  EXPECT_FALSE(fs::exists("bin/Dual"));
}

TEST_F(SettingsRecordsTest, RecordsThatNameNoPackageRemoveNoFile) {
  Package("payment", "Alipay");
  zdtest::WriteFile("templates/frontend/blue/index.html", "x");
  // Each value misses the accepted form in its own way: a host before the path, ".." as the
  // package name, a folder too deep, or a path outside /modules. Records 9005 and 9007 carry a
  // well-formed payment path under a type that is not payment, and 9006 and 9008 are theme paths
  // that climb out or reach too deep.
  const std::vector<std::tuple<int, int, std::string>> records = {
      {9001, 1, R"({"module":"http://elsewhere.example/modules/payment/Alipay/mapi.go"})"},
      {9002, 1, R"({"module":"/modules/payment/../mapi.go"})"},
      {9003, 1, R"({"module":"/modules/payment/Alipay/js/mapi.go"})"},
      {9004, 2, R"({"module":"/static/js_plugin/Alipay/mapi.go"})"},
      {9005, 6, R"({"module":"/modules/payment/Alipay/mapi.go"})"},
      {9006, 12, R"({"path":"templates/frontend/../"})"},
      {9007, 0, R"({"module":"/modules/payment/Alipay/mapi.go"})"},
      {9008, 12, R"({"path":"templates/frontend/blue/x/"})"},
  };
  for (const auto& [id, type, value] : records) {
    Record(id, type, value);
    // An unusable location does not block the delete: the row goes and the reply is "0", and just
    // the file removal is left out.
    EXPECT_EQ(Get({{"at", "del"}, {"id", std::to_string(id)}, {"type", std::to_string(type)}}).written, "0");
    EXPECT_FALSE(RowExists(std::to_string(id))) << id;
    EXPECT_TRUE(fs::exists("static/modules/payment/Alipay/details.go")) << id;
    EXPECT_TRUE(fs::exists("bin/Alipay")) << id;
    EXPECT_TRUE(fs::exists("templates/frontend/blue/index.html")) << id;
    EXPECT_TRUE(fs::exists("templates/frontend/default")) << id;
  }
  // A theme's last record takes its folder.
  Record(9010, 12, R"({"path":"templates/frontend/blue/"})");
  EXPECT_EQ(Get({{"at", "del"}, {"id", "9010"}, {"type", "12"}}).written, "0");
  EXPECT_FALSE(fs::exists("templates/frontend/blue"));
}

TEST_F(SettingsRecordsTest, LinksInsideAPackageAreRemovedNotFollowed) {
  zdtest::WriteFile("outside/keep.txt", "precious");
  zdtest::WriteFile("outside/deep/keep.txt", "precious");
  Package("product", "Linky");
  // A relative link target is resolved from the link's own folder, so the path is made absolute;
  // otherwise the link would point nowhere and the test would prove nothing. One link sits deep in
  // the package, the other at its top.
  fs::create_directory_symlink(fs::absolute("outside"), "static/modules/product/Linky/js/dir-link");
  fs::create_symlink(fs::absolute("outside/keep.txt"), "static/modules/product/Linky/file-link");
  // The program itself a link to a file outside bin/.
  fs::remove("bin/Linky.exe");
  fs::create_symlink(fs::absolute("outside/keep.txt"), "bin/Linky.exe");
  Record(9001, 3, Location("product", "Linky"), "5");
  EXPECT_EQ(Get({{"at", "del"}, {"id", "9001"}, {"type", "3"}}).written, "0");
  // symlink_status looks at the link itself. A plain exists follows it and would report a leftover
  // link with a missing target as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status("static/modules/product/Linky")));
  EXPECT_FALSE(fs::exists(fs::symlink_status("bin/Linky.exe")));
  EXPECT_EQ(FileText("outside/keep.txt"), "precious");
  EXPECT_TRUE(fs::exists("outside/deep/keep.txt"));

  // A package folder that is itself a link: the link goes, its target stays.
  fs::create_directories("static/modules/product");
  // Package is not called for this name, because writing through the link would put its files into
  // outside/.
  fs::create_directory_symlink(fs::absolute("outside"), "static/modules/product/Whole");
  Record(9002, 3, Location("product", "Whole"), "5");
  EXPECT_EQ(Get({{"at", "del"}, {"id", "9002"}, {"type", "3"}}).written, "0");
  EXPECT_FALSE(fs::exists(fs::symlink_status("static/modules/product/Whole")));
  EXPECT_TRUE(fs::exists("outside/deep/keep.txt"));
}

TEST_F(SettingsRecordsTest, AProductModuleInUseIsNotDeleted) {
  Package("product", "Busy");
  Record(9001, 3, Location("product", "Busy"), "5");
  // The module column of products holds the sysconfig id, here 9001, and that reference is what
  // blocks the delete.
  ASSERT_EQ(ExecuteSql("INSERT INTO products (id, name, module) VALUES (9000, 'p', 9001)"), "");
  EXPECT_EQ(Get({{"at", "del"}, {"id", "9001"}, {"type", "3"}}).written,
            "-1|Can not delete modules with product existing");
  // The refusal has to come before either removal, so both the row and the program are still
  // there.
  EXPECT_TRUE(RowExists("9001"));
  EXPECT_TRUE(fs::exists("bin/Busy"));
  // Names that are no record ids delete nothing.
  for (const char* id : {"9001abc", "../9001", "-9001", "9001.0"}) {
    EXPECT_EQ(Get({{"at", "del"}, {"id", id}, {"type", "3"}}).written, "0") << id;
    EXPECT_TRUE(RowExists("9001")) << id;
  }
}

TEST_F(SettingsRecordsTest, TwentySavesAtOnceEachAnswerTheirOwnRecord) {
  std::vector<std::string> replies(20);
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    // Each thread writes only its own element of a vector sized beforehand, so no lock is needed.
    // The index is captured by value because the loop goes on changing its own copy.
    threads.emplace_back([&replies, i] {
      replies[i] = Save({{"type", "10"}, {"name", "n" + std::to_string(i)}, {"ename", "same"}}).written;
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> ids;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(replies[i].starts_with("0|")) << replies[i];
    const std::string id = replies[i].substr(2);
    ids.insert(id);
    // All records share one ename, so the name alone tells them apart. A save that looked up the
    // newest row for its reply could return another thread's id and fail here.
    EXPECT_EQ(Column("name", id), "n" + std::to_string(i));
  }
  // The set drops duplicates, so a size of 20 means that no id was answered twice.
  EXPECT_EQ(ids.size(), 20u);
}

TEST_F(SettingsRecordsTest, TwentyDeletesAtOnceLeaveNoRecordAndNoFiles) {
  Package("sms", "Crowd");
  // One package has twenty users. If two deletes each saw the other's row as still present,
  // neither would remove the files, so counting the users and deleting the row must not
  // interleave.
  for (int id = 9001; id <= 9020; ++id) Record(id, 4, Location("sms", "Crowd"));
  std::vector<std::string> replies(20);
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) {
    threads.emplace_back(
        [&replies, i] { replies[i] = Get({{"at", "del"}, {"id", std::to_string(9001 + i)}, {"type", "4"}}).written; });
  }
  for (auto& t : threads) t.join();
  // No delete may fail because another was running at the same time, for instance with a lock
  // error.
  for (const auto& reply : replies) EXPECT_EQ(reply, "0");
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM sysconfig WHERE id BETWEEN 9001 AND 9020"), "0");
  EXPECT_FALSE(fs::exists("static/modules/sms/Crowd"));
  EXPECT_FALSE(fs::exists("bin/Crowd"));
}

}  // namespace
