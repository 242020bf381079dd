#pragma once
// The front site's page cache: rendered pages kept in the value cache (so
// that clearing the cache from the administration drops them), with a
// bound on how many stay. Beyond it the least recently used page goes.
#include <cstddef>
#include <string>

namespace zdbilling {

inline constexpr size_t kFrontPageCacheCapacity = 2000;

// The page under key, or empty; a hit makes the page the most recent
// (unless another thread is marking a page at that moment).
std::string FrontPageCacheGet(const std::string& key);
// Stores page under key, dropping the least recently used page when full.
void FrontPageCachePut(const std::string& key, const std::string& page);
// Changes the bound (tests use a small one); drops pages above it.
void SetFrontPageCacheCapacity(size_t capacity);

}  // namespace zdbilling
