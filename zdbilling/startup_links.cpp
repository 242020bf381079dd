/*
 * Small helpers for start-up: settings read from conf/app.conf, the host's IPv4 address, the local
 * time as text and the slot for the schema migration. The helpers keep no state except that slot,
 * which SetSchemaUpgrade fills and RunSchemaUpgrade reads under one lock.
 */
#include "zdbilling/startup_links.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>

#include "baselib/common/log.h"
#include "baselib/zd/ini_file.h"

namespace zdbilling {
namespace {

std::mutex g_upgradeMu;
SchemaUpgrade g_upgrade;

}  // namespace

std::string AppConfValue(const std::string& section, const std::string& key) {
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) return "";
  baselib::zd::IniFile ini;
  if (!ini.Load(std::string(cwd) + "/conf/app.conf").empty()) return "";
  return ini.Get(section, key);
}

std::string SslSetting() { return AppConfValue("listen", "ssl") == "1" ? "1" : "0"; }

std::string LocalIpv4() {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    baselib::common::Log("GetLocalIp Error: ", std::strerror(errno));
    return "localhost";
  }
  std::string found;
  for (struct ifaddrs* a = list; a && found.empty(); a = a->ifa_next) {
    // An interface can be listed without an address, and reading its family would then go through
    // a null pointer.
    if (!a->ifa_addr || !a->ifa_netmask) continue;
    struct in_addr v4;
    if (a->ifa_addr->sa_family == AF_INET) {
      v4 = reinterpret_cast<struct sockaddr_in*>(a->ifa_addr)->sin_addr;
    } else if (a->ifa_addr->sa_family == AF_INET6) {
      const struct in6_addr& v6 = reinterpret_cast<struct sockaddr_in6*>(a->ifa_addr)->sin6_addr;
      if (!IN6_IS_ADDR_V4MAPPED(&v6)) continue;
      std::memcpy(&v4, &v6.s6_addr[12], 4);
    } else {
      continue;
    }
    if ((ntohl(v4.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &v4, text, sizeof text)) found = text;
  }
  freeifaddrs(list);
  return found.empty() ? "localhost" : found;
}

std::string LocalTimeText() {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char buf[32];
  strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

void SetSchemaUpgrade(SchemaUpgrade upgrade) {
  std::lock_guard<std::mutex> lock(g_upgradeMu);
  g_upgrade = std::move(upgrade);
}

std::string RunSchemaUpgrade() {
  SchemaUpgrade upgrade;
  {
    // Only the copy is made under the lock. The migration runs after it is released, so a long run
    // does not block SetSchemaUpgrade, and calling that from within the migration does not
    // deadlock.
    std::lock_guard<std::mutex> lock(g_upgradeMu);
    upgrade = g_upgrade;
  }
  return upgrade ? upgrade() : "";
}

}  // namespace zdbilling
