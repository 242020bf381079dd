/*
 * Parses the typed amount and the limit to whole cents, so the comparison and the returned text
 * rest on the same rounded number.
 */
#include "web/rUser/topup_amount.h"

#include "baselib/common/patterns.h"
#include "web/rModule/money_cents.h"

namespace rUser {

TopUpAmount ReadTopUpAmount(const std::string& typed, const std::string& maxSetting) {
  auto limit = rModule::ParseCents(maxSetting);
  if (!limit || *limit <= 0) limit = rModule::ParseCents(kDefaultTopUpMax);
  auto cents = baselib::common::IsNum(typed) ? rModule::ParseCents(typed) : std::nullopt;
  if (!cents || *cents <= 0) return {"", "-1|Invalid amount"};
  // An amount equal to the limit passes.
  if (*cents > *limit) return {"", "-1|Amount exceeds the limit"};
  return {rModule::FormatCents(*cents), ""};
}

}  // namespace rUser
