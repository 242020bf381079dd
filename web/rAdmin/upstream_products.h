#pragma once
// A product's module parameters and upgrade options, as filled in on the
// page or taken over from the upstream panel a resold product comes from
// (its /process?c=api_product list).
#include <string>

#include "web/rAdmin/console.h"

namespace rAdmin {

// How long the upstream panel may take to answer.
inline constexpr int kUpstreamSeconds = 10;

// at=moduleparam: stores the posted config_… and upgrade_… objects, or with
// agentpd those of upstream product agentpd (dlagentpd=1: its price list
// and description too).
std::string StoreModuleParameters(ResponseWriter& w, Request& r);
// at=asyncapd: takes the module parameters and upgrade options of the
// product's upstream product again.
std::string RefreshFromUpstream(ResponseWriter& w, Request& r);

// What the upstream panel defines for one of its products.
struct UpstreamProduct {
  std::string reply;  // "" when found; else the action's "-1|" reply
  std::string config;
  std::string upgrade;
  std::string price;   // checked only when wanted
  std::string remark;  // sanitised like every stored description
};
// Asks the upstream panel of product's module for upstream product
// upstreamId (sendPid: name it in the request). The answer is checked:
// config and upgrade must be JSON objects, and with wantPrice the price
// list's entries numbers.
UpstreamProduct SearchUpstream(const std::string& productId, const std::string& upstreamId, bool sendPid,
                               bool wantPrice);

}  // namespace rAdmin
