#pragma once
// The byte encoding shared by the host and every module program.
//
// A frame is a 4-byte big-endian payload length followed by the payload:
//   method   u32 length + bytes   ("Object.Method")
//   seq      u64 big-endian       (matches a reply to its request)
//   error    u32 length + bytes   (empty on success and in requests)
//   value    u8 tag + data        (0 none, 1 text, 2 text map, 3 integer)
// Text: u32 length + bytes (any bytes). Map: u32 count, then key/value texts,
// keys strictly unique. Integer: 8 bytes big-endian two's complement.
// Every length is checked against what is left of the payload, and a frame
// larger than kMaxFrameSize is refused before anything is buffered for it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>

namespace tevra {

using StringMap = std::map<std::string, std::string>;
using Value = std::variant<std::monostate, std::string, StringMap, int64_t>;

// The largest payload either side accepts (a module request map with a
// product configuration fits many times over).
inline constexpr size_t kMaxFrameSize = 16 * 1024 * 1024;

struct Message {
  std::string method;
  uint64_t seq = 0;
  std::string error;
  Value value;
};

// The whole frame, length prefix included. Fails (empty result, error set)
// only when the payload would exceed kMaxFrameSize.
std::string EncodeFrame(const Message& msg, std::string* error = nullptr);

enum class DecodeStatus { kNeedMore, kOk, kBad };

// Decodes the first frame of buf. kOk: msg filled, used = bytes of the frame.
// kNeedMore: buf holds only a prefix of a valid-so-far frame. kBad: the bytes
// can never become a frame (error says why); the stream must be dropped.
// Safe for any byte sequence.
DecodeStatus DecodeFrame(std::string_view buf, Message& msg, size_t& used, std::string& error);

}  // namespace tevra
