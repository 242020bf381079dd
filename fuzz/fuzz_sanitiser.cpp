// The stored-text sanitiser and its reverse.
#include <string>

#include "baselib/common/sanitiser.h"
#include "fuzz/fuzz_input.h"

// Converts the raw input, then reverses both the input itself and the converted text, so the
// reverse also meets text that ConvertString may never produce.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = zdfuzz::AsText(data, size);
  std::string converted = baselib::common::ConvertString(text);
  (void)baselib::common::UnConvertString(text);
  (void)baselib::common::UnConvertString(converted);
  return 0;
}
