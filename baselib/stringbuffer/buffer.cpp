#include "baselib/stringbuffer/buffer.h"

#include <new>

#include "baselib/common/log.h"

namespace baselib::stringbuffer {
namespace {

template <typename F>
Buffer& Guarded(Buffer& self, F grow) {
  try {
    grow();
  } catch (const std::bad_alloc&) {
    baselib::common::Log("*****内存不够了！******");
  }
  return self;
}

}  // namespace

Buffer& Buffer::Append(std::string_view text) {
  return Guarded(*this, [&] { data_.append(text); });
}

Buffer& Buffer::AppendInt(int64_t value) { return Append(std::to_string(value)); }

Buffer& Buffer::AppendUint(uint64_t value) { return Append(std::to_string(value)); }

Buffer& Buffer::AppendRune(char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  char out[4];
  size_t n;
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  return Append(std::string_view(out, n));
}

Buffer& Buffer::AppendBytes(const std::vector<uint8_t>& bytes) {
  return Append(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace baselib::stringbuffer
