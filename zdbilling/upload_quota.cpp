/*
 * Keeps one day's per-user tally behind a mutex: a claim checks and counts in one locked step, and
 * a caller whose upload fails passes the same byte count to Release.
 */
#include "zdbilling/upload_quota.h"

#include "baselib/common/time_forms.h"

namespace zdbilling {

std::string UploadQuota::Claim(const std::string& userId, size_t bytes, size_t maxCount, size_t maxBytes) {
  std::lock_guard<std::mutex> lock(mu_);
  const std::string today = baselib::common::Get_yyyyMMdd();
  if (today != day_) {
    used_.clear();
    day_ = today;
  }
  Used& u = used_[userId];
  if (u.count >= maxCount) return kUploadCountReached;
  // Subtracting from maxBytes avoids size_t overflow in a sum: with maxBytes 100 and 70 used, 30
  // more passes and 31 is refused.
  if (bytes > maxBytes || u.bytes > maxBytes - bytes) return kUploadBytesReached;
  ++u.count;
  u.bytes += bytes;
  return "";
}

void UploadQuota::Release(const std::string& userId, size_t bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = used_.find(userId);
  if (it == used_.end()) return;
  if (it->second.count > 0) --it->second.count;
  it->second.bytes = it->second.bytes > bytes ? it->second.bytes - bytes : 0;
}

void UploadQuota::Reset() {
  std::lock_guard<std::mutex> lock(mu_);
  used_.clear();
}

UploadQuota& DailyUploads() {
  static UploadQuota quota;
  return quota;
}

}  // namespace zdbilling
