#pragma once
// The pieces of a renewal (inside the package): the request, the rows it
// reads, the amounts, the booking and the report to the product module.
#include <cstdint>
#include <string>
#include <vector>

#include "baselib/mysql/mysql.h"
#include "web/rService/rservice.h"
#include "web/rService/service_rows.h"

namespace rService::renew {

struct RenewRequest {
  std::string agent = "0";  // the calling agent's user id; "0" for a local call
  std::string serviceId = "0";
  std::string cycle = "1";
  std::string couponCode;
  std::string actingUser = "0";
  bool isAdmin = false;
  bool isReseller = false;
};
RenewRequest ReadRenewRequest(const StringMap& map, const std::string& agentUserId);

struct Owner {
  std::string error;  // the read failed: exists says nothing about the data
  bool exists = false;
  std::string id = "0";
  std::string balance = "0", utype = "0", reseller = "0", sutype = "0";
  std::string username, name, email, vcount, total, phone, config, certifiStatus;
};
Owner ReadOwner(const std::string& id);

// What the amount rule needs and gives.
struct Amounts {
  std::string refusal;  // a "-1|" text: the renewal ends with it
  double charge = 0;     // X, in whole cents
  double recurring = 0;  // R, in whole cents
  double resellerRevenue = 0;  // r, in whole cents; 0 when none
  std::string resellerId;
  std::string label;
  std::string couponId;  // set when a coupon was applied
  int64_t couponLimit = 0;
};

struct AmountInput {
  bool sameCycle = false;
  bool cycleOffered = false;
  double listPrice = 0;       // P
  double storedPrice = 0;     // t
  std::string quote;          // the module's renewal quote text
  std::string productId, pgid, ptid, sconfig, method, cycle, couponCode;
};
// Steps from the quote to the charge, the recurring price, the reseller's
// revenue and the label; checks the owner's balance as read.
Amounts WorkOutAmounts(const AmountInput& in, const Owner& owner, const std::string& agent, Writer& w, Req& r);

// The end of the renewed period: from the stored end, n units on ("1"
// days, "2" hours, any other unit calendar months in local time); 0 when
// it cannot be worked out.
int64_t RenewedEnd(int64_t storedEnd, const std::string& unit, int64_t n);

// Everything the booking writes.
struct Booking {
  RenewRequest request;
  Owner owner;
  std::string pid, ptid;
  std::string storedEnd;  // the service's etime as read: the extension is conditional on it
  int64_t newEnd = 0;
  std::string newStatus;
  std::string unit;
  std::string remark;  // D
  Amounts amounts;
  std::vector<baselib::mysql::Statement> notices;
  std::string openRecordId;  // a resold renewal's open record, claimed by the booking
};
// One transaction: the charge (only when the balance covers it), the
// extension (only while the end time is still the one read), the money
// rows, the coupon use, the notices, the owed report to the module and the
// claim of the open record. A refusal or error text ("" when booked); a
// refusal leaves no trace; open::kSettled when the record was claimed
// before (the renewal is booked already).
std::string Book(const Booking& b);

// The renewal-complete notices as statements for the booking, or a
// "-1|" refusal when the support departments cannot be read.
struct Notices {
  std::string refusal;
  std::vector<baselib::mysql::Statement> rows;
};
Notices RenewalNotices(Writer& w, Req& r, const Owner& owner, const baselib::mysql::Row& service,
                       const std::string& ptEName, int64_t newEnd);

// The report of a booked renewal to the product module ("update_service").
// The booking leaves a record that the report is owed; a report the module
// accepts clears it, a refused one stays owed (logged) until the status
// task sends it again. True when the module accepted it.
bool SendRenewReport(Writer& w, Req& r, const std::string& serviceId, const std::string& ownerId,
                     const std::string& cycle, const std::string& unit);

// What a renewal reads and works out before any module is asked.
struct Prepared {
  std::string refusal;  // a "-1|" text: the renewal ends with it
  baselib::mysql::Row service;
  Owner owner;
  ProductModuleFields product;
  std::string unit, storedEnd;
  int64_t newEnd = 0;
  AmountInput in;  // all but the quote
};
// requestChecks: who may renew and the owner's verifications (a renewal
// its owner asked for earlier, booked by the status task, skips them).
Prepared Prepare(Writer& w, Req& r, const RenewRequest& q, bool requestChecks);

// The amounts from the module's quote, the end check, the notices and the
// booking (claiming openRecordId when set): "" when booked, else the
// refusal (a database failure as its stable "-1|" text).
std::string BookFromQuote(Writer& w, Req& r, const RenewRequest& q, const Prepared& p, const std::string& quote,
                          const std::string& openRecordId);

// The upstream panel has renewed (and charged this panel for) a resold
// service whose renewal is not booked here: the operator must hear of it
// (the log and the operation log) to settle it by hand.
void NoteUpstreamRenewalLeft(const std::string& ownerId, const baselib::mysql::Row& service, const std::string& cycle,
                             const std::string& why);

// The run claim of a service's renewal: one at a time, requests and the
// status task alike.
std::string RunClaimKey(const std::string& serviceId);

// The `userfield` type of an owed renewal report (sid = the service).
inline constexpr const char* kOwedReportType = "11";

std::string LackOfBalance(const std::string& agent);
std::string BusyReply(const std::string& serviceId);

}  // namespace rService::renew
