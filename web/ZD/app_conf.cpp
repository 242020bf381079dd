#include "web/ZD/app_conf.h"

#include <arpa/inet.h>

#include <algorithm>
#include <mutex>

#include "baselib/common/log.h"
#include "baselib/common/patterns.h"
#include "baselib/common/text_case.h"
#include "baselib/common/random_texts.h"
#include "baselib/encryption/encryption.h"
#include "baselib/zd/self_url.h"
#include "web/ZD/value_cache.h"

namespace ZD {
namespace {

using baselib::common::Log;

// What a getter makes of the file's text: the answer, and whether it is
// kept in the cache (an answer not kept is worked out anew on every call).
struct Reading {
  std::string value;
  bool store = true;
};

std::string Cached(const std::string& cacheKey, const char* confKey,
                   Reading (*decide)(const std::string& raw)) {
  std::string cached = Cache0(cacheKey);
  if (!cached.empty()) return cached;
  Reading r = decide(LoadAppConf("listen", confKey));
  if (r.store && !r.value.empty()) Add_Cache0(cacheKey, r.value);
  return r.value;
}

Reading AsWritten(const std::string& raw) { return {raw, true}; }

std::string ListenPort() {
  std::string port = LoadAppConf("listen", "port");
  return baselib::common::IsNumber(port) ? port : "80";
}

// A [listen] count: digits only (at most maxDigits of them) and at least 1,
// else the fallback.
size_t PositiveNumber(const char* confKey, size_t maxDigits, size_t fallback) {
  std::string v = Cached(std::string("is_listen_") + confKey, confKey, [](const std::string& raw) {
    bool ok = !raw.empty() && raw.size() <= 12 && raw.find_first_not_of("0123456789") == std::string::npos &&
              std::stoull(raw) >= 1;
    return Reading{ok ? raw : "", ok};
  });
  if (v.empty() || v.size() > maxDigits) return fallback;
  return static_cast<size_t>(std::stoull(v));
}

bool IsLoopbackHost(const std::string& hostPort) {
  std::string host = hostPort;
  if (host.starts_with("[")) {
    host = host.substr(1, host.find(']') == std::string::npos ? std::string::npos : host.find(']') - 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  unsigned char addr[16];
  if (inet_pton(AF_INET, host.c_str(), addr) == 1) return addr[0] == 127;
  return host == "localhost" || host == "::1";
}

}  // namespace

std::string GetenKey() {
  std::string key = Cache0("is_enKey");
  if (!key.empty()) return key;
  // One random fallback per run: concurrent first calls must agree on it.
  static std::mutex mu;
  std::lock_guard lock(mu);
  key = Cache0("is_enKey");
  if (!key.empty()) return key;
  key = LoadAppConf("listen", "enKey");
  if (key.empty()) {
    key = baselib::common::GetRandomString(32);
    Log("warning: conf/app.conf has no [listen] enKey; using a random key for this run: "
        "module callbacks will fail and login cookies end with a restart");
  }
  Add_Cache0("is_enKey", key);
  return key;
}

std::string GetConsoleFilePath() {
  return Cached("is_GetConsoleFilePath", "ConsolePath", [](const std::string& raw) {
    return raw.empty() ? Reading{"rConsole", false} : Reading{raw, true};
  });
}

std::string GetSSL() {
  std::string v = Cached("is_ssl_01", "ssl", [](const std::string& raw) {
    if (raw.empty()) return Reading{"0", false};
    return Reading{baselib::common::IsNum(raw) ? raw : "0", true};
  });
  return v == "1" ? "1" : "0";
}

std::string Get_AllowTaskIP() { return Cached("is_config_taskip_string", "AllowTaskIP", AsWritten); }

std::string GetTrustedProxies() { return Cached("is_listen_TrustedProxies", "TrustedProxies", AsWritten); }

std::string GetTrustedCallers() { return Cached("is_listen_TrustedCallers", "TrustedCallers", AsWritten); }

std::string GetSelfURL() {
  return Cached("is_listen_SelfURL", "SelfURL", [](const std::string& raw) {
    return Reading{baselib::zd::SelfURLFrom(raw, LoadAppConf("listen", "port")), true};
  });
}

std::string GetMainHost() {
  return Cached("is_listen_MainHost", "domain", [](const std::string& raw) {
    std::string host = raw;
    for (const char* scheme : {"http://", "https://"}) {
      if (host.starts_with(scheme)) host.erase(0, std::string_view(scheme).size());
    }
    host = baselib::common::ToLowerSimple(host);
    return Reading{host.empty() ? "192.168.0.1" : host, true};
  });
}

std::string GetSiteHost() {
  std::string host = GetMainHost();
  bool hasPort = !host.starts_with("[") ? host.find(':') != std::string::npos : host.find("]:") != std::string::npos;
  if (GetSSL() == "1") {
    if (hasPort) host.erase(host.starts_with("[") ? host.find("]:") + 1 : host.find(':'));
    return host;
  }
  std::string port = ListenPort();
  return hasPort || port == "80" ? host : host + ":" + port;
}

int GetModuleProcessLimit() { return static_cast<int>(PositiveNumber("ModuleProcesses", 6, 32)); }

int GetPaymentProcessLimit() { return static_cast<int>(PositiveNumber("PaymentModuleProcesses", 6, 8)); }

int GetModulePostSeconds() { return static_cast<int>(PositiveNumber("ModulePostSeconds", 6, 30)); }

int GetModuleCallSeconds() {
  int call = static_cast<int>(PositiveNumber("ModuleCallSeconds", 6, 20));
  // The endpoint must answer before the bridge stops waiting for it, or a
  // hung module would keep a thread and a process slot after its caller
  // gave up: the call, the module's start and its stop must fit in the POST.
  int ceiling = std::max(1, GetModulePostSeconds() - kModuleStartStopSeconds);
  return std::min(call, ceiling);
}

size_t GetMaxConnectionsPerIP() { return PositiveNumber("MaxConnectionsPerIP", 9, 256); }

size_t GetMaxReplyBytes() { return PositiveNumber("MaxReplyBytes", 12, 8 * 1024 * 1024); }

size_t GetUploadDailyCount() { return PositiveNumber("UploadDailyCount", 9, 50); }

size_t GetUploadDailyBytes() { return PositiveNumber("UploadDailyBytes", 12, 20 * 1024 * 1024); }

std::string GetMarketURL() {
  return Cached("is_listen_MarketURL", "MarketURL", [](const std::string& raw) {
    if (raw.empty()) return Reading{"", false};
    // The market form carries the operator's account key: plain http only
    // to a service on this host (a test double or a local proxy).
    bool https = raw.starts_with("https://") && raw.size() > 8;
    bool localHttp = raw.starts_with("http://") && IsLoopbackHost(raw.substr(7, raw.find('/', 7) - 7));
    if (!https && !localHttp) {
      Log("warning: [listen] MarketURL must be an https address; the market is off");
      return Reading{"", false};
    }
    return Reading{raw.ends_with("/") ? raw : raw + "/", true};
  });
}

std::string GetPasswordSalt() {
  return Cached("is_listen_PasswordSalt", "PasswordSalt", [](const std::string& raw) {
    return Reading{raw.empty() ? baselib::encryption::DefaultSecrets().passwordSalt : raw, true};
  });
}

std::string GetKeySalt() {
  return Cached("is_listen_KeySalt", "KeySalt", [](const std::string& raw) {
    return Reading{raw.empty() ? baselib::encryption::DefaultSecrets().keySalt : raw, true};
  });
}

}  // namespace ZD
