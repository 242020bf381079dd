#pragma once
// A growable text builder for the page builders. The integer appends and the
// character append have different names, so that an int never silently
// becomes a character.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace baselib::stringbuffer {

class Buffer {
 public:
  Buffer& Append(std::string_view text);
  Buffer& AppendInt(int64_t value);     // decimal digits, "-" when negative
  Buffer& AppendUint(uint64_t value);   // decimal digits
  Buffer& AppendRune(char32_t codePoint);  // the character in UTF-8 (U+FFFD when invalid)
  Buffer& AppendBytes(const std::vector<uint8_t>& bytes);

  const std::string& String() const { return data_; }
  size_t Len() const { return data_.size(); }

 private:
  std::string data_;
};

inline Buffer NewBuffer() { return Buffer(); }

}  // namespace baselib::stringbuffer
