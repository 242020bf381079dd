/*
 * Turns Unix seconds into a list cell by joining the time formatter and PlainCell.
 */
#include "web/rAdmin/list_cells.h"

#include "baselib/common/time_forms.h"
#include "web/rAdmin/console.h"

namespace rAdmin {

std::string TimeCell(const std::string& seconds) {
  return PlainCell(baselib::common::ConvertInt64ToTime_ymd_hms(seconds));
}

}  // namespace rAdmin
