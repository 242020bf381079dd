/*
 * Fills a product's config and upgrade, and on request its price and remark, from the posted form
 * or from the upstream panel's product list. SearchUpstream is the shared path: it finds the
 * panel's address through the product's module, fetches the list, picks the product by id and has
 * Checked validate it. A failure travels in the reply member of UpstreamProduct. Both callers test
 * reply before they touch the products row, so a failed lookup changes nothing.
 */
#include "web/rAdmin/upstream_products.h"

#include <optional>

#include <nlohmann/json.hpp>

#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_basics.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "baselib/network/http_client.h"
#include "web/rAdmin/product_catalogue.h"
#include "web/rModule/bridge_steps.h"
#include "web/rModule/upstream_panel.h"

namespace rAdmin {
namespace {

using baselib::common::IsNum;
using nlohmann::json;

// The texts that end in a colon get a detail appended: the address or transfer error here, the
// name of the bad member for kInvalidData.
constexpr char kUnreachable[] = "-1|访问上级域名错误：";
constexpr char kUpstreamEmpty[] = "-1|上级API没有套餐，请联系客服！";
constexpr char kNoMatch[] = "-1|上级没有匹配到对应套餐编号！";
constexpr char kNotConfigured[] = "-1|当前上级套餐还未配置参数";
constexpr char kNoUpstreamProduct[] = "-1|当前套餐未选择上级套餐编号";
// An upstream product whose data this panel would store broken.
constexpr char kInvalidData[] = "-1|上级套餐数据无效：";

// A member's text: a string as it is, a whole number in decimal; anything
// else does not count.
std::optional<std::string> TextOf(const json& element, const char* key) {
  // An id sent as 12 or as "12" gives the same text "12", so it can be compared with upstreamId;
  // 1.5, true and null give nullopt.
  auto it = element.find(key);
  if (it == element.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number_integer() || it->is_number_unsigned()) return it->dump();
  return std::nullopt;
}

// A member that holds JSON: the panel embeds a stored object as it stands,
// an older one may send its text.
std::optional<std::string> JsonTextOf(const json& element, const char* key) {
  // A string is passed on unparsed, so the result may not be JSON at all; ObjectText decides that
  // afterwards.
  auto it = element.find(key);
  if (it == element.end()) return std::nullopt;
  if (it->is_string()) return it->get<std::string>();
  if (it->is_object() || it->is_array()) return it->dump();
  return std::nullopt;
}

// The text parsed as a JSON object, written again compact and with "<",
// ">" and "&" escaped inside its strings; nullopt for anything else.
std::optional<std::string> ObjectText(const std::string& text) {
  // The false turns parse exceptions off: bad input comes back as a discarded value, which must be
  // tested before use.
  const json value = json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  auto out = baselib::json::Serialize(value);
  if (!out.error.empty()) return std::nullopt;
  return out.bytes;
}

// A price list is an object of texts whose amounts and codes are numbers:
// the ordering and renewal code computes with them.
bool PriceListIsSound(const std::string& text) {
  auto [members, error] = baselib::json::Deserialize2(text);
  if (!error.empty()) return false;
  // Both lists are optional: operator[] yields an empty text for an absent one, which is skipped.
  // "1,3,12" passes, "1,x" fails the whole price list.
  for (const char* list : {"cycle", "price"}) {
    const std::string& entries = members[list];
    if (entries.empty()) continue;
    for (const std::string& entry : baselib::common::SplitText(entries, ',')) {
      if (!IsNum(entry)) return false;
    }
  }
  for (const char* key : {"time_cycle", "mothod", "onetime"}) {
    auto it = members.find(key);
    if (it != members.end() && !it->second.empty() && !IsNum(it->second)) return false;
  }
  return true;
}

// The marker may sit on the answer itself or on an element of its array. Only the string "true"
// counts, not the JSON boolean.
bool SaysEmpty(const json& answer) {
  auto empty = [](const json& v) { return v.is_object() && v.value("isEmpty", json()) == json("true"); };
  if (empty(answer)) return true;
  if (!answer.is_array()) return false;
  for (const json& element : answer) {
    if (empty(element)) return true;
  }
  return false;
}

UpstreamProduct Failed(std::string reply) {
  UpstreamProduct p;
  p.reply = std::move(reply);
  return p;
}

// The upstream product's members, checked.
UpstreamProduct Checked(const json& element, bool wantPrice) {
  const std::string config = JsonTextOf(element, "config").value_or("");
  const std::string upgrade = JsonTextOf(element, "upgrade").value_or("");
  // A member that is absent or of another type has become "" by now and counts as not configured.
  // An empty object is refused for config but accepted for upgrade.
  if (config.empty() || config == "{}" || upgrade.empty()) return Failed(kNotConfigured);
  UpstreamProduct p;
  auto configText = ObjectText(config);
  if (!configText) return Failed(std::string(kInvalidData) + "config");
  auto upgradeText = ObjectText(upgrade);
  if (!upgradeText) return Failed(std::string(kInvalidData) + "upgrade");
  p.config = *configText;
  p.upgrade = *upgradeText;
  // Without wantPrice, price and remark stay empty, so a caller must not store them.
  if (wantPrice) {
    auto price = JsonTextOf(element, "price");
    auto priceText = price ? ObjectText(*price) : std::nullopt;
    if (!priceText || !PriceListIsSound(*priceText)) return Failed(std::string(kInvalidData) + "price");
    p.price = *priceText;
    // Stored as every description here is: sanitised once (the panel's
    // own text comes sanitised already; undone first, it is not escaped twice).
    p.remark = baselib::common::ConvertString(baselib::common::UnConvertString(TextOf(element, "remark").value_or("")));
  }
  return p;
}

}  // namespace

// Returns the checked product, or one whose reply alone is set. The id is compared here even when
// pid was sent, so an answer listing several products still yields the right one.
UpstreamProduct SearchUpstream(const std::string& productId, const std::string& upstreamId, bool sendPid,
                               bool wantPrice) {
  std::string module = baselib::mysql::SingleValue("SELECT module FROM products WHERE id = ?", {productId});
  if (!IsNum(module)) module = "0";
  rModule::ModuleRecord rec = rModule::ReadModuleRecord(module, 3);
  if (!rec.found) return Failed(kNoMatch);
  std::string addressError;
  const std::string base = rModule::UpstreamBase(baselib::json::GetValue(rec.config, "agent_domain"), addressError);
  // kUnreachable brings its own "-1|", so the first three characters of the address error are cut
  // off; that text must be at least three characters long.
  if (!addressError.empty()) return Failed(kUnreachable + addressError.substr(3));
  baselib::network::FormFields query{
      {"modulename", rModule::ProductModuleName(baselib::json::GetValue(rec.value, "module"))}};
  if (sendPid) query["pid"] = upstreamId;
  baselib::network::HttpResult got =
      baselib::network::ModuleGetData(base + "/process?c=api_product", query, kUpstreamSeconds);
  if (!got.error.empty()) return Failed(kUnreachable + got.error);
  const json answer = json::parse(got.body, nullptr, false);
  if (answer.is_discarded()) return Failed(kNoMatch);
  // Has to come before the array test: a bare object carrying the marker would otherwise be
  // reported as no match.
  if (SaysEmpty(answer)) return Failed(kUpstreamEmpty);
  if (!answer.is_array()) return Failed(kNoMatch);
  for (const json& element : answer) {
    if (element.is_object() && TextOf(element, "id") == upstreamId) return Checked(element, wantPrice);
  }
  return Failed(kNoMatch);
}

std::string StoreModuleParameters(ResponseWriter& w, Request& r) {
  const std::string id = Id(r, "id");
  const std::string agentpd = Id(r, "agentpd");
  const bool takePrice = r.FormValue("dlagentpd") == "1";
  // Without a product there is nothing to update, yet the answer is the success reply.
  if (id == "0") return Reply(w, "0");
  baselib::json::StringMap config;
  for (const PrefixedField& f : BodyFieldsWithPrefix(r, "config_")) {
    std::string joined;
    // A repeated config_ field keeps all its values, "a" and "b" becoming "a,b", whereas an
    // upgrade_ field below keeps its first.
    for (const std::string& v : AllValues(r, "config_" + f.key)) joined += (joined.empty() ? "" : ",") + v;
    config[f.key] = joined;
  }
  baselib::json::StringMap upgrade;
  for (const PrefixedField& f : BodyFieldsWithPrefix(r, "upgrade_")) upgrade[f.key] = f.values.front();
  UpstreamProduct p;
  p.config = baselib::json::Serialize(config).bytes;
  p.upgrade = baselib::json::Serialize(upgrade).bytes;
  // Set only after a successful lookup that asked for the price. With dlagentpd=1 but agentpd "0"
  // it stays false; otherwise the empty price and remark would overwrite the stored ones.
  bool tookPrice = false;
  if (agentpd != "0") {
    // Replaces the posted config and upgrade as a whole; the two sources are not mixed.
    p = SearchUpstream(id, agentpd, false, takePrice);
    if (!p.reply.empty()) return Reply(w, p.reply);
    tookPrice = takePrice;
  }
  const std::string error =
      tookPrice ? baselib::mysql::ExecuteSql(
                      "UPDATE products SET agentpd = ?, config = ?, upgrade = ?, price = ?, remark = ? WHERE id = ?",
                      {agentpd, p.config, p.upgrade, p.price, p.remark, id})
                : baselib::mysql::ExecuteSql("UPDATE products SET agentpd = ?, config = ?, upgrade = ? WHERE id = ?",
                                             {agentpd, p.config, p.upgrade, id});
  if (!error.empty()) return ReplyError(w, error);
  // A price list taken over shows on the front site.
  return ReplyChanged(w);
}

std::string RefreshFromUpstream(ResponseWriter& w, Request& r) {
  const std::string id = Id(r, "id");
  // The upstream id comes from the stored row, not from the request, so a refresh cannot switch
  // the product to another upstream one.
  std::string agentpd = baselib::mysql::SingleValue("SELECT agentpd FROM products WHERE id = ?", {id});
  if (!IsNum(agentpd) || agentpd == "0") return Reply(w, kNoUpstreamProduct);
  // Price and description are not asked for and the update leaves them alone, so a refresh keeps
  // the prices set on this panel.
  UpstreamProduct p = SearchUpstream(id, agentpd, true, false);
  if (!p.reply.empty()) return Reply(w, p.reply);
  const std::string error =
      baselib::mysql::ExecuteSql("UPDATE products SET config = ?, upgrade = ? WHERE id = ?", {p.config, p.upgrade, id});
  return error.empty() ? Reply(w, "0") : ReplyError(w, error);
}

}  // namespace rAdmin
