// Request bodies: the url-encoded decoder over the whole input, and the
// multipart parser with the first line as the Content-Type header.
#include <string>
#include <vector>

#include "baselib/http/multipart.h"
#include "baselib/http/request.h"
#include "baselib/http/url_encoding.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace baselib::http;
  std::string_view all = zdfuzz::AsText(data, size);
  Values form;
  (void)DecodeUrlEncoded(all, form);
  (void)PercentDecode(all, true);
  (void)PercentDecode(all, false);
  (void)EscapePath(all);

  std::string_view rest = all;
  std::string_view contentType = zdfuzz::TakeLine(rest);
  std::string boundary = MultipartBoundary(contentType);
  if (boundary.empty()) boundary = "b";
  Values fields;
  std::vector<UploadedFile> files;
  MultipartLimits limits;
  limits.maxParts = 50;
  limits.maxPartHeaderBytes = 1024;
  (void)ParseMultipart(rest, boundary, fields, files, limits);
  return 0;
}
