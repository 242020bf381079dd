/*
 * Feeds header reading and frame decoding from one shared buffer, with pos_ marking how much of it
 * has been consumed. ReadHeaderBlock has to run first, because NextFrame decodes from wherever
 * pos_ then stands. Both call Fill only when the buffered bytes do not suffice, so bytes already
 * received are used before another read can block.
 */
#include "tevra/stream_reader.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tevra {
namespace {
// Reads go through a 4096-byte chunk, as a buffered reader would.
constexpr size_t kChunk = 4096;
}  // namespace

bool StreamReader::Fill(std::string& error) {
  if (pos_ > 0 && pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  }
  char chunk[kChunk];
  for (;;) {
    ssize_t n = ::read(fd_, chunk, sizeof chunk);
    if (n > 0) {
      buf_.append(chunk, static_cast<size_t>(n));
      return true;
    }
    if (n == 0) {
      error = "EOF";
      return false;
    }
    if (errno == EINTR) continue;
    error = std::strerror(errno);
    return false;
  }
}

std::string StreamReader::ReadHeaderBlock(std::string& block, size_t limit) {
  block.clear();
  for (;;) {
    while (pos_ < buf_.size()) {
      char c = buf_[pos_++];
      block.push_back(c);
      // The end is tested before the limit, so a block that ends exactly at the limit still
      // succeeds: with limit 3, "A\n\n" is accepted and "A\nB" is refused.
      if (c == '\n' && block.size() >= 2 && block[block.size() - 2] == '\n') return {};
      if (block.size() >= limit) return "header block larger than " + std::to_string(limit) + " bytes";
    }
    std::string error;
    if (!Fill(error)) return error;
  }
}

StreamReader::Result StreamReader::NextFrame(Message& msg, std::string& error) {
  for (;;) {
    size_t used = 0;
    // Rebuilt on each turn, since the erase and Fill below change buf_ and would leave an older
    // view dangling.
    std::string_view pending(buf_);
    pending.remove_prefix(pos_);
    switch (DecodeFrame(pending, msg, used, error)) {
      case DecodeStatus::kOk:
        pos_ += used;
        return Result::kOk;
      case DecodeStatus::kBad:
        return Result::kBad;
      case DecodeStatus::kNeedMore:
        break;
    }
    if (pos_ > 0) {
      buf_.erase(0, pos_);
      pos_ = 0;
    }
    std::string readError;
    if (!Fill(readError)) {
      error = readError == "EOF" ? std::string() : readError;
      return Result::kEnd;
    }
  }
}

}  // namespace tevra
