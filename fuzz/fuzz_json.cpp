// GetValue's text scan and the JSON helpers over any text.
#include <string>

#include "baselib/json/json.h"
#include "fuzz/fuzz_input.h"

// Takes the input's first line as the key and the remainder as the text, and runs the JSON helpers
// on them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest = zdfuzz::AsText(data, size);
  std::string key(zdfuzz::TakeLine(rest));
  // TakeLine shortens rest, so text is taken after it; without a newline the key is the whole
  // input and text is empty.
  std::string_view text = rest;
  using namespace baselib::json;
  (void)GetValue(text, key);
  (void)JsonGetValue2(text, key);
  (void)Deserialize2(text);
  auto [value, error] = Deserialize(text);
  if (error.empty()) (void)Serialize(value);
  MyJsonPro pro = NewMyJsonPro(text);
  (void)pro.GetMapData();
  (void)pro.GetValue(key);
  (void)UnescapeJsonString(text);
  (void)QuoteJsonString(text);
  return 0;
}
