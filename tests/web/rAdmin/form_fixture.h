#pragma once
// What the console form tests share: a fresh install with the default
// themes in the working directory, and requests as the console shell hands
// them to a form.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "baselib/http/request.h"
#include "baselib/http/response.h"
#include "baselib/mysql/mysql.h"
#include "tests/support/test_env.h"
#include "web/ZD/install.h"
#include "web/ZD/value_cache.h"

namespace radmintest {

inline void InstallWithThemes() {
  zdtest::WriteAppConf();
  zdtest::InitDatabase();
  ASSERT_EQ(ZD::InstallFreshDatabase(zdtest::SourceDir() + "/sql").error, "");
  std::filesystem::copy(zdtest::SourceDir() + "/templates", "templates",
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  ZD::ClearIsCacheValue("");
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// A request of method with query and body pairs (a name may repeat).
inline baselib::http::Request FormRequest(const std::string& method, const Pairs& query, const Pairs& body = {}) {
  baselib::http::Request r;
  r.method = method;
  r.path = "/rConsole";
  r.host = "127.0.0.1";
  r.remoteAddr = "127.0.0.1:40000";
  for (const auto& [k, v] : query) r.query[k].push_back(v);
  for (const auto& [k, v] : body) r.postForm[k].push_back(v);
  return r;
}

// What a form wrote and returned.
struct FormResult {
  std::string written;
  std::string page;
};

template <typename Form>
FormResult Call(Form form, const std::string& c, const std::string& method, const Pairs& query,
                const Pairs& body = {}) {
  baselib::http::Request r = FormRequest(method, query, body);
  baselib::http::ResponseWriter w;
  FormResult result;
  result.page = form(c, "30", w, r);
  result.written = w.body();
  return result;
}

// The ids of the list's rows, in the page's order ("tr<id>").
inline std::vector<std::string> RowIds(const std::string& page) {
  std::vector<std::string> ids;
  for (size_t at = page.find("<tr id=\"tr"); at != std::string::npos; at = page.find("<tr id=\"tr", at + 1)) {
    size_t start = at + 10;
    ids.push_back(page.substr(start, page.find('"', start) - start));
  }
  return ids;
}

inline std::string Between(const std::string& page, const std::string& open, const std::string& close) {
  size_t a = page.find(open);
  if (a == std::string::npos) return "";
  a += open.size();
  return page.substr(a, page.find(close, a) - a);
}

}  // namespace radmintest
