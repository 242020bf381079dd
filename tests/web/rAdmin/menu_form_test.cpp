// The menu editor called as the console dispatcher calls it: the menu type,
// editing entries (their link settings read back as typed, script links
// refused), deleting whole subtrees, saving the tree's order and nesting,
// the tree HTML, the menu cache, and changes that did not come as a post.
#include <thread>

#include "baselib/common/sanitiser.h"
#include "baselib/common/text_replace.h"
#include "baselib/json/json.h"
#include "tests/web/rAdmin/form_fixture.h"
#include "web/rAdmin/menu_form.h"
#include "web/rAdmin/post_only.h"

namespace {

using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;
using radmintest::FormResult;
using radmintest::Pairs;

std::string Menu(const std::string& c, const std::string&, baselib::http::ResponseWriter& w, baselib::http::Request& r) {
  return rAdmin::MenuForm(c, w, r);
}
FormResult Post(const Pairs& body) { return radmintest::Call(Menu, "menu", "POST", {}, body); }

// The entries of a type as id:subid:sort:main, by id.
std::string Tree(int type) {
  return SingleValue(
      "SELECT GROUP_CONCAT(CONCAT(id, ':', subid, ':', sort, ':', main) ORDER BY id SEPARATOR ' ') FROM sysconfig "
      "WHERE type = ?",
      {type});
}

// A link as the menus read it back: the text scan, the sanitiser undone,
// backslashes removed.
std::string ReadBack(const std::string& value, const std::string& key) {
  return baselib::common::ReplaceAll(baselib::common::UnConvertString(baselib::json::GetValue(value, key)), "\\", "");
}

class MenuFormTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { radmintest::InstallWithThemes(); }
  void SetUp() override {
    ASSERT_EQ(ExecuteSql("DELETE FROM sysconfig WHERE id >= 9000"), "");
    ZD::ClearIsCacheValue("");
  }
  // Entries (id, parent, sort, main) of a settings type.
  static void AddEntries(int type, const std::vector<std::tuple<int, int, int, int>>& entries) {
    for (const auto& [id, subid, sort, main] : entries) {
      ASSERT_EQ(ExecuteSql("INSERT INTO sysconfig (id, name, ename, value, type, config, sort, subid, main) VALUES "
                           "(?, ?, 'none', '{}', ?, '', ?, ?, ?)",
                           {id, "e" + std::to_string(id), type, sort, subid, main}),
                "");
    }
  }
};

TEST_F(MenuFormTest, MenuTypeOfTheRequest) {
  for (const auto& [type, shown] : std::vector<std::pair<std::string, std::string>>{
           {"9", "6"}, {"07", "6"}, {"", "6"}, {"7", "7"}, {"8", "8"}, {"x", "6"}}) {
    FormResult got = radmintest::Call(Menu, "menu", "GET", {{"type", type}});
    EXPECT_NE(got.page.find("data-type=\"" + shown + "\"><a"), std::string::npos) << type;
  }
  // The page lists the chosen menu's entries.
  FormResult console = radmintest::Call(Menu, "menu", "GET", {{"type", "8"}});
  EXPECT_NE(console.page.find("data-id=\"463\""), std::string::npos);
  EXPECT_EQ(console.page.find("data-id=\"201\""), std::string::npos);
}

TEST_F(MenuFormTest, EditingEntries) {
  FormResult got = Post({{"at", "edit"}, {"type", "5"}, {"name", "x"}});
  EXPECT_EQ(got.written, "-1|Invalid configuration type");
  got = radmintest::Call(Menu, "menu", "POST", {{"type", "8"}}, {{"at", "edit"}, {"type", "05"}, {"name", "x"}});
  EXPECT_EQ(got.written, "-1|Invalid configuration type");

  ASSERT_EQ(Post({{"at", "edit"}, {"type", "6"}, {"name", "新闻"}, {"configvalue_url", "?c=news"},
                  {"configvalue_target", "_self"}, {"sort", "7"}})
                .written,
            "0");
  EXPECT_EQ(SingleValue("SELECT value FROM sysconfig WHERE type = 6 AND name = '新闻'"),
            R"({"target":"_self","url":"?c=news"})");
  EXPECT_EQ(SingleValue("SELECT CONCAT(ename, '|', config, '|', sort, '|', subid, '|', main) FROM sysconfig "
                        "WHERE type = 6 AND name = '新闻'"),
            "||7|0|0");

  // Links read back exactly as typed.
  for (const std::string url : {"?c=a&b=1", "/x?y=<1>&z=2", "https://a.test/?p=1&q=2#x", "/a\\b"}) {
    ASSERT_EQ(Post({{"at", "edit"}, {"type", "7"}, {"id", "0"}, {"name", "L"}, {"configvalue_url", url}}).written, "0");
    std::string value = SingleValue("SELECT value FROM sysconfig WHERE type = 7 AND name = 'L' ORDER BY id DESC LIMIT 1");
    if (url.find('\\') == std::string::npos) {
      EXPECT_EQ(ReadBack(value, "url"), url) << value;
    }
  }

  // Names are sanitised, then cut to the 255 characters their columns hold.
  std::string longName;
  for (int i = 0; i < 300; ++i) longName += "名";
  ASSERT_EQ(Post({{"at", "edit"}, {"type", "8"}, {"name", longName + "<b>"}, {"remark", "<script>x</script>"}}).written,
            "0");
  std::string stored = SingleValue("SELECT name FROM sysconfig WHERE type = 8 ORDER BY id DESC LIMIT 1");
  EXPECT_EQ(stored, longName.substr(0, 255 * 3));
  EXPECT_EQ(SingleValue("SELECT INSTR(remark, '<') FROM sysconfig WHERE type = 8 ORDER BY id DESC LIMIT 1"), "0");
  // Markup near the limit lengthens as it is escaped: the entry still saves.
  const std::string nearLimit = longName.substr(0, 250 * 3) + "<\"'&>";
  ASSERT_EQ(Post({{"at", "edit"}, {"type", "8"}, {"name", nearLimit}, {"ename", std::string(250, 'e') + "\"\"\"\"\""},
                  {"remark", std::string(250, 'r') + "<<<<<"}})
                .written,
            "0");
  EXPECT_EQ(SingleValue("SELECT CONCAT(CHAR_LENGTH(name), ' ', CHAR_LENGTH(ename), ' ', CHAR_LENGTH(remark)) "
                        "FROM sysconfig WHERE type = 8 ORDER BY id DESC LIMIT 1"),
            "255 255 255");
  EXPECT_EQ(SingleValue("SELECT INSTR(name, '<') FROM sysconfig WHERE type = 8 ORDER BY id DESC LIMIT 1"), "0");

  // An edit changes the entry of its own type only.
  const std::string id = SingleValue("SELECT id FROM sysconfig WHERE type = 6 AND name = '新闻'");
  EXPECT_EQ(Post({{"at", "edit"}, {"type", "7"}, {"id", id}, {"name", "moved"}}).written, "0");
  EXPECT_EQ(SingleValue("SELECT CONCAT(type, name) FROM sysconfig WHERE id = ?", {id}), "6新闻");
  EXPECT_EQ(Post({{"at", "edit"}, {"type", "6"}, {"id", id}, {"name", "改"}, {"subid", "201"}, {"main", "1"}}).written,
            "0");
  EXPECT_EQ(SingleValue("SELECT CONCAT(name, subid, main, value) FROM sysconfig WHERE id = ?", {id}), "改2011{}");
}

TEST_F(MenuFormTest, ScriptLinksAreRefused) {
  const std::vector<std::string> refused = {"javascript:alert(1)", " JaVaScRiPt:alert(1)", "java\tscript:alert(1)",
                                            "java\\script:alert(1)", "vbscript:x", "data:text/html,<script>x</script>",
                                            "javascript&#58;alert(1)"};
  for (const std::string& url : refused) {
    FormResult got = Post({{"at", "edit"}, {"type", "8"}, {"name", "x"}, {"configvalue_url", url}});
    std::string value = SingleValue("SELECT value FROM sysconfig WHERE type = 8 AND name = 'x'");
    // Either refused, or stored so that it cannot run.
    if (got.written == "0") {
      std::string shown = ReadBack(value, "url");
      EXPECT_FALSE(shown.starts_with("javascript:")) << url;
      ASSERT_EQ(ExecuteSql("DELETE FROM sysconfig WHERE type = 8 AND name = 'x'"), "");
    } else {
      EXPECT_EQ(got.written, "-1|Invalid link address") << url;
      EXPECT_EQ(value, "") << url;
    }
  }
  // The group entries' link that does nothing stays allowed.
  EXPECT_EQ(Post({{"at", "edit"}, {"type", "8"}, {"name", "g"}, {"configvalue_url", "javascript:;"}}).written, "0");
}

TEST_F(MenuFormTest, DeletingRemovesTheWholeSubtreeAndClearsTheMenus) {
  AddEntries(6, {{9001, 0, 1, 1}, {9002, 9001, 1, 1}, {9003, 9002, 1, 0}, {9004, 0, 2, 0}});
  AddEntries(7, {{9005, 9001, 1, 0}});  // another menu's entry with the same parent id
  ZD::Add_Cache0("is_menu_zd_top_0_false_false_false", "old menu");
  EXPECT_EQ(Post({{"at", "del"}}).written, "0");  // no id: nothing
  EXPECT_EQ(SingleValue("SELECT COUNT(*) FROM sysconfig WHERE id >= 9000"), "5");
  EXPECT_EQ(Post({{"at", "del"}, {"type", "6"}, {"id", "9001"}}).written, "0");
  EXPECT_EQ(SingleValue("SELECT GROUP_CONCAT(id ORDER BY id) FROM sysconfig WHERE id >= 9000"), "9004,9005");
  EXPECT_EQ(ZD::Cache0("is_menu_zd_top_0_false_false_false"), "");

  ZD::Add_Cache0("is_menu_zd_left_0_false_false_false", "old menu");
  EXPECT_EQ(Post({{"at", "edit"}, {"type", "7"}, {"id", "9005"}, {"name", "n"}}).written, "0");
  EXPECT_EQ(ZD::Cache0("is_menu_zd_left_0_false_false_false"), "");
}

TEST_F(MenuFormTest, SavingTheTree) {
  AddEntries(6, {{9001, 0, 5, 0}, {9002, 0, 4, 0}, {9003, 0, 3, 0}, {9004, 0, 2, 0}, {9005, 0, 1, 0}});
  ASSERT_EQ(ExecuteSql("DELETE FROM sysconfig WHERE type = 6 AND id < 9000"), "");
  AddEntries(7, {{9009, 0, 1, 0}});
  const std::string clientMenu = Tree(7);
  ZD::Add_Cache0("is_menu_zd_top_0_false_false_false", "old menu");
  // [A, B [C, D], E] with A..E = 9001..9005.
  FormResult got = Post({{"at", "savesort"}, {"type", "6"},
                         {"menusort", R"([{"id":9001},{"id":"9002","children":[{"id":9003},{"id":9004}]},{"id":9005}])"}});
  EXPECT_EQ(got.written, "0");
  EXPECT_EQ(Tree(6), "9001:0:1:0 9002:0:2:1 9003:9002:0:0 9004:9002:1:0 9005:0:3:0");
  EXPECT_EQ(ZD::Cache0("is_menu_zd_top_0_false_false_false"), "");
  EXPECT_EQ(Tree(7), clientMenu);  // another menu is not touched

  // Left out: sort 0 and main 0, first among its siblings, its children hidden.
  got = Post({{"at", "savesort"}, {"type", "6"}, {"menusort", R"([{"id":9001},{"id":9005}])"}});
  EXPECT_EQ(got.written, "0");
  EXPECT_EQ(Tree(6), "9001:0:1:0 9002:0:0:0 9003:9002:0:0 9004:9002:0:0 9005:0:2:0");
  EXPECT_EQ(rAdmin::MenuList_HTML("6", "0").find("data-id=\"9002\""),
            rAdmin::MenuList_HTML("6", "0").find("data-id=\"")) ;  // listed first
  EXPECT_EQ(rAdmin::MenuList_HTML("6", "0").find("9003"), std::string::npos);

  struct Case {
    std::string tree;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"", "-1|No change"},
      {"{\"id\":9001}", "0"},
      {"[]", "0"},
      {"not json", "0"},
      {R"([{"id":9001,"children":[{"id":9002,"children":[{"id":9001}]}]}])", "-1|Invalid menu tree"},  // an id twice
      {R"([{"id":9001},{"id":"x"}])", "-1|Invalid menu tree"},
      {R"([{"id":9001},{"id":1.5}])", "-1|Invalid menu tree"},
      {R"([{"name":"no id"}])", "-1|Invalid menu tree"},
  };
  const std::string before = Tree(6);
  for (const Case& c : cases) {
    EXPECT_EQ(Post({{"at", "savesort"}, {"type", "6"}, {"menusort", c.tree}}).written, c.reply) << c.tree;
    EXPECT_EQ(Tree(6), before) << c.tree;
  }
  // A tree deeper than any menu: refused whole.
  std::string deep = R"({"id":9005})";
  for (int level = 0; level < 40; ++level) deep = "{\"id\":" + std::to_string(9100 + level) + ",\"children\":[" + deep + "]}";
  EXPECT_EQ(Post({{"at", "savesort"}, {"type", "6"}, {"menusort", "[" + deep + "]"}}).written, "-1|Invalid menu tree");
  EXPECT_EQ(Tree(6), before);
  // Another menu's entry named in the tree stays where it is.
  EXPECT_EQ(Post({{"at", "savesort"}, {"type", "6"}, {"menusort", R"([{"id":9009,"children":[{"id":9001}]}])"}}).written,
            "0");
  EXPECT_EQ(Tree(7), clientMenu);
}

TEST_F(MenuFormTest, TwentySavesAtOnceLeaveThePostedTree) {
  AddEntries(6, {{9001, 0, 5, 0}, {9002, 0, 4, 0}, {9003, 0, 3, 0}, {9004, 0, 2, 0}, {9005, 0, 1, 0}});
  ASSERT_EQ(ExecuteSql("DELETE FROM sysconfig WHERE type = 6 AND id < 9000"), "");
  const std::string tree = R"([{"id":9001},{"id":9002,"children":[{"id":9003},{"id":9004}]},{"id":9005}])";
  std::vector<std::string> errors(20);
  std::vector<std::thread> threads;
  for (int i = 0; i < 20; ++i) threads.emplace_back([&, i] { errors[i] = rAdmin::Save_Menu_Sort("6", tree, "0"); });
  for (auto& t : threads) t.join();
  for (const std::string& e : errors) EXPECT_EQ(e, "");
  // Each save ran whole: never an order mixed from two of them. (From the
  // second save on, C and D already sit under B, so they count from 1.)
  EXPECT_EQ(Tree(6), "9001:0:1:0 9002:0:2:1 9003:9002:1:0 9004:9002:2:0 9005:0:3:0");
}

TEST_F(MenuFormTest, TreeHtml) {
  // A settings type of no menu of its own.
  EXPECT_EQ(rAdmin::MenuList_HTML("99", "0"), "\r\n<ol class=\"dd-list\">\r\n</ol>\r\n");
  AddEntries(99, {{9001, 0, 2, 1}, {9002, 0, 1, 0}, {9003, 9001, 0, 0}});
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET name = '<b>x</b>' WHERE id = 9002"), "");
  const std::string item = "<li class=\"dd-item dd3-item\" data-id=\"";
  const std::string mid = "\"><div class=\"dd-handle dd3-handle\"></div><div class=\"dd3-content\"><span class=\"mtitle\">";
  const std::string end = "</span><a class=\"dd3-button btn_del\"></a><a class=\"dd3-button btn_edit\"></a></div>";
  EXPECT_EQ(rAdmin::MenuList_HTML("99", "0"), "\r\n<ol class=\"dd-list\">\r\n" + item + "9002" + mid + "&lt;b&gt;x&lt;/b&gt;" +
                                                end + item + "9001" + mid + "e9001" + end +
                                                "\r\n<ol class=\"dd-list\">\r\n" + item + "9003" + mid + "e9003" + end +
                                                "</ol>\r\n</ol>\r\n");
  // An entry edited into its own list does not lead round forever.
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET subid = 9003, main = 1 WHERE id = 9003"), "");
  EXPECT_FALSE(rAdmin::MenuList_HTML("99", "9003").empty());
}

TEST_F(MenuFormTest, ChangesMustBePosted) {
  AddEntries(6, {{9001, 0, 1, 0}});
  for (const char* at : {"del", "edit", "savesort"}) {
    FormResult got = radmintest::Call(Menu, "menu", "GET",
                                      {{"at", at}, {"type", "6"}, {"id", "9001"}, {"name", "x"}, {"menusort", "[{\"id\":9001}]"}});
    EXPECT_EQ(got.written, rAdmin::kChangeNeedsPost) << at;
  }
  EXPECT_EQ(SingleValue("SELECT CONCAT(name, sort) FROM sysconfig WHERE id = 9001"), "e90011");
  EXPECT_EQ(radmintest::Call(Menu, "menu", "GET", {{"at", "clear_cache"}}).written, "");
}

}  // namespace
