// The product catalogue's form as the console shell calls it: product types,
// groups and products with their refusals, the product list with its
// filters and sort columns, and module parameters taken over from a fake
// upstream panel on 127.0.0.1 (sound, empty, garbage, slow, silent).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "baselib/mysql/mysql.h"
#include "baselib/network/http_settings.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/test_ca.h"
#include "tests/web/rAdmin/form_fixture.h"
#include "web/rAdmin/products_form.h"

namespace rAdmin {
namespace {

using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;
using radmintest::Call;
using radmintest::Pairs;
using radmintest::RowIds;

// Tests drive ProductsForm through Post and Page, then read the tables to see what was really
// stored. The Add helpers insert rows with plain SQL and bypass the form, so they write no
// productgroup.count; a test that needs a starting count sets it itself.
class ProductsFormTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { radmintest::InstallWithThemes(); }

  void SetUp() override {
    // The database is installed once for the whole suite, so rows of an earlier test would
    // otherwise show up in the counts, MAX(id) lookups and unfiltered SELECTs below. Modules are
    // sysconfig rows of type 3; they are cleared too, and moduleId is taken afresh because the new
    // row gets a new id.
    for (const char* table : {"products", "productgroup", "producttype", "services"}) {
      ASSERT_EQ(ExecuteSql(std::string("DELETE FROM ") + table), "") << table;
    }
    ASSERT_EQ(ExecuteSql("DELETE FROM sysconfig WHERE type = 3"), "");
    moduleId = AddModule("DemoCloud", "");
  }

  // A product module's settings record; with an upstream address it can
  // resell.
  static std::string AddModule(const std::string& name, const std::string& upstream) {
    // The agent_ keys are what makes a module able to resell. DemoCloud gets "{}" and is therefore
    // refused when a product is posted with isagentpd=1, while UpstreamTest passes the address of
    // its fake server.
    std::string config = upstream.empty() ? "{}"
                                          : "{\"agent_apikey\":\"k\",\"agent_domain\":\"" + upstream +
                                                "\",\"agent_userid\":\"7\"}";
    baselib::mysql::ExecResult added = baselib::mysql::ExecuteSql_Affected(
        "INSERT INTO sysconfig (type, name, value, config, status) VALUES (3, ?, ?, ?, 1)",
        {name, "{\"module\":\"/modules/product/" + name + "/mapi.go\"}", config});
    EXPECT_EQ(added.error, "");
    return std::to_string(added.insertId);
  }

  static std::string Insert(const std::string& sql, const baselib::mysql::Params& params = {}) {
    baselib::mysql::ExecResult added = baselib::mysql::ExecuteSql_Affected(sql, params);
    // EXPECT rather than ASSERT: a gtest ASSERT returns without a value and cannot be used in a
    // function that returns a string. After a failed insert the test goes on with whatever
    // insertId holds, so read this failure first.
    EXPECT_EQ(added.error, "") << sql;
    return std::to_string(added.insertId);
  }
  static std::string AddType(const std::string& name, const std::string& sort = "0") {
    return Insert("INSERT INTO producttype (name, sort) VALUES (?, ?)", {name, sort});
  }
  static std::string AddGroup(const std::string& ptid, const std::string& name) {
    return Insert("INSERT INTO productgroup (name, ptid) VALUES (?, ?)", {name, ptid});
  }
  static std::string AddProduct(const std::string& ptid, const std::string& pgid, const std::string& name,
                                const std::string& sort = "1") {
    // config and upgrade are filled with recognisable values so that tests can tell whether an
    // edit or a copy keeps them. Neither stock nor sales is given, so both start at the column
    // defaults.
    return Insert("INSERT INTO products (ptid, pgid, name, sort, price, config, upgrade) VALUES (?, ?, ?, ?, "
                  "'{\"cycle\":\"1\",\"price\":\"5\"}', '{\"cpu\":\"1\"}', '{\"ram\":\"2\"}')",
                  {ptid, pgid, name, sort});
  }

  // A POST of the products form with ptid and at in the query.
  static std::string Post(const std::string& ptid, const std::string& at, const Pairs& body) {
    // Pairs keeps order and repeated names. Posting one name several times is how the tests send
    // lists, such as the rows of the group table or the periods of a price list.
    auto got = Call(ProductsForm, "products", "POST", {{"ptid", ptid}, {"at", at}}, body);
    return got.written;
  }
  static radmintest::FormResult Page(const Pairs& query) { return Call(ProductsForm, "products", "GET", query); }

  static std::string Value(const std::string& sql, const baselib::mysql::Params& params = {}) {
    return SingleValue(sql, params);
  }

  std::string moduleId;
};

// ------------------------------------------------------------ product types

TEST_F(ProductsFormTest, TypesSaveReorderAndDelete) {
  // Fields starting with config_ are gathered into one JSON object without the prefix and with
  // sorted keys. Text that is no number becomes "0", as the empty noticedays1 and the "abc" of
  // deldays do, while "+.5" counts as a number and is kept as typed. hidden "yes" ends as 0.
  EXPECT_EQ(Post("0", "save", {{"id", "0"}, {"name", "云服务器"}, {"ename", "cloud"}, {"sort", "2"}, {"hidden", "yes"},
                               {"config_noticedays1", ""}, {"config_deldays", "abc"}, {"config_enddays", "+.5"}}),
            "0");
  const std::string id = Value("SELECT MAX(id) FROM producttype");
  EXPECT_EQ(Value("SELECT CONCAT(name, '|', ename, '|', sort, '|', hidden, '|', config) FROM producttype WHERE id = ?",
                  {id}),
            "云服务器|cloud|2|0|{\"deldays\":\"0\",\"enddays\":\"+.5\",\"noticedays1\":\"0\"}");
  // Only exactly "1" hides; an update keeps the id; "ptid=abc" is no type.
  auto got = Call(ProductsForm, "products", "POST", {{"ptid", "abc"}, {"at", "save"}},
                  {{"id", id}, {"name", "<b>VPS</b>"}, {"hidden", "1"}, {"sort", "1e9"}});
  // Saving replaces the settings as a whole: this post has no config_ field, so the three values
  // stored above give way to "{}". The sort "1e9" is not read as a number and becomes 0 instead of
  // leaving the earlier 2. The name is escaped before it is stored, not only when shown.
  EXPECT_EQ(got.written, "0");
  EXPECT_EQ(Value("SELECT CONCAT(name, '|', hidden, '|', sort, '|', config) FROM producttype WHERE id = ?", {id}),
            "&lt;b&gt;VPS&lt;/b&gt;|1|0|{}");

  // An empty form (or one whose name sanitises to nothing) makes no type
  // and blanks no name.
  const std::string types = Value("SELECT COUNT(*) FROM producttype");
  EXPECT_EQ(Post("0", "save", {{"id", "0"}, {"name", ""}, {"ename", ""}, {"sort", "0"}}), "-1|Name cannot be empty");
  EXPECT_EQ(Post("0", "save", {{"id", "0"}}), "-1|Name cannot be empty");
  EXPECT_EQ(Post("0", "save", {{"id", id}, {"name", ""}}), "-1|Name cannot be empty");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM producttype"), types);
  EXPECT_EQ(Value("SELECT name FROM producttype WHERE id = ?", {id}), "&lt;b&gt;VPS&lt;/b&gt;");

  const std::string t3 = AddType("三", "1"), t5 = AddType("五", "1");
  // The id is part of the field name, so one post can reorder many types. The type posted with "x"
  // still reads 1 afterwards, and "page" is no sort field and does no harm.
  EXPECT_EQ(Post("0", "sort", {{"sort" + t3, "10"}, {"sort" + t5, "x"}, {"page", "2"}}), "0");
  EXPECT_EQ(Value("SELECT sort FROM producttype WHERE id = ?", {t3}), "10");
  EXPECT_EQ(Value("SELECT sort FROM producttype WHERE id = ?", {t5}), "1");

  // A type with an empty group stays; without it, it goes.
  const std::string g = AddGroup(t3, "空分组");
  EXPECT_EQ(Post("0", "del", {{"id", t3}}), "-1|Product exists");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM producttype WHERE id = ?", {t3}), "1");
  ASSERT_EQ(ExecuteSql("DELETE FROM productgroup WHERE id = ?", {g}), "");
  EXPECT_EQ(Post("0", "del", {{"id", t3}}), "0");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM producttype WHERE id = ?", {t3}), "0");

  // A GET never changes anything: it shows the list.
  got = Call(ProductsForm, "products", "GET", {{"at", "del"}, {"id", t5}});
  // written holds what an action answers directly. It is empty here because a GET goes on to draw
  // the list, whose HTML is in page instead.
  EXPECT_EQ(got.written, "");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM producttype WHERE id = ?", {t5}), "1");
}

TEST_F(ProductsFormTest, TypeListPagesBySort) {
  // Types are added from 25 down to 1, so their id order is the reverse of their sort order. With
  // ten rows a page, the third page holds sorts 21 to 25; ordering by id would put types 5 to 1
  // there.
  for (int i = 25; i >= 1; --i) AddType("类型" + std::to_string(i), std::to_string(i));
  auto page = Page({{"page", "3"}}).page;
  ASSERT_EQ(RowIds(page).size(), 5u) << page;
  EXPECT_NE(page.find("类型21"), std::string::npos);
  EXPECT_NE(page.find("共 25 条 / 3 页"), std::string::npos);
  // A page number past the end falls back to the last page: 9 gives the same HTML as 3. ptid=0
  // means the type list, just like no ptid at all.
  EXPECT_EQ(Page({{"ptid", "0"}, {"page", "9"}}).page, page);
}

// ----------------------------------------------------------- product groups

TEST_F(ProductsFormTest, GroupTableSavesRowsAndRefusesBadLists) {
  const std::string t = AddType("云"), other = AddType("别的");
  const std::string moved = AddGroup(other, "旧分组");
  const std::string p = AddProduct(other, moved, "随组移动");
  // The table arrives as parallel lists in which the nth id, name, sort and public form one row.
  // Here there are three ids but two names, so rows could not be matched up, and the whole post is
  // refused before anything is written. The count below is still 1, the group made by AddGroup.
  EXPECT_EQ(Post(t, "editpgs", {{"ptid", t}, {"id", "0"}, {"id", "0"}, {"id", "0"}, {"name", "a"}, {"name", "b"},
                                {"sort", "1"}, {"sort", "1"}, {"sort", "1"}, {"public", "0"}, {"public", "0"},
                                {"public", "0"}}),
            "-1|Array length error");
  EXPECT_EQ(Post(t, "editpgs", {{"ptid", "999999"}, {"id", "0"}, {"name", "a"}, {"sort", "1"}, {"public", "0"}}),
            "-1|Invalid product type");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM productgroup"), "1");

  const std::string longName(300, 'n');
  // Four rows, read by position. Row 1 (id 0) is a new group: its name is cut to 255 characters,
  // sort is 3 and public "abc" becomes 0. Row 2 is new but has no name and is skipped, as is row 3
  // with the id "x". Row 4 updates the moved group: sort "abc" becomes 0, public is 1, and it goes
  // to the type given by ptid. That leaves two groups.
  EXPECT_EQ(Post(t, "editpgs", {{"ptid", t},       {"id", "0"},      {"id", "0"},       {"id", "x"},
                                {"id", moved},     {"name", longName}, {"name", ""},    {"name", "ignored"},
                                {"name", "已移入"}, {"sort", "3"},     {"sort", "1"},     {"sort", "1"},
                                {"sort", "abc"},   {"public", "abc"}, {"public", "0"},  {"public", "0"},
                                {"public", "1"}}),
            "0");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM productgroup"), "2");
  // CONCAT yields NULL as soon as one column is NULL, so this line also shows that count and
  // remark, which the table form does not post, hold real values in a new row.
  EXPECT_EQ(Value("SELECT CONCAT(CHAR_LENGTH(name), '|', count, '|', sort, '|', public, '|', remark) FROM productgroup "
                  "WHERE id <> ?",
                  {moved}),
            "255|0|3|0|");
  EXPECT_EQ(Value("SELECT CONCAT(name, '|', ptid, '|', sort, '|', public) FROM productgroup WHERE id = ?", {moved}),
            "已移入|" + t + "|0|1");
  // Its product moves along to the new type.
  EXPECT_EQ(Value("SELECT ptid FROM products WHERE id = ?", {p}), t);

  // The single editor: digits only, else 1 (off the front site).
  EXPECT_EQ(Post(t, "editpg", {{"id", moved}, {"name", "单个"}, {"sort", "2.5"}, {"public", "abc"}, {"remark", "说明"}}),
            "0");
  // The fallbacks differ from those of the table form. There a bad sort became 0 and a bad public
  // 0; here sort "2.5" and public "abc" both become 1. Keep the two apart when sharing code
  // between the actions. The type stays as it was, since only the name, sort, public and remark
  // were posted.
  EXPECT_EQ(Value("SELECT CONCAT(name, '|', sort, '|', public, '|', remark, '|', ptid) FROM productgroup WHERE id = ?",
                  {moved}),
            "单个|1|1|说明|" + t);
  EXPECT_EQ(Post(t, "editpg", {{"id", "0"}, {"name", "无"}}), "0");
}

TEST_F(ProductsFormTest, GroupWithProductsIsNotDeleted) {
  const std::string t = AddType("云");
  const std::string g = AddGroup(t, "有产品");
  const std::string p = AddProduct(t, g, "一号");
  EXPECT_EQ(Post(t, "delpg", {{"id", g}}), "-1|Product exists");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM productgroup WHERE id = ?", {g}), "1");
  // A link (GET) deletes nothing, also when the group is empty.
  EXPECT_EQ(Post(t, "del", {{"id", p}}), "0");
  // The product was deleted just before, so the group is empty and could go. That it survives this
  // request is due to the GET alone, as the POST with the same id below removes it.
  EXPECT_EQ(Call(ProductsForm, "products", "GET", {{"ptid", t}, {"at", "delpg"}, {"id", g}}).written, "");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM productgroup WHERE id = ?", {g}), "1");
  EXPECT_EQ(Post(t, "delpg", {{"id", g}}), "0");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM productgroup WHERE id = ?", {g}), "0");
  // An id of 0 and a missing id are both answered with "0": having nothing to delete is not an
  // error.
  EXPECT_EQ(Post(t, "delpg", {{"id", "0"}}), "0");
  EXPECT_EQ(Post(t, "delpg", {}), "0");
}

// ----------------------------------------------------------------- products

TEST_F(ProductsFormTest, EditorRefusesInOrderAndStoresPriceList) {
  const std::string t = AddType("云");
  const std::string g = AddGroup(t, "香港");
  // Both the group and the module are missing here, and the group is complained about first. The
  // module's turn comes once the group is valid. A group id that matches no row, such as 999999,
  // gets the same answer as no group at all.
  EXPECT_EQ(Post(t, "edit", {{"pgid", "0"}, {"module", "0"}}), "-1|Please add and select a product group");
  EXPECT_EQ(Post(t, "edit", {{"pgid", g}, {"module", "0"}}), "-1|Please select a product module");
  EXPECT_EQ(Post(t, "edit", {{"pgid", "999999"}, {"module", moduleId}}), "-1|Please add and select a product group");
  EXPECT_EQ(Post(t, "edit", {{"pgid", g}, {"module", moduleId}, {"isagentpd", "1"}}),
            "-1|Product module does not support enable agent");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM products"), "0");

  // price_cycle and price_price belong together by position: period 1 costs 10, period 3 costs
  // "abc", period 12 costs 100. The lists are joined with commas, so the bad amount has to become
  // 0 and not be dropped, or 100 would move from the twelfth period to the third.
  EXPECT_EQ(Post(t, "edit", {{"pgid", g},
                             {"module", moduleId},
                             {"name", "HK-1"},
                             {"stock", ""},
                             {"hidden", "4"},
                             {"sort", "2.5"},
                             {"price_cycle", "1"},
                             {"price_cycle", "3"},
                             {"price_cycle", "12"},
                             {"price_price", "10"},
                             {"price_price", "abc"},
                             {"price_price", "100"},
                             {"price_time_cycle", "0"},
                             {"sconfig_buylimit", "2"},
                             {"sconfig_servicestatus", "-2"}}),
            "0");
  auto row = baselib::mysql::ExecuteSqlRs("SELECT * FROM products").rows.at(0);
  EXPECT_EQ(row["ptid"], t);
  EXPECT_EQ(row["modulename"], "DemoCloud");
  // Each field has its own fallback: an empty stock becomes -1, hidden "4" becomes 0 because it is
  // not 1, and the sort "2.5" becomes 1 because it is no whole number.
  EXPECT_EQ(row["stock"] + "|" + row["hidden"] + "|" + row["sort"], "-1|0|1");
  EXPECT_EQ(row["price"], "{\"cycle\":\"1,3,12\",\"price\":\"10,0,100\",\"time_cycle\":\"0\"}");
  EXPECT_EQ(row["sconfig"], "{\"buylimit\":\"2\",\"servicestatus\":\"-2\"}");
  // The editor leaves the module parameters of a new product empty. They are filled by the
  // separate moduleparam action, which needs the product's id.
  EXPECT_EQ(row["config"] + row["upgrade"], "");
  EXPECT_EQ(Value("SELECT count FROM productgroup WHERE id = ?", {g}), "1");
}

// Amounts are kept as the text that was posted, without rounding or rewriting, or become "0" if
// they do not fit the pattern. "1,5" must not pass because the price list is joined with commas
// and would then read as two prices. Exponents and full-width digits are refused as well.
TEST_F(ProductsFormTest, OddAmountsAreStoredAsNumbersOrZero) {
  const std::string t = AddType("云");
  const std::string g = AddGroup(t, "香港");
  struct Case {
    std::string posted, storedPrice;
  };
  // Only texts of the number pattern are prices; a price of 0 or below is
  // a period not offered.
  const std::vector<Case> cases = {{"-1", "-1"},     {"1e9", "0"},   {"0.001", "0.001"}, {"+.5", "+.5"},
                                   {"", "0"},        {"1,5", "0"},   {"１０", "0"},      {"9' or 1=1", "0"}};
  for (const Case& k : cases) {
    // Emptied in each round so that the SELECT without a WHERE below can only find the product
    // just posted.
    ASSERT_EQ(ExecuteSql("DELETE FROM products"), "");
    EXPECT_EQ(Post(t, "edit", {{"pgid", g}, {"module", moduleId}, {"name", "P"}, {"price_cycle", "1"},
                               {"price_price", k.posted}}),
              "0")
        << k.posted;
    EXPECT_EQ(Value("SELECT price FROM products"), "{\"cycle\":\"1\",\"price\":\"" + k.storedPrice + "\"}") << k.posted;
  }
  // A stock that is no whole number is refused by the column, and nothing
  // is half saved.
  ASSERT_EQ(ExecuteSql("DELETE FROM products"), "");
  for (const std::string stock : {"0", "7", "-1"}) {
    EXPECT_EQ(Post(t, "edit", {{"pgid", g}, {"module", moduleId}, {"stock", stock}}), "0");
  }
  EXPECT_EQ(Value("SELECT GROUP_CONCAT(stock ORDER BY id) FROM products"), "0,7,-1");
  // These posts are accepted and the product is saved, but its stock is -1, the same value an
  // empty stock gets. The bad text neither stops the save nor becomes 0.
  for (const std::string stock : {"1e9", "abc"}) {
    ASSERT_EQ(ExecuteSql("DELETE FROM products"), "");
    EXPECT_EQ(Post(t, "edit", {{"pgid", g}, {"module", moduleId}, {"stock", stock}}), "0");
    EXPECT_EQ(Value("SELECT stock FROM products"), "-1") << stock;
  }
  // The form has created over a dozen products in this group while plain SQL deleted them in
  // between. A count of 1 shows that it is worked out from the rows that exist, not raised by one
  // for each save.
  EXPECT_EQ(Value("SELECT count FROM productgroup WHERE id = ?", {g}), "1");
}

TEST_F(ProductsFormTest, NamesWithNulDotsAndMarkupAreStoredAsTextAndShownEscaped) {
  const std::string t = AddType("云");
  const std::string g = AddGroup(t, "组");
  // The literal has 29 characters, and the length of 30 takes in its terminator too, so the text
  // has one NUL after "a" and another at the end. Without an explicit length the string would stop
  // at the first NUL and be just "a".
  const std::string odd = std::string("a\0b ../../etc/passwd <i>x</i>", 30);
  EXPECT_EQ(Post(t, "edit", {{"pgid", g}, {"module", moduleId}, {"name", odd}, {"remark", odd}}), "0");
  EXPECT_EQ(Post(t, "editpgs", {{"ptid", t}, {"id", g}, {"name", odd}, {"sort", "1"}, {"public", "0"}}), "0");
  // The same text went through the product editor and the group table. Looking up a product by the
  // stored group name shows that both clean it in the same way.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM products WHERE name = ?", {Value("SELECT name FROM productgroup")}), "1");
  auto page = Page({{"ptid", t}}).page;
  EXPECT_EQ(RowIds(page).size(), 1u);
  EXPECT_EQ(page.find("<i>x</i>"), std::string::npos) << page;
  EXPECT_NE(page.find("../../etc/passwd &lt;i&gt;x&lt;/i&gt;"), std::string::npos) << page;
}

TEST_F(ProductsFormTest, MovingAProductRecountsBothGroups) {
  const std::string t = AddType("云");
  const std::string g4 = AddGroup(t, "四"), g6 = AddGroup(t, "六");
  const std::string p = AddProduct(t, g4, "八");
  AddProduct(t, g4, "九");
  // Set by hand because AddProduct does not write it. The move must then bring the old group from
  // 2 to 1 and the new one to 1, so both groups have to be recounted and not only the target. The
  // two services added next are what the sales figure of 2 is counted from.
  ASSERT_EQ(ExecuteSql("UPDATE productgroup SET count = 2 WHERE id = ?", {g4}), "");
  ASSERT_EQ(ExecuteSql("INSERT INTO services (userid, pid, name) VALUES (1, ?, 'a'), (1, ?, 'b')", {p, p}), "");
  EXPECT_EQ(Post(t, "edit", {{"id", p}, {"pgid", g6}, {"module", moduleId}, {"name", "八"}}), "0");
  EXPECT_EQ(Value("SELECT CONCAT(count) FROM productgroup WHERE id = ?", {g6}), "1");
  EXPECT_EQ(Value("SELECT count FROM productgroup WHERE id = ?", {g4}), "1");
  // The editor recounts sales and keeps module parameters and counters.
  EXPECT_EQ(Value("SELECT CONCAT(sales, '|', config, '|', upgrade, '|', pgid) FROM products WHERE id = ?", {p}),
            "2|{\"cpu\":\"1\"}|{\"ram\":\"2\"}|" + g6);
  // An id that matches no product changes nothing.
  EXPECT_EQ(Post(t, "edit", {{"id", "999999"}, {"pgid", g6}, {"module", moduleId}}), "0");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM products"), "2");
}

TEST_F(ProductsFormTest, SortStockDeleteAndCopy) {
  const std::string t = AddType("云");
  const std::string g = AddGroup(t, "东京");
  const std::string a = AddProduct(t, g, "A"), b = AddProduct(t, g, "B");
  // Field names are "sort" or "stock" followed by the product id, so one post can touch different
  // columns of different products: b gets a stock and keeps its sort of 1. "sortx" carries no id
  // and is passed over.
  EXPECT_EQ(Post(t, "sort", {{"sort" + a, "5"}, {"stock" + b, "0"}, {"stock" + a, "x"}, {"sortx", "1"}}), "0");
  EXPECT_EQ(Value("SELECT CONCAT(sort, '|', stock) FROM products WHERE id = ?", {a}), "5|0");
  EXPECT_EQ(Value("SELECT CONCAT(sort, '|', stock) FROM products WHERE id = ?", {b}), "1|0");

  // Copy: same group, type, prices and parameters; no sales; one more in
  // the group.
  ASSERT_EQ(ExecuteSql("UPDATE products SET sales = 9, todaysales = 3 WHERE id = ?", {a}), "");
  // A copy answers "0|" and the id of the new product, which the next lines cut out. The sales
  // figures of 9 and 3 set just above must start again at 0 in the copy.
  const std::string reply = Post(t, "copy", {{"id", a}});
  ASSERT_TRUE(reply.starts_with("0|")) << reply;
  const std::string copy = reply.substr(2);
  EXPECT_EQ(Value("SELECT CONCAT(name, '|', pgid, '|', ptid, '|', sales, '|', todaysales, '|', price, '|', config) "
                  "FROM products WHERE id = ?",
                  {copy}),
            "A [Copy]|" + g + "|" + t + "|0|0|{\"cycle\":\"1\",\"price\":\"5\"}|{\"cpu\":\"1\"}");
  // A, B and the copy make 3. Nothing in this test had set the count before, so the copy action
  // must have counted the rows.
  EXPECT_EQ(Value("SELECT count FROM productgroup WHERE id = ?", {g}), "3");
  // With no product to copy, the answer still begins with the success code, and the new id is 0. A
  // caller has to look at the part after the bar to know whether a copy exists.
  EXPECT_EQ(Post(t, "copy", {{"id", "0"}}), "0|0");
  EXPECT_EQ(Post(t, "copy", {{"id", "999999"}}), "0|0");
  EXPECT_EQ(Call(ProductsForm, "products", "GET", {{"ptid", t}, {"at", "copy"}, {"id", a}}).written, "");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM products"), "3");

  // A product with a service, even an expired one, stays.
  ASSERT_EQ(ExecuteSql("INSERT INTO services (userid, pid, name, status) VALUES (1, ?, 'old', 3)", {b}), "");
  EXPECT_EQ(Post(t, "del", {{"id", b}}), "-1|Product already exists service");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM products WHERE id = ?", {b}), "1");
  EXPECT_EQ(Post(t, "del", {{"id", copy}}), "0");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM products WHERE id = ?", {copy}), "0");
  EXPECT_EQ(Value("SELECT count FROM productgroup WHERE id = ?", {g}), "2");
  EXPECT_EQ(Post(t, "del", {{"id", "0"}}), "0");
}

TEST_F(ProductsFormTest, ModulePanelShowsTheBridgeRefusalInItsBox) {
  const std::string t = AddType("云");
  // The panel is fetched by GET, and its answer is a script that fills the ProductConfig box. A
  // refusal must therefore sit inside the html('...') call to be seen on the page. Without a
  // moduleid the refusal is about the id; with a known but switched-off module it is about its
  // status.
  auto got = Call(ProductsForm, "products", "GET", {{"ptid", t}, {"at", "product_config"}});
  EXPECT_TRUE(got.written.starts_with("$('#ProductConfig').html('")) << got.written;
  EXPECT_NE(got.written.find("Invalid Module ID"), std::string::npos) << got.written;
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET status = 0 WHERE id = ?", {moduleId}), "");
  got = Call(ProductsForm, "products", "GET", {{"ptid", t}, {"at", "product_config"}, {"moduleid", moduleId}});
  EXPECT_NE(got.written.find("The Module is disabled"), std::string::npos) << got.written;
}

// ------------------------------------------------------------- product list

TEST_F(ProductsFormTest, ListFiltersSortsAndKeepsFiltersInThePager) {
  const std::string t = AddType("云"), other = AddType("别的");
  const std::string g = AddGroup(t, "一"), g2 = AddGroup(t, "二"), elsewhere = AddGroup(other, "外");
  std::vector<std::string> ids;
  // Sort falls as i grows: P100 has 20 and P111 has 9. Ascending sort thus starts with the last
  // product added, while ascending name starts with the first, so the two orders can be told
  // apart. Odd i go to g and even i to g2, six each.
  for (int i = 0; i < 12; ++i) ids.push_back(AddProduct(t, i % 2 ? g : g2, "P" + std::to_string(100 + i), std::to_string(20 - i)));
  const std::string outside = AddProduct(other, elsewhere, "<script>alert(1)</script>");

  auto first = Page({{"ptid", t}}).page;
  EXPECT_EQ(RowIds(first).size(), 10u);
  EXPECT_EQ(RowIds(first).front(), ids.back());  // sort ascending
  EXPECT_NE(first.find("共 12 条 / 2 页"), std::string::npos);
  EXPECT_NE(first.find("<td class=\"ct\" name=\"mbtn\" class=\"mbtn\"></td>"), std::string::npos);
  // Filters are combined with the type: a group that belongs to another type gives an empty list
  // instead of that group's products.
  EXPECT_EQ(RowIds(Page({{"ptid", t}, {"pgid", elsewhere}}).page).size(), 0u);
  EXPECT_EQ(RowIds(Page({{"ptid", t}, {"pgid", g}}).page).size(), 6u);
  // An id sets the other filters aside. ids[3] has an odd i and so lies in g, not g2, and its name
  // is P103, yet it is found.
  EXPECT_EQ(RowIds(Page({{"ptid", t}, {"id", ids[3]}, {"pgid", g2}, {"name", "nothing"}}).page),
            std::vector<std::string>{ids[3]});

  auto byName = Page({{"ptid", t}, {"orderby", "name"}, {"order", "desc"}}).page;
  EXPECT_EQ(RowIds(byName).front(), ids.back());
  EXPECT_NE(byName.find("orderby=name"), std::string::npos);
  // This is the check that proves sorting by name. Descending by name starts with P111, just as
  // the default order does, but ascending starts with P100.
  EXPECT_EQ(RowIds(Page({{"ptid", t}, {"orderby", "name"}}).page).front(), ids.front());
  // A sort column outside the table's columns sorts by sort; nothing of it
  // reaches the statement.
  for (const std::string bad : {"sort;DROP TABLE products", "(select 1)", "name desc", "id`", "password", "1"}) {
    auto page = Page({{"ptid", t}, {"orderby", bad}});
    EXPECT_EQ(RowIds(page.page).size(), 10u) << bad << page.page;
    EXPECT_EQ(RowIds(page.page).front(), ids.back()) << bad;
  }
  // Twelve products of this type and one of the other: the table is still there and complete after
  // the sort columns that contain SQL.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM products"), "13");

  // The pager keeps the filters as used.
  auto filtered = Page({{"ptid", t}, {"name", "P1"}, {"hidden", "0"}, {"moduleid", "x"}}).page;
  // The links carry the values after parsing, so the moduleid "x" appears as -1. The sort column
  // and direction are written out even though the request named neither, which keeps the order the
  // same from page to page.
  for (const char* kept : {"name=P1&", "hidden=0", "moduleid=-1", "orderby=sort", "order=asc"}) {
    EXPECT_NE(filtered.find(kept), std::string::npos) << kept << filtered;
  }
  // Stored names are shown as text.
  auto hostile = Page({{"ptid", other}}).page;
  EXPECT_EQ(hostile.find("<script>alert"), std::string::npos);
  EXPECT_EQ(RowIds(hostile), std::vector<std::string>{outside});
}

// ----------------------------------------------- module parameters, upstream

class UpstreamTest : public ProductsFormTest {
 protected:
  void SetUp() override {
    // Must run first, because it deletes the module records, and the "Resold" record added next
    // would go with them. gtest builds a new fixture object for each test, so the fake server and
    // its list of received requests start fresh as well.
    ProductsFormTest::SetUp();
    resale = AddModule("Resold", upstream.Url(""));
    type = AddType("代理");
    group = AddGroup(type, "上级");
    product = Insert("INSERT INTO products (ptid, pgid, name, remark, module, modulename, isagentpd, price) VALUES "
                     "(?, ?, 'R', 'mine', ?, 'Resold', 1, '{\"cycle\":\"1\",\"price\":\"9\"}')",
                     {type, group, resale});
  }
  void Answer(const std::string& body, int delayMs = 0) {
    // body and delayMs are captured by value because the handler runs when a request comes in,
    // long after this call has returned. Calling Answer again makes later requests get the new
    // body, which the table of bad answers relies on.
    upstream.Answer("/process", [body, delayMs](const zdtest::ReceivedRequest&) {
      if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      zdtest::CannedReply reply;
      reply.body = body;
      return reply;
    });
  }
  std::string Row(const std::string& columns) {
    // The column list is pasted into the statement, so pass only literals. CONCAT_WS leaves out
    // NULL columns, which makes a NULL show up as a missing field between the bars.
    return Value("SELECT CONCAT_WS('|', " + columns + ") FROM products WHERE id = ?", {product});
  }

  zdtest::FakeHttpServer upstream;
  std::string resale, type, group, product;
};

// config, upgrade and price are JSON texts inside JSON strings, hence the doubled escaping.
// Product 14 has an empty config and serves as one without parameters; product 15 is complete and
// contains markup in a parameter and in the remark, to show how each is stored.
constexpr char kUpstreamList[] =
    R"([{"id":"14","config":"{}","upgrade":"{\"ram\":\"1\"}","price":"{}","remark":"x"},)"
    R"({"id":"15","config":"{\"cpu\":\"4\",\"note\":\"<b>\"}","upgrade":"{\"ram\":\"8\"}",)"
    R"("price":"{\"cycle\":\"1,12\",\"price\":\"30,300\"}","remark":"<img src=x onerror=alert(1)>"}])";

TEST_F(UpstreamTest, OwnParametersAreStoredAsPosted) {
  // config_b stands in both the body and the query, and the values are joined with the body's
  // first: "40,80". A repeated upgrade field is not joined; the first value, 8, wins. dlagentpd
  // has no effect without an agentpd, so price and remark stay.
  auto got = Call(ProductsForm, "products", "POST", {{"ptid", type}, {"at", "moduleparam"}, {"config_b", "80"}},
                  {{"id", product}, {"config_a", "2"}, {"config_b", "40"}, {"upgrade_ram", "8"}, {"upgrade_ram", "9"},
                   {"dlagentpd", "1"}});
  EXPECT_EQ(got.written, "0");
  EXPECT_EQ(Row("agentpd, config, upgrade, price, remark"),
            "0|{\"a\":\"2\",\"b\":\"40,80\"}|{\"ram\":\"8\"}|{\"cycle\":\"1\",\"price\":\"9\"}|mine");
  // The post replaces all parameters: without any config_ or upgrade_ field both objects end up as
  // "{}".
  EXPECT_EQ(Post(type, "moduleparam", {{"id", product}}), "0");
  EXPECT_EQ(Row("config, upgrade"), "{}|{}");
  EXPECT_EQ(Post(type, "moduleparam", {{"id", "0"}, {"config_a", "1"}}), "0");
  EXPECT_TRUE(upstream.Received().empty());
}

TEST_F(UpstreamTest, TakesOverTheUpstreamProduct) {
  Answer(kUpstreamList);
  EXPECT_EQ(Post(type, "moduleparam", {{"id", product}, {"agentpd", "15"}, {"config_a", "2"}}), "0");
  EXPECT_EQ(Row("agentpd, config, upgrade, price, remark"),
            "15|{\"cpu\":\"4\",\"note\":\"\\u003cb\\u003e\"}|{\"ram\":\"8\"}|{\"cycle\":\"1\",\"price\":\"9\"}|mine");
  ASSERT_EQ(upstream.Received().size(), 1u);
  // The request names the module but no product, so the panel sends its whole list and the form
  // has to pick id 15 out of it. The refresh further down adds pid=15.
  EXPECT_EQ(upstream.Received()[0].target, "/process?c=api_product&modulename=Resold");

  EXPECT_EQ(Post(type, "moduleparam", {{"id", product}, {"agentpd", "15"}, {"dlagentpd", "1"}}), "0");
  // With dlagentpd=1 price and remark come over too. The remark is escaped, and the first letter
  // of "alert" is swapped for a full-width one, so the stored text differs from the upstream's in
  // more than the entities.
  EXPECT_EQ(Row("price, remark"),
            "{\"cycle\":\"1,12\",\"price\":\"30,300\"}|&lt;img src=x onerror=Ａlert(1)&gt;");

  // The refresh asks for the one product and keeps price and remark.
  ASSERT_EQ(ExecuteSql("UPDATE products SET config = '{}', upgrade = '' WHERE id = ?", {product}), "");
  EXPECT_EQ(Post(type, "asyncapd", {{"id", product}}), "0");
  // The fake server still sends both products although pid=15 was asked for. The refresh must
  // therefore match the id in the answer and not just take the first entry, which is 14.
  EXPECT_EQ(upstream.Received().back().target, "/process?c=api_product&modulename=Resold&pid=15");
  EXPECT_EQ(Row("config, upgrade, agentpd"), "{\"cpu\":\"4\",\"note\":\"\\u003cb\\u003e\"}|{\"ram\":\"8\"}|15");

  // Upstream products without parameters, or not listed.
  EXPECT_EQ(Post(type, "moduleparam", {{"id", product}, {"agentpd", "14"}}), "-1|当前上级套餐还未配置参数");
  EXPECT_EQ(Post(type, "moduleparam", {{"id", product}, {"agentpd", "16"}}), "-1|上级没有匹配到对应套餐编号！");
  EXPECT_EQ(Row("agentpd"), "15");
}

TEST_F(UpstreamTest, RefreshNeedsAnUpstreamProduct) {
  ASSERT_EQ(ExecuteSql("UPDATE products SET agentpd = 0 WHERE id = ?", {product}), "");
  EXPECT_EQ(Post(type, "asyncapd", {{"id", product}}), "-1|当前套餐未选择上级套餐编号");
  EXPECT_EQ(Post(type, "asyncapd", {{"id", "999999"}}), "-1|当前套餐未选择上级套餐编号");
  // The stored agentpd is checked before the network is used. An unknown product id gets the same
  // refusal as a product whose agentpd is 0.
  EXPECT_TRUE(upstream.Received().empty());
}

TEST_F(UpstreamTest, AnswersThatAreNotAListOfSoundProductsChangeNothing) {
  struct Case {
    std::string answer, reply;
    // Price is looked at only when dlagentpd is posted. Without it, an answer that lacks a price
    // is taken over all the same, as the embedded example after the loop shows.
    bool takePrice = false;
  };
  const std::string invalid = "-1|上级套餐数据无效：";
  // The refusals follow the order of the checks: a usable list, an entry with the id, parameters
  // that are present, then parameters that parse. An id of 15.0 is no match, though the number 15
  // is. An empty config counts as not set up whatever upgrade holds; an upgrade of "{}" is fine,
  // but an empty text is not.
  const std::vector<Case> cases = {
      {R"([{"isEmpty":"true"}])", "-1|上级API没有套餐，请联系客服！"},
      {"<html>502 Bad Gateway</html>", "-1|上级没有匹配到对应套餐编号！"},
      {"", "-1|上级没有匹配到对应套餐编号！"},
      {R"({"id":"15"})", "-1|上级没有匹配到对应套餐编号！"},
      {"[1,2,\"15\",null]", "-1|上级没有匹配到对应套餐编号！"},
      {R"([{"id":15.0,"config":"{\"a\":\"1\"}","upgrade":"{}"}])", "-1|上级没有匹配到对应套餐编号！"},
      {R"([{"id":"15","config":"{}","upgrade":"{}"}])", "-1|当前上级套餐还未配置参数"},
      {R"([{"id":"15","config":"{\"a\":\"1\"}","upgrade":""}])", "-1|当前上级套餐还未配置参数"},
      {R"([{"id":"15","config":"not json","upgrade":"{}"}])", invalid + "config"},
      {R"([{"id":"15","config":"[1]","upgrade":"{}"}])", invalid + "config"},
      {R"([{"id":"15","config":{},"upgrade":{"b":"2"}}])", "-1|当前上级套餐还未配置参数"},
      {R"([{"id":"15","config":7,"upgrade":"{}"}])", "-1|当前上级套餐还未配置参数"},
      {R"([{"id":"15","config":"{\"a\":\"1\"}","upgrade":"{\"x\""}])", invalid + "upgrade"},
      {R"([{"id":"15","config":"{\"a\":\"1\"}","upgrade":"{}","price":"{\"cycle\":\"1\",\"price\":\"1e9\"}"}])",
       invalid + "price", true},
      {R"([{"id":"15","config":"{\"a\":\"1\"}","upgrade":"{}","price":"{\"cycle\":\"1\",\"price\":\"-1; drop\"}"}])",
       invalid + "price", true},
      {R"([{"id":"15","config":"{\"a\":\"1\"}","upgrade":"{}","price":"{\"cycle\":\"1\",\"price\":5}"}])",
       invalid + "price", true},
      {R"([{"id":"15","config":"{\"a\":\"1\"}","upgrade":"{}","price":"{\"onetime\":\"free\"}"}])", invalid + "price",
       true},
      {R"([{"id":"15","config":"{\"a\":\"1\"}","upgrade":"{}"}])", invalid + "price", true},
  };
  // Read once before the loop and compared after each case, so a half-done update, for instance a
  // new agentpd without its config, is noticed at the case that caused it.
  const std::string before = Row("agentpd, config, upgrade, price, remark");
  for (const Case& k : cases) {
    Answer(k.answer);
    Pairs body = {{"id", product}, {"agentpd", "15"}};
    if (k.takePrice) body.emplace_back("dlagentpd", "1");
    EXPECT_EQ(Post(type, "moduleparam", body), k.reply) << k.answer;
    EXPECT_EQ(Row("agentpd, config, upgrade, price, remark"), before) << k.answer;
  }
  // A panel that embeds its objects rather than their texts is understood.
  Answer(R"([{"id":15,"config":{"a":"1"},"upgrade":{"b":"<2>"}}])");
  EXPECT_EQ(Post(type, "moduleparam", {{"id", product}, {"agentpd", "15"}}), "0");
  EXPECT_EQ(Row("config, upgrade"), "{\"a\":\"1\"}|{\"b\":\"\\u003c2\\u003e\"}");
  // Odd but sound amounts are taken over as they are.
  Answer(R"([{"id":"15","config":"{\"a\":\"1\"}","upgrade":"{}","price":"{\"cycle\":\"1,3\",\"price\":\"+.5,0.001\",)"
         R"(\"onetime\":\"-1\"}","remark":"r"}])");
  EXPECT_EQ(Post(type, "moduleparam", {{"id", product}, {"agentpd", "15"}, {"dlagentpd", "1"}}), "0");
  // The keys come out sorted, so onetime now stands before price although the upstream sent it
  // last. The amounts themselves are not rewritten: "+.5", "0.001" and "-1" stay as text.
  EXPECT_EQ(Row("price"), "{\"cycle\":\"1,3\",\"onetime\":\"-1\",\"price\":\"+.5,0.001\"}");
}

TEST_F(UpstreamTest, UpstreamAddressMustBeHttpsOrThisHost) {
  struct Case {
    std::string domain, reply;
  };
  const std::vector<Case> cases = {
      {"http://upstream.example", "-1|访问上级域名错误：The upstream panel address must begin with https://"},
      {"", "-1|访问上级域名错误：The upstream panel address (agent_domain) is not set"},
  };
  // Plain http is refused for a host other than this one, and an empty address is refused as not
  // set. The full reply is compared here because both messages come from the address check and not
  // from a connection.
  for (const Case& k : cases) {
    ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET config = ? WHERE id = ?",
                         {"{\"agent_domain\":\"" + k.domain + "\"}", resale}),
              "");
    EXPECT_EQ(Post(type, "moduleparam", {{"id", product}, {"agentpd", "15"}}), k.reply) << k.domain;
  }
  // Without a scheme the panel is asked over https.
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET config = ? WHERE id = ?",
                       {"{\"agent_domain\":\"127.0.0.1:1\"}", resale}),
            "");
  // Only the beginning is compared, since the rest of the message depends on how the connection
  // fails.
  EXPECT_TRUE(Post(type, "moduleparam", {{"id", product}, {"agentpd", "15"}}).starts_with("-1|访问上级域名错误："));
  // One trailing "/" goes; a loopback panel over plain http is asked.
  Answer(kUpstreamList);
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET config = ? WHERE id = ?",
                       {"{\"agent_domain\":\"" + upstream.Url("/") + "\"}", resale}),
            "");
  EXPECT_EQ(Post(type, "moduleparam", {{"id", product}, {"agentpd", "15"}}), "0");
  // The target starts with a single "/". If the slash at the end of the address were kept, the
  // request would go to "//process", and the fake server, which answers on "/process", would not
  // know it.
  EXPECT_EQ(upstream.Received().back().target, "/process?c=api_product&modulename=Resold");
  // A module without a settings record asks nobody.
  ASSERT_EQ(ExecuteSql("UPDATE products SET module = 0 WHERE id = ?", {product}), "");
  // With module 0 there is no address to ask, so the product list is empty and the refusal is the
  // one for an id that is not in the list.
  EXPECT_EQ(Post(type, "moduleparam", {{"id", product}, {"agentpd", "15"}}), "-1|上级没有匹配到对应套餐编号！");
}

TEST_F(UpstreamTest, HttpsPanelIsAskedOnlyWithAValidCertificate) {
  zdtest::TestCa good("zdbilling test CA"), other("zdbilling other CA");
  good.WriteCertPem(zdtest::WorkDir() + "/good-ca.pem");
  other.WriteCertPem(zdtest::WorkDir() + "/other-ca.pem");
  SSL_CTX* tls = good.NewServerContext();
  {
    // The inner block makes the server end before SSL_CTX_free below, so that nothing still uses
    // the context when it is released.
    zdtest::FakeHttpServer secure(tls);
    secure.Route("/process", {200, "OK", kUpstreamList, {}, false, false});
    // Written without a scheme: https.
    ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET config = ? WHERE id = ?",
                         {"{\"agent_domain\":\"127.0.0.1:" + std::to_string(secure.port()) + "/\"}", resale}),
              "");
    // The server's certificate is signed by the first CA, so trusting only the second one must
    // make the handshake fail. agentpd still being 0 shows that nothing was saved from that
    // attempt.
    baselib::network::SetCaFile(zdtest::WorkDir() + "/other-ca.pem");
    EXPECT_TRUE(Post(type, "moduleparam", {{"id", product}, {"agentpd", "15"}}).starts_with("-1|访问上级域名错误："));
    EXPECT_EQ(Row("agentpd"), "0");
    baselib::network::SetCaFile(zdtest::WorkDir() + "/good-ca.pem");
    EXPECT_EQ(Post(type, "moduleparam", {{"id", product}, {"agentpd", "15"}}), "0");
    EXPECT_EQ(Row("agentpd, upgrade"), "15|{\"ram\":\"8\"}");
    // Two posts were made but one request arrived: the failed handshake ended the first attempt
    // before any request was sent.
    ASSERT_EQ(secure.Received().size(), 1u);
    EXPECT_EQ(secure.Received()[0].target, "/process?c=api_product&modulename=Resold");
    // The CA file is not part of the fixture and would carry over into later tests, so it is set
    // back here.
    baselib::network::SetCaFile("");
  }
  SSL_CTX_free(tls);
}

TEST_F(UpstreamTest, AnOversizedAnswerIsRefused) {
  // The list itself is valid and the padding is only white space, so the size is the one reason to
  // refuse it: more than 4096 bytes against a limit of 2048.
  Answer(std::string(kUpstreamList) + std::string(4096, ' '));
  baselib::network::SetReplyMaxBytes(2048);
  const std::string reply = Post(type, "moduleparam", {{"id", product}, {"agentpd", "15"}});
  // Reset right after the post and before the checks, because the limit is shared with the tests
  // that follow.
  baselib::network::SetReplyMaxBytes(0);
  EXPECT_TRUE(reply.starts_with("-1|访问上级域名错误：")) << reply;
  EXPECT_EQ(Row("agentpd"), "0");
}

TEST_F(UpstreamTest, SlowUpstreamIsWaitedForAndSilentOneGivesUp) {
  Answer(kUpstreamList, 1500);
  // This post does two jobs. It shows that an answer delayed by 1.5 seconds is still accepted, and
  // it stores agentpd 15, without which the refresh below would be refused before it asked the
  // silent server.
  EXPECT_EQ(Post(type, "moduleparam", {{"id", product}, {"agentpd", "15"}}), "0");
  zdtest::FakeHttpServer never;
  zdtest::CannedReply silent;
  silent.silent = true;
  never.Route("/process", silent);
  ASSERT_EQ(ExecuteSql("UPDATE sysconfig SET config = ? WHERE id = ?",
                       {"{\"agent_domain\":\"" + never.Url("") + "\"}", resale}),
            "");
  const std::string reply = Post(type, "asyncapd", {{"id", product}});
  EXPECT_TRUE(reply.starts_with("-1|访问上级域名错误：")) << reply;
  // Giving up on the silent server leaves the earlier choice in place, so the refresh can simply
  // be tried again later.
  EXPECT_EQ(Row("agentpd"), "15");
}

}  // namespace
}  // namespace rAdmin
