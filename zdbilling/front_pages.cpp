#include "zdbilling/front_pages.h"

#include "baselib/common/file_beneath.h"
#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_replace.h"
#include "baselib/json/json.h"
#include "web/ZD/app_conf.h"
#include "web/ZD/login_cookie.h"
#include "web/ZD/settings.h"
#include "web/tpEngine/template_parser.h"
#include "zdbilling/front_page_cache.h"
#include "zdbilling/handler_registry.h"
#include "zdbilling/route_table.h"
#include "zdbilling/startup.h"

namespace zdbilling {
namespace {

using baselib::http::Request;
using baselib::http::ResponseWriter;

constexpr const char* kPlainNotFound = "404 page not found";

std::string Var(const Request& r, const std::string& name) {
  auto it = r.vars.find(name);
  return it == r.vars.end() ? "" : it->second;
}

void RedirectToMainHost(ResponseWriter& w, const Request& r, std::initializer_list<const char*> vars) {
  std::string target = (GetSslFlag() == "1" ? "https://" : "http://") + GetStartupValues().mainHost;
  for (const char* v : vars) target += "/" + Var(r, v);
  w.Redirect(target, 301);
}

// A target without scheme and host is taken relative to the directory of
// the request's path, as a browser would.
std::string Resolve(const Request& r, const std::string& target) {
  if (target.find("://") != std::string::npos || target.starts_with("/")) return target;
  std::string path = r.path.empty() ? "/" : r.path;
  return path.substr(0, path.rfind('/') + 1) + target;
}

// Where a front page may come from: anywhere (the handler, on a worker),
// or only from memory (on the I/O thread, where nothing may wait for the
// database or a file).
enum class Source { Anywhere, MemoryOnly };

bool ServeThroughCache(ResponseWriter& w, Request& r, const std::string& page, Source source) {
  // A signed-in visitor's key needs the account check, which may ask the
  // database.
  if (source == Source::MemoryOnly && !r.Cookie("zduss").empty()) return false;
  std::string key = FrontPageCacheKey(w, r, page);
  std::string text = FrontPageCacheGet(key);
  if (text.empty()) {
    if (source == Source::MemoryOnly) return false;
    tpEngine::RenderResult rendered = tpEngine::RenderPage(page, w, r);
    text = std::move(rendered.text);
    // A "not found" answer is not kept: anyone could fill the cache with
    // made-up page names.
    bool keep = !rendered.notFound && baselib::json::GetValue(ZD::ReadConfig("tp_path"), "frontend_cache") == "1" &&
                text.find("<!--no-cache-->") == std::string::npos;
    if (keep) FrontPageCachePut(key, text);
  }
  w.SetStatus(200);
  w.Write(text);
  return true;
}

bool SiteMode(ResponseWriter& w, Request& r, const std::string& page, Source source) {
  std::string mode =
      source == Source::MemoryOnly ? ZD::ReadConfigCached("site_url_mode") : ZD::ReadConfig("site_url_mode");
  std::string modeValue = baselib::json::GetValue(mode, "mode");
  if (modeValue == "0") return ServeThroughCache(w, r, page, source);
  if (source == Source::MemoryOnly) return false;
  std::string url = baselib::json::GetValue(mode, "url");
  std::string target;
  if (modeValue == "1") {
    target = "/" + ZD::GetConsoleFilePath();
  } else if (modeValue == "2") {
    target = url.empty() ? "/" + ZD::GetConsoleFilePath() : url;
  } else {
    target = url;
  }
  target = baselib::common::ReplaceAll(target, "\\", "");
  w.Redirect(Resolve(r, target), 301);
  return true;
}

bool HomePage(ResponseWriter& w, Request& r, Source source) {
  w.SetHeader("Content-Type", "text/html");
  return SiteMode(w, r, "index.html", source);
}

bool ThemePage(ResponseWriter& w, Request& r, Source source) {
  std::string page;
  if (r.vars.contains("key")) {
    page = Var(r, "key") + ".html";
    w.SetHeader("Content-Type", "text/html");
  } else {
    std::string products = Var(r, "products");
    std::string subkey = Var(r, "subkey");
    page = subkey.empty() && !r.vars.contains("subkey") ? "" : products + "/" + subkey;
    if (page.ends_with(".js")) w.SetHeader("Content-Type", "text/javascript");
    if (page.ends_with(".css")) w.SetHeader("Content-Type", "text/css");
  }
  return SiteMode(w, r, page, source);
}

// The plain files' directory: tp_path.frontend without its leading "/".
std::string PlainFileDirectory() {
  std::string dir = baselib::json::GetValue(ZD::ReadConfig("tp_path"), "frontend");
  if (dir.starts_with("/")) dir.erase(0, 1);
  // An empty folder would name the working directory (or, with the "/"
  // added, the file system root): no theme, no file.
  if (dir.empty()) return "";
  if (!dir.ends_with("/")) dir += "/";
  return dir;
}

void PlainFile(ResponseWriter& w, const Request& r, const std::string& var, const std::string& ext) {
  using baselib::common::BeneathResult;
  std::string name = Var(r, var);
  std::string dir = PlainFileDirectory();
  w.SetStatus(200);
  // Read beneath the theme folder like the pages: a NUL from the address
  // ("/index.html%00.txt") or a link to elsewhere finds nothing.
  baselib::common::BeneathText read;
  if (!name.empty() && !dir.empty()) read = baselib::common::ReadFileBeneath(dir, name + ext);
  if (read.result == BeneathResult::Missing) {
    w.Write(kPlainNotFound);
    return;
  }
  w.Write(read.result == BeneathResult::Opened ? read.text : "-1|" + read.error);
}

}  // namespace

std::string FrontPageCacheKey(ResponseWriter& w, Request& r, const std::string& page) {
  std::string login = ZD::GetUCS(w, r, "zduss", -1);
  size_t dot = login.find('.');
  std::string user = dot == std::string::npos ? "0" : login.substr(0, dot);
  std::string rawId = r.FormValue("id");
  std::string id = baselib::common::IsNum(rawId) ? baselib::common::ConvertString(rawId) : "0";
  // The user id is digits only and ends at the first "_": "1" + "2index.html"
  // and "12" + "index.html" never share a key.
  return "is_tp_frontend_" + user + "_" + page + "_" + id;
}

void Index303(ResponseWriter& w, Request& r) { RedirectToMainHost(w, r, {}); }
void Index304(ResponseWriter& w, Request& r) { RedirectToMainHost(w, r, {"subcontent"}); }
void Index305(ResponseWriter& w, Request& r) { RedirectToMainHost(w, r, {"subcontent", "subcontent2"}); }
void Index306(ResponseWriter& w, Request& r) {
  RedirectToMainHost(w, r, {"subcontent", "subcontent2", "subcontent3"});
}

void Index301(ResponseWriter& w, Request& r) { HomePage(w, r, Source::Anywhere); }

void IndexPage(ResponseWriter& w, Request& r) { ThemePage(w, r, Source::Anywhere); }

void RobotsTXT(ResponseWriter& w, Request& r) { PlainFile(w, r, "txtName", ".txt"); }

void XMLFunc(ResponseWriter& w, Request& r) {
  w.SetHeader("Content-Type", "text/xml");
  PlainFile(w, r, "xmlName", ".xml");
}

void ICOFunc(ResponseWriter& w, Request& r) {
  w.SetHeader("Content-Type", "image/x-icon");
  PlainFile(w, r, "icoName", ".ico");
}

void RegisterFrontHandlers() {
  namespace names = handler_names;
  RegisterHandler(names::kIndex301, Index301);
  RegisterHandler(names::kIndex303, Index303);
  RegisterHandler(names::kIndex304, Index304);
  RegisterHandler(names::kIndex305, Index305);
  RegisterHandler(names::kIndex306, Index306);
  RegisterHandler(names::kIndexPage, IndexPage);
  // A page already in the page cache, for a visitor who is not signed in,
  // is answered on the I/O thread: it waits for nothing.
  RegisterMemoryAnswer(names::kIndex301, [](ResponseWriter& w, Request& r) {
    return HomePage(w, r, Source::MemoryOnly);
  });
  RegisterMemoryAnswer(names::kIndexPage, [](ResponseWriter& w, Request& r) {
    return ThemePage(w, r, Source::MemoryOnly);
  });
  RegisterHandler(names::kRobotsTXT, RobotsTXT);
  RegisterHandler(names::kXMLFunc, XMLFunc);
  RegisterHandler(names::kICOFunc, ICOFunc);
}

}  // namespace zdbilling
