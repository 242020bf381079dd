/*
 * Walks the body from delimiter to delimiter with one position, pos, which stands just after a
 * delimiter at the start of each turn. A turn checks the delimiter line, cuts out the header block
 * and the data, moves pos on, and then files the part as a field or an upload. MultipartBoundary
 * supplies the boundary from the Content-Type beforehand. Broken framing ends the parse with an
 * error, while a part with unusable headers is merely dropped.
 */
#include "baselib/http/multipart.h"

#include "baselib/http/header_params.h"
#include "baselib/http/headers.h"

namespace baselib::http {
namespace {

bool ValidBoundary(std::string_view b) {
  // An empty boundary would reduce the delimiter to "--", which ordinary data may contain.
  if (b.empty() || b.size() > 70) return false;
  for (unsigned char c : b) {
    if (c < 0x20 || c >= 0x7f) return false;
  }
  return true;
}

// Reads "Name: value" lines; false for a line without a colon.
bool ParsePartHeaders(std::string_view block, Headers& out) {
  while (!block.empty()) {
    size_t eol = block.find("\r\n");
    std::string_view line = block.substr(0, eol);
    block = eol == std::string_view::npos ? std::string_view() : block.substr(eol + 2);
    if (line.empty()) continue;
    size_t colon = line.find(':');
    // One bad line, including one with an empty name, makes the caller drop the whole part.
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    out.Add(line.substr(0, colon), value);
  }
  return true;
}

}  // namespace

std::string MultipartBoundary(std::string_view contentType) {
  HeaderValue v = ParseHeaderParams(contentType);
  if (v.value != "multipart/form-data") return "";
  auto it = v.params.find("boundary");
  if (it == v.params.end() || !ValidBoundary(it->second)) return "";
  return it->second;
}

std::string ParseMultipart(std::string_view body, std::string_view boundary, Values& fields,
                           std::vector<UploadedFile>& files, const MultipartLimits& limits) {
  if (!ValidBoundary(boundary)) return "multipart: invalid boundary";
  const std::string delim = "--" + std::string(boundary);
  const std::string nextDelim = "\r\n" + delim;

  // Skip the preamble up to the first delimiter at a line start.
  size_t pos;
  // The first delimiter may open the body, with no line break before it; later ones are matched
  // with their CRLF.
  if (body.substr(0, delim.size()) == delim) {
    pos = delim.size();
  } else {
    size_t at = body.find(nextDelim);
    if (at == std::string_view::npos) return "multipart: no parts";
    pos = at + nextDelim.size();
  }

  size_t parts = 0;
  // With boundary "x", the body "--x\r\n\r\nhi\r\n--x--" starts at pos 3. The delimiter line ends
  // at 5, the empty header block at 7, and the data is bytes 7 and 8. pos then becomes 9 + 5 = 14,
  // where "--" ends the parse.
  while (true) {
    // After a delimiter: "--" closes the body, else transport padding and CRLF.
    if (body.substr(pos, 2) == "--") return "";
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    if (body.substr(pos, 2) != "\r\n") return "multipart: malformed delimiter line";
    pos += 2;
    if (++parts > limits.maxParts) return "multipart: too many parts";

    size_t headerEnd;
    std::string_view headerBlock;
    // Without this case the search for a blank line would run on into the part's data.
    if (body.substr(pos, 2) == "\r\n") {
      headerEnd = pos + 2;  // a part without headers
    } else {
      size_t end = body.find("\r\n\r\n", pos);
      if (end == std::string_view::npos || end - pos > limits.maxPartHeaderBytes) {
        return end == std::string_view::npos ? "multipart: unexpected end of part header"
                                             : "multipart: part header too large";
      }
      headerBlock = body.substr(pos, end - pos);
      headerEnd = end + 4;
    }
    // The CRLF before a delimiter belongs to the delimiter, so it is not part of the data.
    size_t dataEnd = body.find(nextDelim, headerEnd);
    if (dataEnd == std::string_view::npos) return "multipart: unexpected end of body";
    std::string_view data = body.substr(headerEnd, dataEnd - headerEnd);
    // pos moves on before the checks below, so each continue starts at the next delimiter.
    pos = dataEnd + nextDelim.size();

    Headers headers;
    if (!ParsePartHeaders(headerBlock, headers)) continue;
    HeaderValue disposition = ParseHeaderParams(headers.Get("Content-Disposition"));
    if (disposition.value != "form-data") continue;
    auto name = disposition.params.find("name");
    if (name == disposition.params.end()) continue;
    auto fileName = disposition.params.find("filename");
    // The presence of filename decides, so an empty one still makes the part an upload.
    if (fileName != disposition.params.end()) {
      files.push_back(UploadedFile{name->second, fileName->second, headers.Get("Content-Type"), std::string(data)});
    } else {
      fields[name->second].emplace_back(data);
    }
  }
}

}  // namespace baselib::http
