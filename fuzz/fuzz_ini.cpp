// The INI reader over any text.
#include <string>

#include "baselib/zd/ini_file.h"
#include "fuzz/fuzz_input.h"

// Parses the raw input, then does both lookups whatever Parse returned, so they also meet the
// state that malformed text leaves behind.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  baselib::zd::IniFile ini;
  (void)ini.Parse(zdfuzz::AsText(data, size), "fuzz");
  (void)ini.Get("app", "httpport");
  (void)ini.GetSection("");
  return 0;
}
