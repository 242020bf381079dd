#pragma once
// Booking of a paid online top-up that a payment module reports: the one
// place where such a payment reaches a balance.
#include <string>

namespace rModule {

struct PaymentNotice {
  std::string orderid;           // pays.orderid of the pending top-up
  std::string description;       // stored as the row's remark (already sanitised)
  std::string paidAmount;        // what the gateway says was paid
};

// Books the pending top-up in one transaction and returns the reply text.
// The row's change from pending to done is a conditional update whose
// affected-row count decides, so a notification delivered twice, or many
// times at once, credits once. The user's balance, the row's remark and
// balance, and, for a top-up made through a reseller's gateway settings,
// the charge of the reseller its row records (`config` member resellerID;
// never one a notification names) with its journal row (type -4) are
// written in the same transaction: all or nothing. Balances
// move by relative updates and each journal row holds the balance read back
// after its change, so balance = sum of journal holds under any concurrency;
// a reseller that is the buyer itself is charged and credited the same
// amount (two journal rows that cancel out).
//   "0|1"  booked now, or booked before (a repeated notification is
//          acknowledged so that the gateway stops repeating it);
//   "0|0"  no pending row for a real user: nothing to book;
//   "-1|…" a paid amount that is not the
//          order's amount (to the cent; the order stays pending), reseller
//          balance too low (the order
//          stays pending and a `logs` row tells the operator), or a
//          database error (nothing changed).
std::string BookCompletedPayment(const PaymentNotice& notice);

}  // namespace rModule
