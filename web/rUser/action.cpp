#include "web/rUser/action.h"

#include <functional>

#include "web/ZD/login_cookie.h"
#include "web/ZD/read_tp.h"
#include "web/rUser/account_pages.h"
#include "web/rUser/codes.h"
#include "web/rUser/finance.h"
#include "web/rUser/module_form.h"
#include "web/rUser/order.h"
#include "web/rUser/referral.h"
#include "web/rUser/registration.h"
#include "web/rUser/service_pages.h"
#include "web/rUser/sign_in.h"
#include "web/rUser/tickets.h"
#include "web/rUser/verified.h"

namespace rUser {
namespace {

using baselib::http::Request;
using baselib::http::ResponseWriter;
using Handler = std::function<std::string(ResponseWriter&, Request&, const std::string& c)>;

// A handler that writes its own reply.
Handler Reply(void (*fn)(ResponseWriter&, Request&)) {
  return [fn](ResponseWriter& w, Request& r, const std::string&) {
    fn(w, r);
    return std::string();
  };
}

// A handler that returns a page (and may write a short reply itself).
Handler Page(std::string (*fn)(ResponseWriter&, Request&)) {
  return [fn](ResponseWriter& w, Request& r, const std::string&) { return fn(w, r); };
}

// The words of the client area with a handler. The pages of the other
// client-area actions (services, tickets, ...) join this
// table as they are built; until then their words show the dashboard.
const std::map<std::string, Handler>& Table() {
  static const std::map<std::string, Handler> table{
      {"reg", Reply(RegForm)},
      {"login", Reply(LoginForm)},
      {"logout", Reply(LogoutForm)},
      {"adminlogin", Reply(AdminLoginForm)},
      {"sendvcode", Reply(SendvcodeForm)},
      {"myservice", Myservice},
      {"module", [](ResponseWriter& w, Request& r, const std::string&) { return ModuleForm(w, r, "0"); }},
      {"editservice", Reply(editserviceForm)},
      {"order", Page(OrderForm)},
      {"payment", Reply(PaymentForm)},
      {"finance", Page(FinanceForm)},
      {"transaction", [](ResponseWriter& w, Request& r, const std::string& c) { return TransactionForm(w, r, c); }},
      {"userinfo", [](ResponseWriter& w, Request& r, const std::string&) { return UserinfoForm(w, r); }},
      {"myreferral", [](ResponseWriter& w, Request& r, const std::string& c) { return ReferralForm(w, r, c); }},
      {"withdraw", Reply(withdrawForm)},
      {"goReferralUrl", Reply(goReferralUrlForm)},
      {"verified", Page(VerifiedForm)},
      {"myticket", MyticketForm},
      {"myviewticket", Page(Myviewticket)},
  };
  return table;
}

}  // namespace

std::string Action(const std::string& c, ResponseWriter& w, Request& r) {
  auto it = Table().find(c);
  if (it == Table().end()) return IndexForm(w, r);
  return it->second(w, r, c);
}

std::string Actions(ResponseWriter& w, Request& r, const std::string& action,
                    const std::map<std::string, std::string>& map) {
  if (action == "checkcode") Imgcode_Page(w, r, map);
  if (action == "saveticket") return Saveticket(w, r, map);
  return "";
}

}  // namespace rUser
