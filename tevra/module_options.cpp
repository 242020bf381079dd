#include "tevra/module_options.h"

namespace tevra {
namespace {

struct Option {
  const char* name;
  const char* help;
  std::string ModuleConfig::*field;
  const char* fallback;
};

const Option kOptions[] = {
    {"tevra:prefix", "Prefix to output lines", &ModuleConfig::prefix, "tevra"},
    {"tevra:proto", "Protocol to use: unix or tcp", &ModuleConfig::proto, "unix"},
    {"tevra:unixdir", "Alternative directory for unix socket", &ModuleConfig::unixdir, ""},
};

std::string Usage(const std::string& program) {
  std::string out = "Usage of " + program + ":\n";
  for (const Option& o : kOptions) {
    out += "  -" + std::string(o.name) + " string\n    \t" + o.help;
    if (*o.fallback) out += " (default \"" + std::string(o.fallback) + "\")";
    out += "\n";
  }
  return out;
}

// Why a value the parser took cannot be served, or empty. A started module
// serves until it is told to exit, so a transport it would only guess at, or
// a prefix the host could not find its lines by, ends it at once instead.
std::string InvalidValue(const ModuleConfig& conf) {
  if (conf.proto != "unix" && conf.proto != "tcp") {
    return "invalid value \"" + conf.proto + "\" for flag -tevra:proto: Specify 'unix' or 'tcp'.";
  }
  if (conf.prefix.empty()) return "invalid value \"\" for flag -tevra:prefix: the prefix may not be empty";
  for (unsigned char c : conf.prefix) {
    if (c < 0x20 || c == 0x7f) {
      return "invalid value for flag -tevra:prefix: the prefix may not hold a line break or control character";
    }
  }
  return "";
}

}  // namespace

OptionsResult ParseModuleOptions(const std::vector<std::string>& args, const std::string& program, ModuleConfig& conf,
                                 std::string& message) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') break;  // the first plain argument ends the options
    if (a == "--") break;
    std::string body = a.substr(a[1] == '-' ? 2 : 1);
    std::string name = body, value;
    bool hasValue = false;
    if (size_t eq = body.find('='); eq != std::string::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      hasValue = true;
    }
    if (name == "h" || name == "help") {
      message = Usage(program);
      return OptionsResult::kHelp;
    }
    const Option* found = nullptr;
    for (const Option& o : kOptions) {
      if (name == o.name) found = &o;
    }
    if (!found) {
      message = "flag provided but not defined: -" + name + "\n" + Usage(program);
      return OptionsResult::kBad;
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) {
        message = "flag needs an argument: -" + name + "\n" + Usage(program);
        return OptionsResult::kBad;
      }
      value = args[++i];
    }
    conf.*(found->field) = value;
  }
  if (std::string why = InvalidValue(conf); !why.empty()) {
    message = why + "\n" + Usage(program);
    return OptionsResult::kBad;
  }
  return OptionsResult::kOk;
}

}  // namespace tevra
