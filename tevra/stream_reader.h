#pragma once
// Reading one connection of the module RPC: first the header block, then
// frames. Bytes read past the header block stay buffered for the frames.
#include <cstddef>
#include <string>
#include <string_view>

#include "tevra/frame.h"

namespace tevra {

// The module reads at most this much of a connection's header block.
inline constexpr size_t kMaxHeaderBlock = 8 * 1024;

class StreamReader {
 public:
  explicit StreamReader(int fd) : fd_(fd) {}

  // Reads up to and including the first two line feeds in a row. Returns an
  // empty text on success, else the failure ("EOF" when the peer closed).
  std::string ReadHeaderBlock(std::string& block, size_t limit = kMaxHeaderBlock);

  enum class Result { kOk, kEnd, kBad };
  // The next frame; kEnd when the peer closed or the read failed (error set
  // for a failure other than a clean close), kBad for a malformed frame.
  Result NextFrame(Message& msg, std::string& error);

 private:
  // Appends what one read gives; false at end of stream or on a failure.
  bool Fill(std::string& error);

  int fd_;
  std::string buf_;
  size_t pos_ = 0;
};

}  // namespace tevra
