#pragma once
// Fetches a file (a module package, an update) into the working directory.
#include <string>

#include "baselib/network/http_settings.h"

namespace baselib::network {

// GETs url into the file fileName of the working directory; "" on success,
// else the error text. Only https is fetched (plain http only from a
// loopback address) and redirects go to https only. The reply must be 200
// and within DownloadMaxBytes(), the whole transfer within
// DownloadSeconds(). The body lands in a temporary file that replaces
// fileName (mode 0644) only when everything arrived: a failure leaves no
// file and an older file of that name untouched. fileName must be a bare
// name: no "/" or "\", no "..".
std::string Download(const std::string& url, const std::string& fileName);

}  // namespace baselib::network
