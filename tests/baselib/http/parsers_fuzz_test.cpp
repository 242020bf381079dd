// Random and mutated inputs for every parser of the request model. Run
// under AddressSanitizer, this finds out-of-range reads and endless loops;
// the checks are the invariants every output must keep.
#include <gtest/gtest.h>

#include <random>

#include "baselib/http/clean_path.h"
#include "baselib/http/cookie_header.h"
#include "baselib/http/multipart.h"
#include "baselib/http/request_fill.h"
#include "baselib/http/url_encoding.h"

namespace baselib::http {
namespace {

// Characters that mean something to the parsers, plus a zero and a non-ASCII byte. It must stay an
// array: sizeof counts past the zero byte, where strlen would stop.
const char kAlphabet[] = "ab=&;%2Ee+ \"\\\r\n-/.:\x00\xff";

std::string RandomText(std::mt19937& rng, size_t maxLen) {
  std::uniform_int_distribution<size_t> len(0, maxLen);
  // The upper bound is inclusive, so - 2 gives the last index before the literal's closing zero.
  std::uniform_int_distribution<size_t> pick(0, sizeof(kAlphabet) - 2);
  std::string s(len(rng), ' ');
  for (char& c : s) c = kAlphabet[pick(rng)];
  return s;
}

std::string Mutate(std::mt19937& rng, std::string s) {
  std::uniform_int_distribution<int> times(1, 4);
  // An erase can empty the text, and size() - 1 would then wrap around; hence the check on every
  // round.
  for (int i = times(rng); i > 0 && !s.empty(); --i) {
    size_t at = std::uniform_int_distribution<size_t>(0, s.size() - 1)(rng);
    switch (rng() % 3) {
      case 0: s.erase(at, 1 + rng() % 8); break;
      case 1: s.insert(at, RandomText(rng, 6)); break;
      default: s[at] = kAlphabet[rng() % (sizeof(kAlphabet) - 1)]; break;
    }
  }
  return s;
}

TEST(ParserFuzz, NoParserMisbehavesOnAnyBytes) {
  // The fixed seed makes each run use the same inputs, so a failure can be repeated.
  std::mt19937 rng(20261217);
  const std::string seedMultipart =
      "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n1\r\n"
      "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\nContent-Type: a/b\r\n\r\nxx\r\n--B--";
  for (int i = 0; i < 20000; ++i) {
    std::string text = i % 2 ? RandomText(rng, 64) : Mutate(rng, "a=1&b=%41&c=x+y; d=\"q\"/../x//y");
    Values values;
    DecodeUrlEncoded(text, values);
    std::map<std::string, std::string> cookies;
    ParseCookieHeader(text, cookies);
    std::string clean = CleanPath(text);
    ASSERT_EQ(clean.front(), '/');
    // Cleaning a clean path must change nothing; otherwise two layers that both clean could see
    // different paths.
    ASSERT_EQ(CleanPath(clean), clean) << text;
    ASSERT_EQ(clean.find("/../"), std::string::npos);

    Values fields;
    std::vector<UploadedFile> files;
    ParseMultipart(Mutate(rng, seedMultipart), "B", fields, files);
    MultipartBoundary(text);

    Request r;
    r.method = "POST";
    r.target = "/" + text;
    // Every third round declares the multipart body as a URL-encoded form, so that parser too
    // meets bytes not meant for it.
    r.headers.Add("Content-Type", i % 3 ? "multipart/form-data; boundary=B" : "application/x-www-form-urlencoded");
    r.body = Mutate(rng, seedMultipart);
    // The result is ignored on purpose: refusing a target is fine here, and the form is filled
    // either way.
    FillRequestTarget(r);
    FillRequestForm(r);
  }
}

}  // namespace
}  // namespace baselib::http
