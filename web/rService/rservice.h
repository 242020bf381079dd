#pragma once
// The service automation's entry: every service operation and scheduled
// service task comes through Action (the client checkout, the /process
// dispatcher, the administration); the reseller API calls Add and the
// other operations directly with the calling agent's user id.
//
// Operation handlers take (writer, request, request map, agent user id as
// decimal text, "0" for a call from this panel) and return the reply text.
#include <map>
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace rService {

using Writer = baselib::http::ResponseWriter;
using Req = baselib::http::Request;
using StringMap = std::map<std::string, std::string>;

// Maps an action word (compared exactly) to its handler. The task words
// "sendmessages", "runservicetask" and "checkservicestatus" run only for
// callers that pass CheckTaskIP; a refused caller gets
// "HTTP 403.6 - Forbidden:[<address>] IP address rejected". An unknown word
// (and a word whose operation this panel does not offer yet) answers "".
// map may be nullptr (the task words).
std::string Action(Writer& w, Req& r, const std::string& word, const StringMap* map);

// The task gate: true when the caller may run a scheduled task.
bool CheckTaskIP(Writer& w, Req& r);

// The status task: activates a batch of pending services (the form's
// slimit, 3 by default), then the renewal pass, then the NTP sync; writes
// their progress lines and returns "0".
std::string Checkservicestatus(Writer& w, Req& r, const StringMap& map);

// The message task: turns unmailed tickets into queued messages, then sends
// up to the smtp setting's numberofsend queued rows (5 by default) by SMTP
// or the first enabled SMS module. A row is claimed (status 0 -> 1) before
// it is sent, so overlapping calls never send one row twice. Returns the
// progress text of the last row sent, "" when nothing was queued, or a
// "-1|" text when the database failed (the details are logged).
std::string Sendmessages(Writer& w, Req& r, const StringMap& map);

// Ordering a service. Local call: "0|" + the new service id. Agent call:
// the module's order reply with `asid` set to the new service id. Else a
// "-1|" refusal; a refused order leaves nothing behind.
std::string Add(Writer& w, Req& r, StringMap& map, const std::string& agentUserId);

// Activation. Local call (agent "0"): provisions up to limit pending
// services through their product modules, one line per service. Agent call:
// answers the agent about its own service named by the form's `asid`
// ("waitfor", "-1|" + the failure, or the service's configuration).
void Activate_service(Writer& w, Req& r, const std::string& limit, const std::string& agentUserId);

// Asks the product module to suspend the map's `serviceid`; logs and
// returns the outcome text (the service's status is left as it is).
std::string Suspend(Writer& w, Req& r, StringMap& map, const std::string& agentUserId);

// Renewal of one periodic service for the map's `cycle`, charged to the
// owner's balance. Local call: "0"; agent call: the module's renewal quote;
// else a "-1|" refusal. A refused renewal books nothing; a renewal is
// charged and extended once.
std::string Renew(Writer& w, Req& r, StringMap& map, const std::string& agentUserId);

// Books the upgrade the product module reports in the map's serviceConfig
// (its reply to "upgrade_service") for the service serviceID of owner
// userID: the time the service has left at the record's unit price, after
// a coupon or the owner's discount factor, plus its adjustPrice. The
// service takes the record's name, configuration and the raised recurring
// price. Local call: "0"; agent call: the record text; else a "-1|"
// refusal, and nothing is booked.
std::string Upgrade(Writer& w, Req& r, StringMap& map, const std::string& agentUserId);

// The same checks on a module's quote without booking: "" when Upgrade
// would book it for the owner now, else the refusal it would give (for
// instance "-1|Lack of balance"). Asked before the module carries the
// upgrade out, so that an owner who cannot pay leaves the instance as it is.
// charge, when given, receives the amount Upgrade would take now, in whole
// cents with two decimals (the price a customer is shown before confirming).
std::string CheckUpgrade(Writer& w, Req& r, const StringMap& map, const std::string& agentUserId,
                         std::string* charge = nullptr);

// An upgrade through a product module that quotes first is charged before
// the module is asked to carry it out, so that no upgrade the module made
// can stay unpaid: HoldUpgrade books the quote (Upgrade's checks and rows)
// together with a record of the charge held for it (a userfield row of
// kHeldUpgradeType, sid = the service); the module's answer then ends the
// hold with FinishHeldUpgrade: its record becomes the service's, or a
// refusal pays the charge back. A hold the process could not finish (it
// stopped, or the database failed) is finished by the status task
// (SettleHeldUpgrades), which asks the module again with the same
// upgradeID, so a module that already carried it out answers its record
// without doing it twice.
inline constexpr const char* kHeldUpgradeType = "12";

// The claim that keeps one upgrade of a service at a time.
std::string UpgradeClaimKey(const std::string& serviceId);

struct HeldUpgrade {
  std::string refusal;  // a "-1|" text: nothing was charged or held
  std::string token;    // the hold's upgradeID, also set in carryOut
};
// map as for Upgrade with the module's quote as serviceConfig; carryOut is
// the module map of the carry-out, kept with the hold for the status task.
HeldUpgrade HoldUpgrade(Writer& w, Req& r, StringMap& map, const std::string& agentUserId, StringMap& carryOut);

// Ends the hold of the service with the module's answer to the carry-out:
// a "-1|" refusal pays the charge back (and the reseller's credit, and the
// service's price, name and configuration return), anything else is the
// carried-out record. "" when the hold is ended (or was already), else the
// database's error: the hold stays for the status task.
std::string FinishHeldUpgrade(const std::string& serviceId, const std::string& ownerId, const std::string& token,
                              const std::string& moduleReply);

// A module without a quote step carried an upgrade out but its booking
// failed on the database: the booking map is kept as owed, and the status
// task books it. "" when recorded.
std::string OweUpgradeBooking(const StringMap& booking, const std::string& agentUserId);

// The status task's pass over the open money records (userfield rows of
// kHeldUpgradeType): held and owed upgrades, orders whose booking is not
// known to be written, removals the module may have carried out unbooked
// and renewals an upstream panel carried out unbooked; one line per record.
void SettleHeldUpgrades(Writer& w, Req& r);

// Sends the renewal reports the product modules have not accepted yet
// (part of the status task); one line per report.
void RetryRenewReports(Writer& w, Req& r);

// Removing a service: "0|" + the refund, or a "-1|" refusal. The service
// row is claimed (deleted) first inside the refund's transaction, so two
// removals of one service book once. An agent call removes the agent's own
// service with the prorated refund and never calls the module.
std::string Del(Writer& w, Req& r, StringMap& map, const std::string& agentUserId);

// The renewal-notice pass of the status task: notices before the end,
// automatic renewal or expiry after it. Writes only its failure texts.
void Notification_service(Writer& w, Req& r);

// The overdue-service task: suspends or removes one expired service not yet
// visited today, then runs the automatic backup; returns the task text.
std::string Runservicetask(Writer& w, Req& r, const StringMap& map);

// The automatic database backup of the overdue task: a text for the
// scheduler ("Auto backup disabled", "", "0|0", "Auto Backup Success!", ...).
std::string AutoBackupSQL();

// Puts the operations into the entry points the /process dispatcher and
// the reseller API call (web/ZD/entry_points.h). Called at start-up.
void RegisterEntryPoints();

}  // namespace rService
