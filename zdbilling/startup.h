#pragma once
// Start-up of the program: the start-up values from conf/app.conf, the
// console logo, the database pool and the schema migration (Init); the
// one-argument command line; and Main, which serves.
#include <ostream>
#include <string>

#include "zdbilling/route_table.h"

namespace zdbilling {

// Set once by Init before serving and only read afterwards.
struct StartupValues {
  std::string mainHost;
  std::string port;
  std::string secondHost;
  std::string redirectHost;
  std::string secondRedirectHost;
  std::string consolePath;
};

// The main host stands for this address when [listen] domain is empty.
inline constexpr const char* kDefaultMainHost = "192.168.0.1";
inline constexpr const char* kDefaultPort = "80";
inline constexpr const char* kLogoPath = "templates/backend_c/default/images/zerdak_logo.png";
inline constexpr const char* kLogoSparePath = "templates/backend_c/default/images/zerdak_logo_old.png";

// The normalisations of the [listen] values.
std::string NormaliseMainHost(const std::string& domain);
std::string NormalisePort(const std::string& port);
std::string NormaliseSecondHost(const std::string& host);  // also for redirectdomain2
std::string NormaliseConsolePath(const std::string& path);

// The number of a normalised port into *out; "" or, for an all-digit value
// above 65535 (which would wrap to another port), the start-up error.
std::string ParseListenPort(const std::string& port, unsigned short* out);

const StartupValues& GetStartupValues();
// The SSL flag: read whole by any thread; the module endpoints replace it.
std::string GetSslFlag();
void SetSslFlag(const std::string& flag);

// Runs the start-up steps in the working directory (never fails the
// process: a failed step is logged or recorded and start-up goes on or ends
// early, as each step says).
void Init();

// False only when the file system reports that nothing exists at path (the
// same test as ZD::CheckFileIsExist).
bool checkFileIsExist(const std::string& path);

// The one-argument command line: prints to out, touches nothing else.
void RunCommandLine(const std::string& argument, std::ostream& out);

// The route table's hosts from the start-up values.
RouteHosts HostsOf(const StartupValues& values);

// The program: the command line, or Init and serve until the listener fails.
int Main(int argc, char** argv);

}  // namespace zdbilling
