#pragma once
// The command-line options of a module program.
#include <string>
#include <vector>

namespace tevra {

struct ModuleConfig {
  std::string proto = "unix";  // "tcp" or "unix"; anything else is refused
  std::string addr;            // the address finally listened on
  std::string prefix = "tevra";
  std::string unixdir;
};

enum class OptionsResult { kOk, kHelp, kBad };

// Reads "-name=value", "--name=value" and "-name value" for tevra:proto,
// tevra:unixdir and tevra:prefix, up to the first argument that is no
// option or "--". kBad (an unknown option, one without its value, a
// protocol other than "unix" or "tcp", an empty prefix or one holding a
// control character): message holds the complaint followed by the usage
// text; kHelp (-h, -help): message holds the usage text.
OptionsResult ParseModuleOptions(const std::vector<std::string>& args, const std::string& program, ModuleConfig& conf,
                                 std::string& message);

}  // namespace tevra
