// Which failures of a module call leave its outcome open.
#include <array>
#include <string_view>

#include "web/rModule/action.h"

namespace rModule {

bool OutcomeUnknown(const std::string& reply) {
  if (!reply.starts_with("-1|")) return false;
  // The module endpoint's texts for a call that was made and not answered
  // (the module host's time limit, the module's connection dropping), and
  // the bridge's own for a post whose answer did not come in time or broke
  // off.
  static constexpr std::array<std::string_view, 6> kOpen = {
      " did not answer ",       "connection is shut down", "Operation timed out",
      "Timeout was reached",    "Empty reply from server", "Recv failure"};
  for (std::string_view text : kOpen) {
    if (reply.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace rModule
