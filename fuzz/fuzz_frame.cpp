// What a module or the host reads from its peer: RPC frames (decoded one
// after the other, and through the connection reader both halves use, fed by
// a pipe), the connection header block, and the announcement lines a module
// prints at start.
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"
#include "tevra/frame.h"
#include "tevra/header_block.h"
#include "tevra/meta_line.h"
#include "tevra/stream_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view buf = zdfuzz::AsText(data, size);
  std::string_view stream = buf;
  while (!stream.empty()) {
    tevra::Message msg;
    size_t used = 0;
    std::string error;
    tevra::DecodeStatus st = tevra::DecodeFrame(stream, msg, used, error);
    if (st != tevra::DecodeStatus::kOk) break;
    if (used == 0 || used > stream.size()) abort();  // no progress or past the end
    // What was read must be written back the same way and read again.
    std::string encodeError;
    std::string again = tevra::EncodeFrame(msg, &encodeError);
    if (encodeError.empty()) {
      tevra::Message back;
      size_t usedBack = 0;
      if (tevra::DecodeFrame(again, back, usedBack, error) != tevra::DecodeStatus::kOk) abort();
      if (back.method != msg.method || back.seq != msg.seq || back.error != msg.error ||
          back.value != msg.value)
        abort();
    }
    stream.remove_prefix(used);
  }

  // The input is at most -max_len bytes, well under a pipe's buffer, so it
  // is written whole before the reader starts.
  int fds[2];
  if (pipe(fds) == 0) {
    if (write(fds[1], buf.data(), buf.size()) == static_cast<ssize_t>(buf.size())) {
      close(fds[1]);
      fds[1] = -1;
      tevra::StreamReader reader(fds[0]);
      std::string block;
      if (reader.ReadHeaderBlock(block).empty()) {
        (void)tevra::ParseHeaderBlock(block);
        tevra::Message msg;
        std::string error;
        while (reader.NextFrame(msg, error) == tevra::StreamReader::Result::kOk) {
        }
      }
    }
    if (fds[1] >= 0) close(fds[1]);
    close(fds[0]);
  }

  (void)tevra::ParseHeaderBlock(buf);
  std::string_view rest = buf;
  std::string_view line = zdfuzz::TakeLine(rest);
  if (auto meta = tevra::ParseMetaLine(line, "ZDM")) (void)tevra::ParseReadyValue(meta->value);
  (void)tevra::ParseReadyValue(rest);
  (void)tevra::ErrorTextOfValue(rest);
  return 0;
}
