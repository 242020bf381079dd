// The router's path cleaning: any text gives a rooted path that cleaning
// again leaves as it is.
#include <cstdlib>
#include <string>

#include "baselib/http/clean_path.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view path = zdfuzz::AsText(data, size);
  std::string once = baselib::http::CleanPath(path);
  if (once.empty() || once[0] != '/') abort();
  if (baselib::http::CleanPath(once) != once) abort();
  return 0;
}
