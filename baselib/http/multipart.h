#pragma once
// Our multipart/form-data reader (RFC 7578). Pure function over the whole
// body, which the server has already bounded; the limits bound the work.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "baselib/http/request.h"

namespace baselib::http {

struct MultipartLimits {
  size_t maxParts = 1000;
  size_t maxPartHeaderBytes = 8192;
};

// The boundary parameter of a multipart Content-Type, or "" when the type is
// not multipart/form-data or the boundary is missing or malformed.
std::string MultipartBoundary(std::string_view contentType);

// Reads the parts: a part with a filename goes to files, any other named part
// to fields. A part without a name or with a malformed header is dropped.
// Returns "" when the body ended properly, else the error text; the parts
// read before the error are kept.
std::string ParseMultipart(std::string_view body, std::string_view boundary, Values& fields,
                           std::vector<UploadedFile>& files, const MultipartLimits& limits = {});

}  // namespace baselib::http
