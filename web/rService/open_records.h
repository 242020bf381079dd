#pragma once
// Records of money work that a product module did (or may have done)
// while its booking is not known to be written: userfield rows of
// kHeldUpgradeType, told apart by name, sid the service (0 for an order
// that has none yet). A request writes one before the step whose outcome
// it may fail to learn; the booking claims (deletes) it inside its own
// transaction, so a record still there means the booking was not written;
// the status task settles what is left (SettleHeldUpgrades).
#include <string>

#include <nlohmann/json.hpp>

#include "baselib/mysql/mysql.h"
#include "web/rService/rservice.h"

namespace rService::open {

inline constexpr const char* kUpgradeHeld = "upgrade_held";
inline constexpr const char* kUpgradeOwed = "upgrade_owed";
inline constexpr const char* kOrderUnsure = "order_unsure";
inline constexpr const char* kRemovalOpen = "removal_open";
inline constexpr const char* kRenewalOpen = "renewal_open";

// What ClaimIn answers when the record was gone: settled by someone else.
inline constexpr char kSettled[] = "-1|settled";

struct Written {
  std::string id;  // the row's id; "" when not written
  std::string error;
};
Written Write(const std::string& userId, const std::string& serviceId, const char* name, const nlohmann::json& value);

// Claims (deletes) the record inside tx: "" when this transaction removed
// it, kSettled when it was gone, else the database's error.
std::string ClaimIn(baselib::mysql::Tx& tx, const std::string& id);
// The same on its own.
std::string Claim(const std::string& id);

// Replaces the record's value (while nobody has claimed it).
std::string Update(const std::string& id, const nlohmann::json& value);

// A member of a record's value as text, "" when absent.
std::string Text(const nlohmann::json& j, const char* key);

// Tells the operator what a money step left for them to look at: the log
// line "<subject> for user <userId>: <remark>" and a failed entry in the
// user's operation log, the remark cut to the column's 255 characters.
// "" or the database's error.
std::string NoteForTheOperator(const char* subject, const std::string& userId, const std::string& serviceId,
                               const std::string& remark);

}  // namespace rService::open

namespace rService {
// The status task's settling of an open removal (a row of userfield): the
// removal the owner asked for is booked with its refund once; the module is
// asked again (its failure logged, not stopping it) unless it is known to
// have removed the instance. "" when settled or still in its request's hands.
std::string SettleOpenRemoval(Writer& w, Req& r, const baselib::mysql::Row& row);

// The status task's settling of an open renewal of a resold service: a
// renewal the upstream panel carried out is booked here once (the charge,
// the new end, the money rows); one whose upstream outcome was never
// learnt, or that cannot be booked, is left to the operator (the log and
// the operation log) and ends. "" when settled or still in a request's
// hands.
std::string SettleOpenRenewal(Writer& w, Req& r, const baselib::mysql::Row& row);
}  // namespace rService
