#pragma once
// Cuts a child's output stream into lines of at most kMaxOutputLine bytes.
// A longer line is passed on cut at the limit and the rest of it, up to its
// line feed, is dropped, so the stream keeps draining whatever the child
// writes.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace tevra {

inline constexpr size_t kMaxOutputLine = 64 * 1024;

class LineSplitter {
 public:
  using Sink = std::function<void(std::string line)>;
  explicit LineSplitter(Sink sink) : sink_(std::move(sink)) {}

  void Feed(std::string_view data);
  // End of stream: a last line without a line feed counts too.
  void Finish();

 private:
  void Emit();
  Sink sink_;
  std::string line_;
  bool skipping_ = false;  // inside the dropped tail of an over-long line
};

}  // namespace tevra
