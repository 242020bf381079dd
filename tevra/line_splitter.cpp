/*
 * Collects bytes in line_ across Feed calls and hands each finished or cut line to the sink.
 */
#include "tevra/line_splitter.h"

namespace tevra {

void LineSplitter::Emit() {
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  sink_(std::move(line_));
  line_.clear();
}

void LineSplitter::Feed(std::string_view data) {
  while (!data.empty()) {
    size_t nl = data.find('\n');
    std::string_view part = data.substr(0, nl);
    if (!skipping_) {
      size_t room = kMaxOutputLine - line_.size();
      line_.append(part.substr(0, room));
      // A line of exactly the limit whose line feed is in sight is left to the Emit below;
      // otherwise it goes out now, and skipping_ swallows its line feed later.
      if (part.size() >= room && (part.size() > room || nl == std::string_view::npos) &&
          line_.size() == kMaxOutputLine) {
        Emit();
        skipping_ = true;
      }
    }
    if (nl == std::string_view::npos) return;
    if (skipping_) {
      skipping_ = false;
    } else {
      Emit();
    }
    data.remove_prefix(nl + 1);
  }
}

void LineSplitter::Finish() {
  if (!skipping_ && !line_.empty()) Emit();
  line_.clear();
  skipping_ = false;
}

}  // namespace tevra
