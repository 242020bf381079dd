/*
 * Routes the requests of the product catalogue and builds its product list. A request without a
 * type goes to the type form; with one, a POST is dispatched by its at field to an action, and
 * other requests get the module's panel or the list. The list turns request fields into a ListSpec
 * of filters, order and cells, which ListPage combines with the filled template.
 */
#include "web/rAdmin/products_form.h"

#include <array>
#include <string_view>

#include "baselib/common/patterns.h"
#include "web/ZD/read_tp.h"
#include "web/rAdmin/product_edit.h"
#include "web/rAdmin/product_group_actions.h"
#include "web/rAdmin/product_type_form.h"
#include "web/rAdmin/upstream_products.h"
#include "web/rModule/action.h"

namespace rAdmin {
namespace {

// Every column of products; orderby names one of them or none.
constexpr std::array<std::string_view, 20> kProductColumns = {
    "id",    "ptid",   "pgid",    "name",       "remark",     "stock",     "sales",
    "todaysales", "monthsales", "yearsales", "sort", "hidden", "price", "config",
    "upgrade", "module", "modulename", "isagentpd", "agentpd", "sconfig"};

// The product module's own configuration panel, or its refusal as the
// error box of the page.
std::string ModulePanel(const std::string& uid, ResponseWriter& w, Request& r) {
  // userID is the uid handed in by the caller, not a request field, so the request chooses the
  // module but not the user.
  rModule::ModuleMap map{{"action", "admin_product_config"}, {"moduleID", Number(r, "moduleid")}, {"userID", uid}};
  const std::string reply = rModule::Action(w, r, "getModuleResponse2", map);
  if (reply.starts_with("-1|")) return Reply(w, ErrorBox("ProductConfig", reply, true));
  return Reply(w, reply);
}

std::string ListView(const std::string& c, const std::string& ptid, const std::string& pgid, Request& r) {
  const std::string id = Number(r, "id");
  const std::string name = Text(r, "name");
  // The fallback is -1, the same value passed to Numeric below, so that 0 stays usable as a filter
  // value.
  const std::string hidden = Number(r, "hidden", "-1");
  const std::string moduleid = Number(r, "moduleid", "-1");
  const std::string modulename = Text(r, "modulename");
  const std::string isagentpd = Text(r, "isagentpd");
  std::string orderby = Text(r, "orderby");
  // A column name cannot be a bound parameter, so orderby becomes part of the SQL text; this check
  // must stay ahead of spec.order.
  if (!IsProductSortColumn(orderby)) orderby = "sort";
  const std::string order = Text(r, "order") == "desc" ? "desc" : "asc";

  ListSpec spec;
  spec.table = "products";
  // With orderby=price and order=desc this gives `price` desc, id desc; the id settles ties, so
  // rows with equal prices keep one order across pages.
  spec.columns =
      "id, pgid, name, remark, stock, sales, sort, hidden, price, config, upgrade, todaysales, monthsales, yearsales, "
      "module, modulename, isagentpd, sconfig";
  // orderby is one of the table's own column names (checked above).
  spec.order = "`" + orderby + "` " + order + ", id " + order;
  // A product id overrides every other filter, the type included: the product is found even when
  // it belongs to another type than ptid.
  if (id != "0") {
    spec.where.Test("id = ?", {id});
  } else {
    // The type is matched through the product's group, not through the product's own ptid column.
    spec.where.Test("pgid IN (SELECT id FROM productgroup WHERE ptid = ?)", {ptid});
    spec.where.Numeric("pgid", pgid, "0");
    spec.where.Like("name", name);
    spec.where.Numeric("hidden", hidden, "-1");
    spec.where.Numeric("module", moduleid, "-1");
    if (baselib::common::IsNum(isagentpd)) spec.where.Test("isagentpd = ?", {isagentpd});
    spec.where.Equal("modulename", modulename);
  }
  spec.cells = [](baselib::mysql::Row& row) {
    return Cell("id", row["id"]) + PlainCell(row["pgid"]) + Cell("name", Shown(row["name"])) +
           Cell("stock", row["stock"]) + Cell("sales", row["sales"]) + Cell("sort", row["sort"]) +
           Cell("hidden", row["hidden"]) + Cell("isagentpd", row["isagentpd"]);
  };
  spec.lastCell = "<td class=\"ct\" name=\"mbtn\" class=\"mbtn\"></td>";
  // The links carry the values as normalised above, so an unknown orderby travels on as sort.
  spec.pagerUrl = PagerUrl(c, {{"id", id},
                               {"ptid", ptid},
                               {"pgid", pgid},
                               {"modulename", modulename},
                               {"isagentpd", isagentpd},
                               {"name", name},
                               {"hidden", hidden},
                               {"moduleid", moduleid},
                               {"order", order},
                               {"orderby", orderby}});
  std::string section = ZD::ReadTP("admin_products", "products");
  // The page's own forms and data requests name the type it shows.
  section = Fill(section, {{"ptid", ptid}, {"pgid", pgid}});
  return ListPage(section, spec, r);
}

}  // namespace

bool IsProductSortColumn(const std::string& column) {
  // The match is exact and case-sensitive: "price" passes, "Price" and an empty orderby do not.
  for (std::string_view c : kProductColumns) {
    if (c == column) return true;
  }
  return false;
}

std::string ProductsForm(const std::string& c, const std::string& uid, ResponseWriter& w, Request& r) {
  const std::string ptid = Number(r, "ptid");
  // This comes before at is read, so a POST without a type also lands there, where sort and del
  // act on types instead of products.
  if (ptid == "0") return ProductTypeForm(c, uid, w, r);
  const std::string pgid = Number(r, "pgid");
  const std::string at = r.FormValue("at");
  // Every change is a POST (behind the console's cross-site guard): a link
  // followed from elsewhere must not delete or copy a product or a group.
  if (IsPost(r)) {
    if (at == "edit") return EditProduct(w, r);
    if (at == "sort") return SortProducts(w, r);
    if (at == "del") return DeleteProduct(w, r);
    if (at == "copy") return CopyProduct(w, r);
    if (at == "editpgs") return EditProductGroups(w, r);
    if (at == "editpg") return EditProductGroup(w, r);
    if (at == "delpg") return DeleteProductGroup(w, r);
    if (at == "moduleparam") return StoreModuleParameters(w, r);
    if (at == "asyncapd") return RefreshFromUpstream(w, r);
    // An unknown action ends in an empty reply and does not fall through to the list.
    return "";
  }
  if (at == "product_config") return ModulePanel(uid, w, r);
  // An action name sent without a POST, such as at=del, changes nothing and just shows the list.
  return ListView(c, ptid, pgid, r);
}

}  // namespace rAdmin
