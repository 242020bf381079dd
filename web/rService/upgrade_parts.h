#pragma once
// The pieces of an upgrade (inside the package): the request, the charge
// worked out from the module's upgrade record, and the booking.
#include <cstdint>
#include <functional>
#include <string>

#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/rService/rservice.h"

namespace rService::upgrade {

struct UpgradeRequest {
  std::string agent = "0";  // the calling agent's user id; "0" for a local call
  std::string userId = "0";      // the owner, who pays
  std::string operatorId = "0";  // who asked
  std::string couponCode;
  std::string serviceId = "0";
  std::string serviceData;    // the service row as JSON
  std::string productData;    // searched only for nodiscount
  std::string serviceConfig;  // the module's upgrade record, as text
};
UpgradeRequest ReadUpgradeRequest(const StringMap& map, const std::string& agentUserId);

// What the booking writes.
struct Plan {
  std::string refusal;  // a "-1|" text: the upgrade ends with it
  baselib::json::StringMap record;  // the upgrade record, decoded
  double charge = 0;          // K, whole cents
  double newPrice = 0;        // Z', whole cents
  double resellerCredit = 0;  // w, whole cents; 0 when none
  std::string resellerId;
  std::string couponId;  // set when a coupon was applied
  int64_t couponLimit = 0;
  std::string pid = "0", ptid = "0", etime = "0";
  std::string remark;  // D
};

// Steps from the record to the charge; checks the owner's balance as read.
// A charge below zero (an expired service, a negative adjustment) is
// refused: an upgrade never pays the owner.
Plan WorkOutUpgrade(const UpgradeRequest& q, Writer& w, Req& r);

// The record as the service keeps it: without the members that only
// steered the booking (or marked a quote).
std::string StoredConfig(baselib::json::StringMap record);

// A step run inside the booking's transaction once the service row is
// locked, before anything changes: "" to go on, else the refusal or error
// that rolls the booking back.
using BookingStep = std::function<std::string(baselib::mysql::Tx&)>;

// One transaction: the conditional charge, the reseller's credit, the
// service's new price, name and configuration, the money rows and the
// coupon use. A refusal or error text ("" when booked); a refusal leaves
// no trace.
std::string Book(const UpgradeRequest& q, const Plan& p, const BookingStep& first = {});

}  // namespace rService::upgrade
