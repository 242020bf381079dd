#pragma once
// What the console and client-entry tests share: files of small fixture
// themes, the tp_path setting, login cookies as the sign-in would set them,
// and hand-built requests.
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "baselib/http/request.h"
#include "baselib/http/response.h"
#include "baselib/mysql/mysql.h"
#include "tests/support/test_env.h"
#include "web/ZD/login_cookie.h"
#include "web/ZD/value_cache.h"

namespace zdtest {

// Points the themes at back and client (below the working directory).
inline void SetTpPath(const std::string& back, const std::string& client, const std::string& cache) {
  std::string value = R"({"backend":")" + back + R"(","backend_c":")" + client + R"(","backend_cache":")" + cache +
                      R"(","backend_theme_id":""})";
  ASSERT_EQ(baselib::mysql::ExecuteSql("UPDATE sysconfig SET value = ? WHERE type = 0 AND ename = 'tp_path'", {value}),
            "");
  ZD::ClearIsCacheValue("");
}

inline void SetSetting(const std::string& ename, const std::string& value) {
  ASSERT_EQ(baselib::mysql::ExecuteSql("UPDATE sysconfig SET value = ? WHERE type = 0 AND ename = ?", {value, ename}),
            "");
  ZD::ClearIsCacheValue("");
}

// The cookies a sign-in gives user id/name/type on host (as the browser
// sends the Host header) from client address ip: zduss, uname and, for an
// administrator (type 10), zdugs.
inline std::map<std::string, std::string> LoginCookies(const std::string& host, const std::string& ip,
                                                       const std::string& id, const std::string& name,
                                                       const std::string& type) {
  baselib::http::ResponseWriter w;
  baselib::http::Request r;
  r.host = host;
  r.remoteAddr = ip + ":40000";
  std::map<std::string, std::string> fields{{"cookieType", "user"}, {"userid", id},  {"username", name},
                                            {"usertype", type},     {"domain", host}, {"userip", ip}};
  std::map<std::string, std::string> cookies;
  cookies["zduss"] = ZD::GetCookie_USS(w, r, "zduss", fields);
  cookies["uname"] = name;
  if (type == "10") {
    r.cookies["zduss"] = cookies["zduss"];
    fields["cookieType"] = "admin";
    cookies["zdugs"] = ZD::GetCookie_USS(w, r, "zduss", fields);
  }
  return cookies;
}

// A GET from 127.0.0.1 with the given form values and cookies.
inline baselib::http::Request MakeRequest(const std::string& path, const std::map<std::string, std::string>& form,
                                          const std::map<std::string, std::string>& cookies = {}) {
  baselib::http::Request r;
  r.method = "GET";
  r.path = path;
  r.target = path;
  r.host = "127.0.0.1";
  r.remoteAddr = "127.0.0.1:40000";
  for (const auto& [k, v] : form) r.query[k] = {v};
  r.cookies = cookies;
  return r;
}

}  // namespace zdtest
