/*
 * Prepares stored values for display in a page, un-sanitising text before escaping it so that the
 * HTML escaping works on the raw form.
 */
#include "web/rUser/page_text.h"

#include "baselib/common/html_escape.h"
#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/time_forms.h"

namespace rUser {

std::string PageText(std::string_view stored) {
  return baselib::common::HtmlEscape(baselib::common::UnConvertString(stored));
}

std::string PageTime(const std::string& stored) {
  // Exactly ten digits, such as 1700000000, are formatted as a timestamp; anything else is shown
  // as text.
  if (stored.size() == 10 && baselib::common::IsNumber(stored)) {
    return baselib::common::FormatLocalTime(baselib::common::StringToInt64(stored),
                                            baselib::common::TimeForm::kFull);
  }
  return PageText(stored);
}

}  // namespace rUser
