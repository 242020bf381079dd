// JSON path queries: the first line is the path, the rest the document.
#include <string>

#include "baselib/jsonpath/jsonpath.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest = zdfuzz::AsText(data, size);
  std::string_view path = zdfuzz::TakeLine(rest);
  using namespace baselib::jsonpath;
  Result whole = Parse(rest);
  (void)whole.String();
  (void)whole.Array();
  (void)whole.Map();
  (void)whole.Value();
  Result r = Get(rest, path);
  (void)r.String();
  for (const Result& e : r.Array()) (void)e.String();
  (void)r.Map();
  (void)r.Value();
  (void)r.Get(path);
  return 0;
}
