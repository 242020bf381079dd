#pragma once
// Money into the balance from the client area: the payment methods, an
// online top-up through a payment module (booked later by the module's
// callback, see rModule/payment_booking.h), the poll for its booking, the
// finance page and the redemption of a gift card.
#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace rUser {

// c=payment: at=select (the enabled payment methods as JSON), at=url (a
// top-up: the module's payment address, and a pending journal row),
// at=verifypay (the booked amount of a top-up, or "-1"). Writes its reply.
void PaymentForm(baselib::http::ResponseWriter& w, baselib::http::Request& r);

// c=finance: the finance page for a request that is not a POST (returned
// for the console frame); a POST with at=cardpay redeems a gift card and
// writes its reply ("0|" + amount or "-1|" + message) itself.
std::string FinanceForm(baselib::http::ResponseWriter& w, baselib::http::Request& r);

}  // namespace rUser
