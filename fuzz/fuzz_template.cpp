// The front-site template engine over a fixed small theme: any page text
// renders to some text, never crashes or loops. Each input becomes the page
// file "page.html" of a theme folder that also holds an include and a page
// that includes itself. No database is open, so database tags render empty.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "baselib/common/log.h"
#include "baselib/http/request.h"
#include "baselib/http/response.h"
#include "fuzz/fuzz_input.h"
#include "web/tpEngine/render_context.h"

namespace {

std::string g_theme;

void Quiet(std::string_view) {}

void WriteFile(const std::string& name, const std::string& text) {
  std::ofstream(g_theme + name, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char dir[] = "/tmp/zdfuzz-theme-XXXXXX";
  if (!mkdtemp(dir)) abort();
  g_theme = std::string(dir) + "/";
  WriteFile("head.html", "<title><!--zerdak_template type=\"variable\" name=\"site_name\"--><!--/zerdak_template--></title>");
  WriteFile("loop.html", "<!--zerdak_template type=\"file\" name=\"loop.html\"--><!--/zerdak_template-->");
  baselib::common::SetLogSink(Quiet);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteFile("page.html", std::string(zdfuzz::AsText(data, size)));
  baselib::http::Request r;
  r.method = "GET";
  r.host = "shop.example";
  r.path = "/page.html";
  r.query["page"] = {"2"};
  r.query["id"] = {"1"};
  baselib::http::ResponseWriter w;
  tpEngine::RenderContext ctx(w, r, g_theme);
  tpEngine::RenderWithin(ctx, "page.html");
  return 0;
}
