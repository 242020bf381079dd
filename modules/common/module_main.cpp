#include "modules/common/module_main.h"

#include <exception>

#include "tevra/module_server.h"

namespace modules::common {

int RunModule(int argc, char** argv, const std::string& name, ModuleAction action) {
  tevra::Register(name, [action = std::move(action)](const tevra::StringMap& args, std::string& reply) {
    try {
      reply = action(args);
    } catch (const std::exception& e) {
      reply = std::string("-1|") + e.what();
    } catch (...) {
      reply = "-1|module failure";
    }
    return std::string();
  });
  // Run returns only when no address could be listened on; the fatal line
  // has told the panel why.
  tevra::Run(argc, argv);
  return 0;
}

}  // namespace modules::common
