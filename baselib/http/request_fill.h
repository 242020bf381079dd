#pragma once
// Fills the derived fields of a Request from what came over the wire: the
// server calls these after it has read the request line, headers and body.
// Pure functions, so a test can run them on any bytes.
#include <string_view>

#include "baselib/http/multipart.h"
#include "baselib/http/request.h"
#include "baselib/http/url_encoding.h"

namespace baselib::http {

// From req.target: rawPath, rawQuery and the decoded path; an absolute
// target ("http://host/path") also names the host, which then replaces
// req.host. False when the target is not a valid origin or absolute form or
// its path is not valid percent-encoding (the server answers 400).
bool FillRequestTarget(Request& req);

// The cookies from every Cookie header (first value of a name counts).
void FillRequestCookies(Request& req);

struct BodyFormLimits {
  FormLimits urlEncoded;
  MultipartLimits multipart;
};

// req.query from rawQuery; for POST, PUT and PATCH also req.postForm (and
// req.files) from an url-encoded or multipart body. The body is never
// decompressed. A multipart body that ends badly keeps the parts read before
// the fault, and req.formError says what went wrong.
void FillRequestForm(Request& req, const BodyFormLimits& limits = {});

}  // namespace baselib::http
