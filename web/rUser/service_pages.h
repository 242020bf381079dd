#pragma once
// The client's services: the list with its filters and the batch renewal,
// the detail page with the module's panel, and the automatic-renewal switch.
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace rUser {

// c=myservice: the list page (returned for framing); with `at=renew` and
// `ids` the batch renewal (writes "0" or the first refusal); with `id` the
// detail page, or with `at=view_service` the product module's panel.
std::string Myservice(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& c);

// c=editservice: switches automatic renewal of service `id` on
// (`autorenew` "0") or off; writes the reply.
void editserviceForm(baselib::http::ResponseWriter& w, baselib::http::Request& r);

// The most services one batch renewal takes when the setting
// `renew_batch_limit` names no number above 0.
inline constexpr int kDefaultRenewBatchLimit = 20;

namespace services {

// Who is asking and what they may see.
struct Viewer {
  std::string id = "0";
  bool isAdmin = false;
  bool hasServiceRight = false;  // an administrator with the console right `service`
  std::string rightsError;       // the database's error when the administrator's rights could not be read
  bool isReseller = false;
};
Viewer ReadViewer(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& id);

std::string DetailPage(baselib::http::ResponseWriter& w, baselib::http::Request& r, const Viewer& v,
                       const std::string& serviceId);

}  // namespace services
}  // namespace rUser
