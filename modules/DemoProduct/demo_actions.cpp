// The demo product module's actions. It shows a product module's side of
// the conversation: every action answers "-1|" + a message on failure, and
// the replies the panel books from are JSON objects whose members are all
// texts. An order is accepted at once ("ordered"); the status task later
// activates it, which is when a real module would provision the server.
#include "modules/DemoProduct/demo_actions.h"

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "baselib/common/html_escape.h"
#include "baselib/common/patterns.h"
#include "baselib/common/random_texts.h"
#include "modules/DemoProduct/instance_store.h"
#include "modules/DemoProduct/panel.h"
#include "modules/common/bridge_sign.h"
#include "modules/common/config_page.h"
#include "modules/common/json_member.h"
#include "modules/common/request_frame.h"

namespace demo {
namespace {

using modules::common::Get;

using modules::common::JsonMember;

std::string Object(const std::map<std::string, std::string>& members) {
  return nlohmann::json(members).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The instance a service's configuration names: the instance id the order
// reply stored there.
long long InstanceIdIn(const std::string& serviceConfig) {
  std::string id = JsonMember(serviceConfig, "instanceid");
  return baselib::common::IsNumber(id) && id.size() < 18 ? std::stoll(id) : 0;
}

// The instance a request names: the panel's operations send the service's
// configuration as it is stored.
long long InstanceId(const Args& args) { return InstanceIdIn(Get(args, "serviceConfig")); }

// The detail page's panel request wraps the stored configuration: a JSON
// array holding one object whose member `config` is the stored text.
std::string PanelServiceConfig(const Args& args) {
  auto wrapped = nlohmann::json::parse(Get(args, "serviceConfig"), nullptr, false);
  if (!wrapped.is_array() || wrapped.empty() || !wrapped[0].is_object()) return "";
  auto config = wrapped[0].find("config");
  return config != wrapped[0].end() && config->is_string() ? config->get<std::string>() : "";
}

// A stored count plus one (a count that is not a number starts again).
std::string Counted(const std::string& before) {
  return std::to_string((baselib::common::IsNumber(before) && before.size() < 18 ? std::stoll(before) : 0) + 1);
}

std::string Price(const Args& args) {
  std::string base = Get(args, "basePrice");
  return baselib::common::IsNum(base) && base != "-1" ? base : "0";
}

// order_service: the product's settings (productConfig) may add to the
// price (upgradePrice), set a different price for later periods
// (renewalPrice) or refuse orders (refuse: the message).
std::string OrderService(const Args& args) {
  const std::string config = Get(args, "productConfig");
  if (std::string refuse = JsonMember(config, "refuse"); !refuse.empty()) return "-1|" + refuse;
  std::string added = JsonMember(config, "upgradePrice");
  if (added.empty()) added = "0";
  std::string name = Get(args, "serviceName");
  if (name.empty()) name = "Demo service";
  std::map<std::string, std::string> reply = {{"price", Price(args)}, {"upgradePrice", added}, {"serviceName", name},
                                              {"ssip", ""},           {"ssips", ""},          {"asid", "0"}};
  if (std::string renewal = JsonMember(config, "renewalPrice"); !renewal.empty()) reply["renewalPrice"] = renewal;
  // A product resold from an upstream panel: the panel asks this module for
  // the quote only, the upstream panel provisions.
  if (Get(args, "isagentpd") == "1") return Object(reply);
  long long id = 0;
  std::string error = Store().Create({{"status", "ordered"},
                                      {"userID", Get(args, "userID")},
                                      {"productID", Get(args, "productID")},
                                      {"cycle", Get(args, "billingCycle")},
                                      {"name", name},
                                      // The panel's key of the order: an operator finds an
                                      // instance whose order answer the panel lost by it.
                                      {"orderID", Get(args, "orderID")}},
                                     id);
  if (!error.empty()) return "-1|" + error;
  reply["instanceid"] = std::to_string(id);
  return Object(reply);
}

// Sets the status of the instance the request names.
std::string SetStatus(const Args& args, const std::string& status) {
  const long long id = InstanceId(args);
  bool found = false;
  std::string error = Store().Update(
      id,
      [&](Instance& inst) {
        inst["status"] = status;
        return true;
      },
      found);
  if (!error.empty()) return "-1|" + error;
  return found ? "0" : "-1|Instance not found";
}

// Provisions the instance. It counts its provisionings, as a real back end
// would see a second server built for one order.
std::string ActivateService(const Args& args) {
  const long long id = InstanceId(args);
  bool found = false;
  std::string error = Store().Update(
      id,
      [&](Instance& inst) {
        inst["status"] = "active";
        inst["activations"] = Counted(inst["activations"]);
        return true;
      },
      found);
  if (!error.empty()) return "-1|" + error;
  if (!found) return "-1|Instance not found";
  // The panel keeps this reply as the service's configuration: it carries
  // the instance id on, so later actions still find the instance.
  return Object({{"ssid", std::to_string(id)},
                 {"instanceid", std::to_string(id)},
                 {"ssname", "demo-" + std::to_string(id)},
                 {"ssip", "192.0.2." + std::to_string(id % 250 + 1)},
                 {"ssips", ""}});
}

// remove_service: a service whose config names a removeReply answers with
// it, so that an operator can try how the panel takes a module's refusal.
std::string RemoveService(const Args& args) {
  if (std::string reply = JsonMember(Get(args, "serviceConfig"), "removeReply"); !reply.empty()) return reply;
  const long long id = InstanceId(args);
  std::string error = Store().Remove(id);
  // An instance that is gone already counts as removed.
  return error.empty() ? "0" : "-1|" + error;
}

std::string ViewService(const Args& args) {
  const long long id = InstanceIdIn(PanelServiceConfig(args));
  auto inst = Store().Find(id);
  if (!inst) return "-1|Instance not found";
  return demo::Panel(args, id, *inst);
}

// The panel keeps this reply as the service's configuration: it carries
// the instance id on, like every reply the panel stores.
std::string UpdateServiceData(const Args& args) {
  auto inst = Store().Find(InstanceId(args));
  if (!inst) return "-1|Instance not found";
  const long long id = InstanceId(args);
  return Object({{"serviceName", (*inst)["name"]},
                 {"instanceid", std::to_string(id)},
                 {"ssip", "192.0.2." + std::to_string(id % 250 + 1)},
                 {"ssips", ""}});
}

// upgrade_service: the product's settings give the upgrade's unit price
// (upgradeUnitPrice, per unit of the service's cycle), a one-time
// adjustment (upgradeAdjustPrice) and whether discounts apply
// (upgradeNoDiscount "1": none). The new name is the form's serviceName,
// else the instance's name marked as upgraded. With quoteOnly "1" the
// module only answers what the upgrade would be, marked quoteOnly "1";
// otherwise it carries the upgrade out (it counts them) and answers the
// record the panel books and keeps as the service's configuration; an
// upgradeID it has carried out before is answered again, not repeated.
std::string UpgradeService(const Args& args) {
  const long long id = InstanceId(args);
  auto inst = Store().Find(id);
  if (!inst) return "-1|Instance not found";
  const std::string config = Get(args, "productConfig");
  auto setting = [&config](const char* key) {
    std::string v = JsonMember(config, key);
    return v.empty() ? std::string("0") : v;
  };
  std::string name = Get(args, "serviceName");
  if (name.empty()) name = (*inst)["name"] + " (upgraded)";
  std::map<std::string, std::string> record = {{"price", setting("upgradeUnitPrice")},
                                               {"serviceName", name},
                                               {"adjustPrice", setting("upgradeAdjustPrice")},
                                               {"noDiscount", setting("upgradeNoDiscount")},
                                               {"description", "Demo upgrade"},
                                               {"instanceid", std::to_string(id)}};
  if (Get(args, "quoteOnly") == "1") {
    record["quoteOnly"] = "1";
    return Object(record);
  }
  // The panel asks again with the same upgradeID when it could not hear
  // the first answer: an upgrade already carried out is answered, not
  // carried out twice.
  const std::string upgradeId = Get(args, "upgradeID");
  bool found = false;
  bool repeated = false;
  std::string error = Store().Update(
      id,
      [&](Instance& inst) {
        repeated = !upgradeId.empty() && inst["lastUpgradeID"] == upgradeId;
        if (repeated) return false;
        if (!upgradeId.empty()) inst["lastUpgradeID"] = upgradeId;
        inst["name"] = name;
        inst["upgrades"] = Counted(inst["upgrades"]);
        return true;
      },
      found);
  if (!error.empty()) return "-1|" + error;
  if (!found) return "-1|Instance not found";
  // upgradeAnswerDelaySeconds: a slow module, whose answer to an upgrade it
  // has just carried out comes this late (a repeat is answered at once).
  const std::string delay = JsonMember(config, "upgradeAnswerDelaySeconds");
  if (!repeated && baselib::common::IsNumber(delay) && delay.size() < 3) {
    std::this_thread::sleep_for(std::chrono::seconds(std::stoi(delay)));
  }
  return Object(record);
}

// admin_product_config: the fields of the product settings the actions
// above read, for the console's product page, which fills in the stored
// values and posts them as the product's module parameters.
std::string ProductConfigPanel(const Args&) {
  return "<p>演示产品的参数（留空为 0）</p>"
         "<label>下单加价 <input name=\"config_upgradePrice\" size=\"8\"></label> "
         "<label>续费价格 <input name=\"config_renewalPrice\" size=\"8\"></label> "
         "<label>升级单价（每周期单位） <input name=\"config_upgradeUnitPrice\" size=\"8\"></label> "
         "<label>升级调整价（一次性） <input name=\"config_upgradeAdjustPrice\" size=\"8\"></label> "
         "<label>升级不参与折扣 <select name=\"config_upgradeNoDiscount\"><option value=\"0\">否</option>"
         "<option value=\"1\">是</option></select></label> "
         "<label>拒绝下单的提示（留空接受订单） <input name=\"config_refuse\" size=\"30\"></label>";
}

using Handler = std::function<std::string(const Args&)>;

const std::map<std::string, Handler>& Handlers() {
  static const std::map<std::string, Handler> table = {
      {"order_service", OrderService},
      {"activate_service", ActivateService},
      {"renew_service",
       [](const Args& a) { return Object({{"price", Price(a)}, {"upgradePrice", "0"}, {"customCycles", ""}}); }},
      {"update_service", [](const Args&) { return std::string("0"); }},
      {"suspend_service", [](const Args& a) { return SetStatus(a, "suspended"); }},
      {"remove_service", RemoveService},
      {"upgrade_service", UpgradeService},
      {"verification_code", [](const Args&) { return "0|" + baselib::common::GetRandomInt(6); }},
      {"send_email",
       [](const Args&) {
         return Object({{"subject", "Demo service"}, {"body", "<p>Demo service</p>"}, {"sendername", "DemoProduct"}});
       }},
      {"update_service_data", UpdateServiceData},
      {"order_config", [](const Args&) { return std::string("<p>Demo product</p>"); }},
      {"admin_product_config", ProductConfigPanel},
      {"view_service", ViewService},
      {"custom_action", [](const Args&) { return std::string("0|Demo action done"); }},
      {"testapi", [](const Args&) { return std::string("0"); }},
      {"send_sms", [](const Args&) { return std::string("0"); }},
      {"admin_module_config",
       [](const Args&) { return modules::common::ProductConfigPage("DemoProduct", "admin_module_config"); }},
  };
  return table;
}

}  // namespace

std::string Answer(const Args& args, const std::string& key) {
  // Only the panel's bridge may ask: its signature is keyed with the
  // installation key that this module reads too.
  if (!modules::common::ProductSignMatches(args, key)) return "-1|Invalid sign";
  auto it = Handlers().find(Get(args, "action"));
  if (it == Handlers().end()) return "-1|Unknown action";
  return it->second(args);
}

}  // namespace demo
