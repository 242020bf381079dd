/*
 * Collects text in one string; each append ends in Append, which grows it under Guarded and
 * returns the same buffer for chaining.
 */
#include "baselib/stringbuffer/buffer.h"

#include <new>

#include "baselib/common/log.h"
#include "baselib/common/utf8.h"

namespace baselib::stringbuffer {
namespace {

template <typename F>
Buffer& Guarded(Buffer& self, F grow) {
  try {
    grow();
  } catch (const std::bad_alloc&) {
    // std::string::append changes nothing when it throws, so the earlier text stays and only this
    // piece is dropped.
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
  // Surrogates such as 0xD800 have no valid UTF-8 form.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  std::string encoded;
  common::AppendUtf8(encoded, cp);
  return Append(encoded);
}

Buffer& Buffer::AppendBytes(const std::vector<uint8_t>& bytes) {
  return Append(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace baselib::stringbuffer
