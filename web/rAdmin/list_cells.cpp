#include "web/rAdmin/list_cells.h"

#include "baselib/common/time_forms.h"
#include "baselib/network/http_client.h"

namespace rAdmin {

std::string Cell(const char* name, const std::string& value) {
  return "<td class=\"ct\" name=\"" + std::string(name) + "\">" + value + "</td>";
}

std::string TimeCell(const std::string& seconds) {
  return "<td>" + baselib::common::ConvertInt64ToTime_ymd_hms(seconds) + "</td>";
}

std::string PlainCell(const std::string& value) { return "<td>" + value + "</td>"; }

std::string ButtonCell() { return "<td class=\"ct\" name=\"mbtn\"></td>"; }

std::string PagerValue(const std::string& value) { return baselib::network::QueryEscape(value); }

}  // namespace rAdmin
