#pragma once
// The data actions of GetAjax, one function each. Every action decides its
// own rows for admin mode and for other callers; GetAjax has already
// checked the console right of admin mode where the table names one.
#include <string>

#include "web/Ajax/caller.h"

namespace Ajax {

// Catalogue and news: public rows outside admin mode.
std::string NewsAction(const Caller& c);
std::string PglistAction(const Caller& c);
std::string PtlistAction(const Caller& c);
std::string NewtypeAction(const Caller& c);
std::string ProductAction(const Caller& c);
std::string ApdlistAction(const Caller& c);

// Personal tables: outside admin mode only the caller's own rows.
std::string PaysAction(const Caller& c);
std::string UserAction(const Caller& c);
std::string TicketAction(const Caller& c);
std::string ServiceAction(const Caller& c);
std::string ResellerAction(const Caller& c);
std::string UserfieldAction(const Caller& c);

// The column list of `user` in admin mode (also read by userjson).
std::string AdminUserColumns();

// Console only (empty outside admin mode).
std::string ReportAction(const Caller& c);
std::string CouponAction(const Caller& c);
std::string HistoryAction(const Caller& c);
std::string UserjsonAction(const Caller& c);
std::string UsertypeAction(const Caller& c);
std::string ConsumerAction(const Caller& c);
std::string GiftcardAction(const Caller& c);
std::string SysconfigAction(const Caller& c);
std::string UsercertifiAction(const Caller& c);
// Figures joined by "|"; checks its own right by the kind of figure.
std::string CountAction(const Caller& c);

// The coupon check of ordering, renewing and upgrading: p1 the code, p2
// "kind_productid_method_cycle_usergroup_amount".
std::string CouponCodeAction(const Caller& c);

}  // namespace Ajax
