/*
 * Sets the program up and then either answers a one-argument command line or serves HTTP until the
 * server stops. Main runs the shared set-up first, then Init, which reads conf/app.conf, opens the
 * database and runs the installed migration; only then are the handlers registered and the route
 * table built from the values Init left in g_values. Those values are plain globals because they
 * are written before serving begins, while the SSL flag has its own lock. Init returns nothing, so
 * Main goes on after an early end and fills the gaps with defaults.
 */
#include "zdbilling/startup.h"
#include "zdbilling/shared_services.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <iostream>
#include <mutex>

#include "baselib/common/file_copy.h"
#include "baselib/common/log.h"
#include "baselib/common/text_case.h"
#include "baselib/common/time_forms.h"
#include "baselib/mysql/mysql.h"
#include "baselib/network/local_ip.h"
#include "baselib/network/remote_ip.h"
#include "baselib/zd/ini_file.h"
#include "web/ZD/app_conf.h"
#include "web/ZD/db_backup.h"
#include "web/ZD/files.h"
#include "zdbilling/console_routes.h"
#include "web/rModule/action.h"
#include "web/rModule/script_plugin_loader.h"
#include "zdbilling/front_pages.h"
#include "zdbilling/http_server.h"
#include "zdbilling/module_endpoints.h"
#include "zdbilling/area_handlers.h"
#include "zdbilling/process.h"
#include "zdbilling/schema_upgrade_hook.h"

namespace zdbilling {
namespace {

using baselib::common::Log;

StartupValues g_values;
// Guards g_ssl, which can be replaced while other threads read it; readers get a copy taken under
// the lock.
std::mutex g_sslMu;
std::string g_ssl;

// The search resumes where the last match was cut out, so each pass either shortens the text or
// ends the loop. part must not be empty: an empty one is found at once, erases nothing and would
// loop forever.
std::string RemoveAll(std::string s, const std::string& part) {
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at)) s.erase(at, part.size());
  return s;
}

std::string MissingKey(const std::string& key) { return "key \"" + key + "\" not found in section [listen]"; }

// A failed migration is an operator-visible event: a logs row, or standard
// output when even that row cannot be written.
void RecordUpgradeFailure(const std::string& error) {
  std::string text = error;
  for (const char* quote : {"'", "\"", "`"}) text = RemoveAll(text, quote);
  std::string remark = "数据库结构升级发生错误：" + text;
  std::string err = baselib::mysql::ExecuteSql(
      "INSERT INTO logs (`type`, `remark`, `status`, `time`) VALUES (?, ?, ?, ?)",
      {-1, remark, -1, baselib::common::ConverSqlTime()});
  if (!err.empty()) std::cout << remark << std::endl;
}

}  // namespace

std::string NormaliseMainHost(const std::string& domain) {
  std::string host = domain;
  if (host.starts_with("http://")) host = RemoveAll(host, "http://");
  if (host.starts_with("https://")) host = RemoveAll(host, "https://");
  host = baselib::common::ToLowerSimple(host);
  return host.empty() ? kDefaultMainHost : host;
}

// Only the characters are checked here: "80a" and "-1" become the default, while "70000" passes
// through and is refused later by ParseListenPort.
std::string NormalisePort(const std::string& port) {
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return kDefaultPort;
  return port;
}

std::string ParseListenPort(const std::string& port, unsigned short* out) {
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) {
    return "[listen] port is not a number";
  }
  // Leading zeros are dropped so that the length test counts real digits: "00080" becomes "80",
  // and "000", which has no other digit, becomes "0".
  size_t digits = port.find_first_not_of('0');
  std::string significant = digits == std::string::npos ? "0" : port.substr(digits);
  // The length test comes first because std::stoul throws on a number too long for its type; at
  // most five digits ever reach it.
  if (significant.size() > 5 || std::stoul(significant) > 65535) {
    // Only the first 30 characters are quoted, so an endless run of digits cannot flood the log
    // line.
    return "[listen] port " + port.substr(0, 30) + (port.size() > 30 ? "..." : "") +
           " is not a TCP port: it must be a number from 0 to 65535";
  }
  *out = static_cast<unsigned short>(std::stoul(significant));
  return "";
}

std::string NormaliseSecondHost(const std::string& host) { return RemoveAll(baselib::common::ToLowerSimple(host), " "); }

std::string NormaliseConsolePath(const std::string& path) { return path.empty() ? "rConsole" : path; }

const StartupValues& GetStartupValues() { return g_values; }

std::string GetSslFlag() {
  std::lock_guard<std::mutex> lock(g_sslMu);
  return g_ssl;
}

void SetSslFlag(const std::string& flag) {
  std::lock_guard<std::mutex> lock(g_sslMu);
  g_ssl = flag;
}

bool checkFileIsExist(const std::string& path) { return ZD::CheckFileIsExist(path); }

void Init() {
  // Starts from empty strings, so each value that an early return leaves unset is recognisably
  // empty to HostsOf and NormalisePort.
  g_values = StartupValues();
  char cwd[PATH_MAX];
  if (!getcwd(cwd, sizeof cwd)) {
    Log("Get Pwd Error：", " ", std::strerror(errno));
    return;
  }
  // Backups made from the console or by the automatic task land there.
  if (std::string err = ZD::EnsureBackupFolder(); !err.empty()) Log("Backup folder Error:", " ", err);
  std::string confPath = cwd;
  for (char& c : confPath) {
    if (c == '\\') c = '/';
  }
  confPath += "/conf/app.conf";

  baselib::zd::IniFile ini;
  std::string loadError = ini.Load(confPath);
  if (!loadError.empty()) {
    // An unreadable file does not end start-up: the values stay empty and the database is still
    // opened. A file that loads but lacks domain or port returns before the database step.
    Log("Load app.conf Error:", " ", loadError);
  } else {
    if (!ini.Has("listen", "domain")) {
      Log("Get listen domain", " ", MissingKey("domain"));
      return;
    }
    g_values.mainHost = NormaliseMainHost(ini.Get("listen", "domain"));
    if (!ini.Has("listen", "port")) {
      Log("Get listen port", " ", MissingKey("port"));
      return;
    }
    g_values.port = NormalisePort(ini.Get("listen", "port"));
    g_values.secondHost = NormaliseSecondHost(ZD::LoadAppConf("listen", "domain2"));
    g_values.secondRedirectHost = NormaliseSecondHost(ZD::LoadAppConf("listen", "redirectdomain2"));
    g_values.consolePath = NormaliseConsolePath(ZD::LoadAppConf("listen", "ConsolePath"));
    g_values.redirectHost = ZD::LoadAppConf("listen", "redirectdomain");
    SetSslFlag(ZD::GetSSL());
  }

  if (!checkFileIsExist(kLogoPath) && checkFileIsExist(kLogoSparePath)) {
    baselib::common::CopyFile(kLogoSparePath, kLogoPath);  // the outcome does not matter
  }

  // The pool has to be open before the migration runs and before a failure of it can be written to
  // the logs table. When it cannot be opened, both are left out.
  std::string dbError = baselib::mysql::InitDB();
  if (!dbError.empty()) {
    std::cout << "数据库连接失败：" << dbError << std::endl;
    return;
  }
  std::string upgradeError = RunSchemaUpgrade();
  if (!upgradeError.empty()) RecordUpgradeFailure(upgradeError);
}

void RunCommandLine(const std::string& argument, std::ostream& out) {
  out << "Commond: " << argument << "\n";
  if (argument == "localip") out << "IP: " << baselib::network::GetLocalIp() << "\n";
  out.flush();
}

RouteHosts HostsOf(const StartupValues& values) {
  RouteHosts hosts;
  hosts.mainHost = values.mainHost;
  hosts.secondHost = values.secondHost;
  hosts.redirectHost = values.redirectHost;
  hosts.secondRedirectHost = values.secondRedirectHost;
  // When start-up ended early the console keeps its default address.
  hosts.consolePath = NormaliseConsolePath(values.consolePath);
  return hosts;
}

int Main(int argc, char** argv) {
  // Handled before any set-up, so the command line needs neither the configuration nor the
  // database.
  if (argc == 2) {
    RunCommandLine(argv[1], std::cout);
    return 0;
  }
  if (argc > 2) {
    std::cerr << "usage: " << argv[0] << " [argument]   (no argument serves; \"localip\" prints the local IPv4 address)"
              << std::endl;
    return 2;
  }
  // Has to precede Init: it installs the migration that Init runs, and with no hook installed that
  // step would silently do nothing.
  SetUpSharedServices();
  Init();
  RegisterConsoleHandlers();
  rModule::SetScriptPluginLoader(rModule::RunScriptPlugin);
  RegisterFrontHandlers();
  RegisterModuleEndpoints();
  RegisterAreaHandlers();
  RegisterProcessHandlers();
  Router router = BuildRouteTable(HostsOf(g_values));
  Log("Listen Zerdak Billing && DataTime ", baselib::common::ConvertToLoaclTimeString());
  ServerOptions options;
  options.address = "0.0.0.0";
  // Normalised a second time because Init may have ended before it set the port; the empty string
  // then becomes "80".
  std::string portError = ParseListenPort(NormalisePort(g_values.port), &options.port);
  if (!portError.empty()) {
    Log(portError);
    return 1;
  }
  options.maxConnectionsPerAddress = ZD::GetMaxConnectionsPerIP();
  // Clients behind one proxy all connect from its address, so a cap per address would count them
  // as one; the listed proxies are therefore exempt.
  options.uncappedAddresses = baselib::network::TrustedProxies::Parse(ZD::GetTrustedProxies());
  HttpServer server(options, router.AsDispatcher());
  std::string err = server.Start();
  if (!err.empty()) {
    Log(err);
    return 1;
  }
  // Blocks for as long as the server runs. Getting past it means serving has ended, which is
  // reported as exit status 1.
  server.Wait();
  return 1;
}

}  // namespace zdbilling
