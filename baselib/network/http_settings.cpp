/*
 * Holds the process-wide limits and the CA file path behind setters and getters. The numbers are
 * atomics, while the path is a string and needs a mutex. Setters replace zero or negative numbers
 * with the built-in default, so getters always return a positive limit.
 */
#include "baselib/network/http_settings.h"

#include <curl/curl.h>

#include <atomic>
#include <mutex>

namespace baselib::network {
namespace {

std::mutex g_caMutex;
std::string g_caFile;
std::atomic<int> g_requestSeconds{kDefaultRequestSeconds};
std::atomic<int64_t> g_replyMaxBytes{kDefaultReplyMaxBytes};
std::atomic<int> g_downloadSeconds{kDefaultDownloadSeconds};
std::atomic<int64_t> g_downloadMaxBytes{kDefaultDownloadMaxBytes};

}  // namespace

void InitHttpClient() {
  static std::once_flag once;
  // Concurrent first callers wait here until the one initialisation has finished.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void SetCaFile(const std::string& path) {
  std::lock_guard lock(g_caMutex);
  g_caFile = path;
}

std::string CaFile() {
  // The copy for the caller is made while the lock is held, so a concurrent SetCaFile cannot
  // change it halfway.
  std::lock_guard lock(g_caMutex);
  return g_caFile;
}

void SetDefaultRequestSeconds(int seconds) {
  g_requestSeconds = seconds > 0 ? seconds : kDefaultRequestSeconds;
}

int DefaultRequestSeconds() { return g_requestSeconds; }

void SetReplyMaxBytes(int64_t maxBytes) { g_replyMaxBytes = maxBytes > 0 ? maxBytes : kDefaultReplyMaxBytes; }

int64_t ReplyMaxBytes() { return g_replyMaxBytes; }

void SetDownloadLimits(int seconds, int64_t maxBytes) {
  g_downloadSeconds = seconds > 0 ? seconds : kDefaultDownloadSeconds;
  g_downloadMaxBytes = maxBytes > 0 ? maxBytes : kDefaultDownloadMaxBytes;
}

int DownloadSeconds() { return g_downloadSeconds; }
int64_t DownloadMaxBytes() { return g_downloadMaxBytes; }

}  // namespace baselib::network
