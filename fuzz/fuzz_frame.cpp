// What a module or the host reads from its peer: RPC frames off the stream
// (decoded one after the other, as the reader does), the connection header
// block, and the announcement lines a module prints at start.
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_input.h"
#include "tevra/frame.h"
#include "tevra/header_block.h"
#include "tevra/meta_line.h"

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

  (void)tevra::ParseHeaderBlock(buf);
  std::string_view rest = buf;
  std::string_view line = zdfuzz::TakeLine(rest);
  if (auto meta = tevra::ParseMetaLine(line, "ZDM")) (void)tevra::ParseReadyValue(meta->value);
  (void)tevra::ParseReadyValue(rest);
  (void)tevra::ErrorTextOfValue(rest);
  return 0;
}
