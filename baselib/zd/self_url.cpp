/*
 * Chooses the configured URL or a loopback one, then strips trailing slashes, so "a//" ends as
 * "a".
 */
#include "baselib/zd/self_url.h"

#include "baselib/common/patterns.h"

namespace baselib::zd {

std::string SelfURLFrom(const std::string& selfUrl, const std::string& port) {
  std::string url = selfUrl;
  if (url.empty()) url = "http://127.0.0.1:" + (baselib::common::IsNumber(port) ? port : std::string("80"));
  while (url.ends_with("/")) url.pop_back();
  return url;
}

}  // namespace baselib::zd
