// The module's instance of an order while its booking is not known to be
// written: the record that says so, the take-back once it is claimed, and
// the status task's settling of records their request left.
#include "baselib/common/log.h"
#include "baselib/common/random.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/rModule/action.h"
#include "web/rModule/upstream_removal.h"
#include "web/rService/open_records.h"
#include "web/rService/order_parts.h"

namespace rService::order {
namespace {

// MarkOrderUnsure and SettleUnsureOrder must build the same name from the token. If they differed,
// the status task would not notice that the order's request is still running.
std::string ClaimKey(const std::string& token) { return "order_booking_" + token; }

// Removes the instance without asking whether the order was booked; that must be settled by the
// caller, normally by claiming the record first.
void TakeBack(Writer& w, Req& r, const OrderRequest& o, const std::string& module, const StringMap& reply,
              const std::string& replyText, bool resold, const std::string& why) {
  std::string answer;
  if (resold) {
    // A resold instance lives upstream and is found by the asid in the reply, not through the
    // local module.
    answer = rModule::RemoveUpstreamService(w, r, o.productId, Member(reply, "asid"));
  } else {
    // No service row exists for this order, so both service ids are "0" and the module gets its
    // own reply back as serviceConfig to find the instance by.
    rModule::ModuleMap m = {{"action", "remove_service"}, {"moduleID", module},     {"productID", o.productId},
                            {"userID", o.buyerId},        {"serviceID", "0"},        {"ssid", "0"},
                            {"serviceConfig", replyText}, {"forceDelete", "1"},      {"returnBalance", "0"}};
    answer = rModule::Action(w, r, "getModuleResponse2", m);
  }
  // The note is written whatever the removal answered and quotes that answer, so the operator also
  // sees a removal that did not succeed.
  const std::string logged = open::NoteForTheOperator(
      "order", o.buyerId, "0",
      "Order of product [" + o.productId + "] refused after the module accepted it (" + why + "); " +
          (resold ? "upstream service [" + Member(reply, "asid") + "]" : std::string("module instance")) +
          " removal answered: " + answer);
  if (!logged.empty()) baselib::common::Log("order take-back not recorded: ", logged);
}

}  // namespace

// A reply that does not parse gives an empty map instead of an error. The raw text is passed
// beside the map wherever an instance is taken back.
StringMap DecodeModuleReply(const std::string& reply) {
  auto [members, error] = baselib::json::Deserialize2(reply);
  return error.empty() ? members : StringMap{};
}

namespace {

// Flags are stored as the texts "1" and "0", because SettleUnsureOrder compares them as text. A
// renamed key must be renamed there too.
nlohmann::json UnsureValue(const UnsureOrder& unsure, const OrderRequest& o, const ProductRow& product, bool resold,
                           const std::string& replyText, bool answered) {
  return {{"token", unsure.token},
          {"buyerId", o.buyerId},
          {"productId", o.productId},
          {"module", product.module},
          {"resold", resold ? "1" : "0"},
          {"answered", answered ? "1" : "0"},
          {"reply", replyText}};
}

}  // namespace

UnsureOrder MarkOrderUnsure(const OrderRequest& o, const ProductRow& product, bool resold) {
  UnsureOrder out;
  out.token = baselib::common::RandomFromAlphabet("0123456789abcdef", 32);
  // The flag is claimed before the record is written. The other way round, the status task could
  // find the record with its flag free and settle an order still in progress.
  out.claim = ZD::ClaimCacheFlag(ClaimKey(out.token));
  open::Written written = open::Write(o.buyerId, "0", open::kOrderUnsure, UnsureValue(out, o, product, resold, "", false));
  out.id = written.id;
  out.error = written.error;
  return out;
}

std::string NoteOrderAnswer(const UnsureOrder& unsure, const OrderRequest& o, const ProductRow& product, bool resold,
                            const std::string& replyText) {
  // The whole value is written again, now with the reply. From here the status task can remove the
  // instance itself, where an unanswered record only lets it tell the operator.
  return open::Update(unsure.id, UnsureValue(unsure, o, product, resold, replyText, true));
}

void EndUnansweredOrder(const UnsureOrder& unsure, const OrderRequest& o, const std::string& replyText) {
  if (rModule::OutcomeUnknown(replyText)) {
    // The module may have made an instance that nobody knows: the record
    // stays, and the status task tells the operator.
    baselib::common::Log("order ", unsure.token, " for user ", o.buyerId, " of product ", o.productId,
                         ": the module's answer was lost (", replyText, "); left to the status task");
    return;
  }
  // The module's refusal is certain here, so there is no instance to remove and claiming just ends
  // the record. kSettled means that it had already ended, which is no failure.
  if (std::string e = open::Claim(unsure.id); !e.empty() && e != open::kSettled) {
    baselib::common::Log("order ", unsure.token, " for user ", o.buyerId, " refused by its module; its record is left: ",
                         e);
  }
}

void TakeBackUnlessBooked(Writer& w, Req& r, const UnsureOrder& unsure, const OrderRequest& o,
                          const ProductRow& product, const StringMap& reply, const std::string& replyText, bool resold,
                          const std::string& why) {
  // Without a record there is nothing to claim, and the removal goes ahead directly.
  if (!unsure.id.empty()) {
    // The claim decides who owns the instance, so it comes before the removal. Settled means that
    // someone else has dealt with it, and removing it now could take away a booked service. Any
    // other error leaves the question open, so the instance stays for the status task.
    const std::string claimed = open::Claim(unsure.id);
    if (claimed == open::kSettled) return;
    if (!claimed.empty()) {
      baselib::common::Log("order for user ", o.buyerId, " refused (", why,
                           "); its instance is left to the status task: ", claimed);
      return;
    }
  }
  TakeBack(w, r, o, product.module, reply, replyText, resold, why);
}

void TakeBackUnnoted(Writer& w, Req& r, const UnsureOrder& unsure, const OrderRequest& o, const ProductRow& product,
                     const StringMap& reply, const std::string& replyText, bool resold, const std::string& why) {
  // Unlike in TakeBackUnlessBooked, the claim's result cannot stop the removal; a failure is only
  // logged. The caller must therefore already know that no booking was written.
  if (std::string claimed = open::Claim(unsure.id); !claimed.empty() && claimed != open::kSettled) {
    baselib::common::Log("order ", unsure.token, " for user ", o.buyerId, ": its record is left: ", claimed);
  }
  TakeBack(w, r, o, product.module, reply, replyText, resold, why);
}

bool WasBooked(Writer& w, Req& r, const UnsureOrder& unsure, const OrderRequest& o, const ProductRow& product,
               const StringMap& reply, const std::string& replyText, bool resold) {
  const std::string claimed = open::Claim(unsure.id);
  // Book claims its open record in the same transaction that writes the service, so a record found
  // settled shows that the commit went through.
  if (claimed == open::kSettled) {
    baselib::common::Log("order for user ", o.buyerId, ": the booking's commit was lost with the connection, ",
                         "but the booking was written");
    return true;
  }
  // Getting the claim proves the opposite: the booking did not take the record, so its instance
  // can be removed.
  if (claimed.empty()) {
    TakeBack(w, r, o, product.module, reply, replyText, resold, "the booking was not written");
  } else {
    baselib::common::Log("order for user ", o.buyerId, ": not known whether the booking was written; ",
                         "the status task settles it: ", claimed);
  }
  // False covers two cases, a booking that was not written and one still unknown. Only the log
  // tells them apart.
  return false;
}

// An empty result means settled or nothing to do now; otherwise it is the error that kept the
// record from being settled.
std::string SettleUnsureOrder(Writer& w, Req& r, const baselib::mysql::Row& row) {
  // With exceptions turned off, a value that is not JSON gives a discarded value instead of
  // throwing out of the task.
  const nlohmann::json value = nlohmann::json::parse(row.at("value"), nullptr, false);
  ZD::CacheFlag inFlight = ZD::ClaimCacheFlag(ClaimKey(open::Text(value, "token")));
  // A flag held elsewhere means that the order is still being worked on, so the record is left as
  // it is.
  if (!inFlight) return "";
  if (open::Text(value, "answered") == "0") {
    // The module's answer to the order was never learnt: the instance it
    // may have made has no id here, and asking again could make a second
    // (or buy a second upstream service), so the operator looks for it by
    // the order's key, which the module was sent as orderID.
    const std::string logged = open::NoteForTheOperator(
        "order", row.at("userid"), "0",
        "Order [" + open::Text(value, "token") + "] of product [" + open::Text(value, "productId") +
            "]: the module's answer was lost and nothing was charged; an instance it may have made under this "
            "orderID is not known here, check the module");
    // The operator is told before the record is claimed. If the note fails, the record remains and
    // a later run can try again; claimed first, the order would be forgotten.
    if (!logged.empty()) return logged;
    const std::string ended = open::Claim(row.at("id"));
    return ended == open::kSettled ? "" : ended;
  }
  // Here the claim comes first, because an instance is about to be removed and a booked one must
  // not be.
  const std::string claimed = open::Claim(row.at("id"));
  if (claimed == open::kSettled) return "";
  if (!claimed.empty()) return claimed;
  // Only the two fields that TakeBack reads are filled. If it comes to use another, the record
  // must store that field as well.
  OrderRequest o;
  o.buyerId = open::Text(value, "buyerId");
  o.productId = open::Text(value, "productId");
  const std::string replyText = open::Text(value, "reply");
  TakeBack(w, r, o, open::Text(value, "module"), DecodeModuleReply(replyText), replyText, open::Text(value, "resold") == "1",
           "the booking was not written");
  // The removal's answer is not returned, since the record is already claimed and no later run
  // would repeat it; the operator's note holds it.
  return "";
}

}  // namespace rService::order
