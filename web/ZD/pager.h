#pragma once
// The pager bar under every list: First, Previous, up to 13 page numbers
// around the current one, Next and Last.
#include <cstdint>
#include <string>

namespace ZD {

// url holds "$page" wherever the page number goes; it is put into the
// links as given, so callers pass text that is safe in an HTML attribute.
// An empty text when total < 2. The current page's link carries
// class="currentPage".
std::string GetPageString(const std::string& url, int64_t page, int64_t total);
// The same pager, for the front-site template engine.
std::string GetPageStringFrontend(const std::string& url, int64_t page, int64_t total);

}  // namespace ZD
