/*
 * Walks the layout once, looking one character past each "%", so inserted values are never
 * searched for "%s" themselves.
 */
#include "web/tpEngine/format_text.h"

namespace tpEngine {

std::string FormatText(std::string_view layout, const std::vector<std::string>& values) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < layout.size(); ++i) {
    // A "%" at the very end is copied as it stands.
    if (layout[i] == '%' && i + 1 < layout.size()) {
      if (layout[i + 1] == 's') {
        if (next < values.size()) out += values[next];
        ++next;
        ++i;
        continue;
      }
      if (layout[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
    }
    out += layout[i];
  }
  return out;
}

}  // namespace tpEngine
