#pragma once
// What the client-area tests share: a fresh install with the client area's
// routes and entry points, the real server, a visitor that keeps its
// cookies between requests like a browser, and readers of the proofs the
// server keeps (captcha texts in the session store, codes in queued mails).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "baselib/common/sanitiser.h"
#include "baselib/encryption/password.h"
#include "baselib/mysql/mysql.h"
#include "baselib/network/http_client.h"
#include "baselib/session/sessionclass.h"
#include "tests/support/browser.h"
#include "tests/support/http_client.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"
#include "tests/zdbilling/process_support.h"
#include "web/ZD/value_cache.h"
#include "web/rUser/action.h"
#include "web/rUser/send_limits.h"
#include "zdbilling/console_routes.h"
#include "zdbilling/local_server.h"

namespace zdtest {

using Form = std::vector<std::pair<std::string, std::string>>;

// A fresh install with the client area wired up; the captcha font copied in.
inline void SetUpClientArea(const std::string& listenLines) {
  SetUpProcessDatabase(listenLines, "");
  zdbilling::RegisterConsoleHandlers();
  rUser::RegisterEntryPoints();
  CopyThemes();
}

// Sets one member of a settings record's value (compact JSON of texts, as
// the settings readers expect it).
inline void SetMember(const std::string& ename, const std::string& key, const std::string& value) {
  std::string text =
      baselib::mysql::SingleValue("SELECT value FROM sysconfig WHERE type = 0 AND ename = ?", {ename});
  nlohmann::json doc = nlohmann::json::parse(text.empty() ? "{}" : text, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << ename;
  doc[key] = value;
  ASSERT_EQ(baselib::mysql::ExecuteSql("UPDATE sysconfig SET value = ? WHERE type = 0 AND ename = ?",
                                       {doc.dump(), ename}),
            "");
  ZD::ClearIsCacheValue("");
}

// A customer with this password (stored as the sign-in hashes it); its id.
inline std::string AddCustomer(const std::string& name, const std::string& password, const std::string& email,
                               const std::string& phone, const std::string& extraColumns = "",
                               const std::string& extraValues = "") {
  std::string digest = baselib::encryption::HashPassword(baselib::common::ConvertString(password));
  std::string err = baselib::mysql::ExecuteSql(
      "INSERT INTO users (username, password, email, phone, utype" + extraColumns + ") VALUES (?, ?, ?, ?, 0" +
          extraValues + ")",
      {name, digest, email, phone});
  EXPECT_EQ(err, "");
  return baselib::mysql::SingleValue("SELECT id FROM users WHERE username = ?", {name});
}

inline std::string FormBody(const Form& form) {
  std::string body;
  for (const auto& [k, v] : form) {
    body += (body.empty() ? "" : "&") + baselib::network::QueryEscape(k) + "=" + baselib::network::QueryEscape(v);
  }
  return body;
}

// A browser: keeps the cookies the server sets and sends them back. A
// non-empty address is sent as X-Forwarded-For (the test's loopback peer is
// a trusted proxy), so that the visitor comes from that address.
class Visitor {
 public:
  Visitor(const zdbilling::LocalServer& server, std::string address = "")
      : server_(server), address_(std::move(address)) {}

  HttpReply Post(const std::string& target, const Form& form, HeaderList extra = {}) {
    extra.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return Send("POST", target, FormBody(form), std::move(extra));
  }
  HttpReply Get(const std::string& target, HeaderList extra = {}) { return Send("GET", target, "", std::move(extra)); }

  std::string Cookie(const std::string& name) const {
    auto it = cookies_.find(name);
    return it == cookies_.end() ? std::string() : it->second;
  }
  void SetCookie(const std::string& name, const std::string& value) { cookies_[name] = value; }
  void DropCookie(const std::string& name) { cookies_.erase(name); }
  const std::map<std::string, std::string>& cookies() const { return cookies_; }
  void SetAddress(const std::string& address) { address_ = address; }
  // Whether GETs name their source as a browser's do (see Call); off, the
  // visitor is a browser that sends none of the source headers.
  void SetNamesSource(bool names) { namesSource_ = names; }
  // The Host header the browser sends (the server's main host name).
  void SetHost(const std::string& host) { host_ = host; }

  // The session's stored value under key (captcha texts, codes).
  std::string SessionValue(const std::string& key) const {
    baselib::http::Request r;
    r.cookies["zerdak_Sessionid"] = Cookie("zerdak_Sessionid");
    baselib::http::ResponseWriter w;
    return baselib::session::sessionclass::GetSessionValue(w, r, key);
  }

  // Draws a captcha of kind and answers its text.
  std::string Captcha(const std::string& kind) {
    HttpReply image = Get("/client?c=imgcode&t=" + kind);
    EXPECT_EQ(image.Header("Content-Type"), "image/jpeg") << image.body;
    return SessionValue("is_vcode_graph_" + kind + "_exKey");
  }

 private:
  HttpReply Send(const std::string& method, const std::string& target, const std::string& body, HeaderList headers) {
    std::string cookieHeader;
    for (const auto& [k, v] : cookies_) cookieHeader += (cookieHeader.empty() ? "" : "; ") + k + "=" + v;
    if (!cookieHeader.empty()) headers.emplace_back("Cookie", cookieHeader);
    if (!address_.empty()) headers.emplace_back("X-Forwarded-For", address_);
    HttpCall call = Call(method, target, headers, body, host_);
    // Call names a GET's source as a browser's page does; a silent browser does not.
    if (!namesSource_) call.headers = headers;
    // Generous: parallel sign-ins of one account wait for each other's
    // password check, which is slow under the sanitizers.
    HttpReply reply = SendHttp(server_.port(), call, std::chrono::seconds(120));
    for (const std::string& line : reply.Headers("Set-Cookie")) {
      size_t eq = line.find('=');
      size_t end = line.find(';');
      std::string name = line.substr(0, eq);
      std::string value = line.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
      if (line.find("Max-Age=0") != std::string::npos || value.empty()) {
        cookies_.erase(name);
      } else {
        cookies_[name] = value;
      }
    }
    return reply;
  }

  const zdbilling::LocalServer& server_;
  std::string address_;
  std::string host_ = "127.0.0.1";
  bool namesSource_ = true;
  std::map<std::string, std::string> cookies_;
};

// Runs the browser flow tests/browser/<script> with params (params["dir"] is
// made); while it runs, answers its captcha questions (dir/session.txt ->
// dir/captcha.txt, the sign-in captcha of that session) from the session
// store. The flow's last JSON line; *output gets all it printed.
inline nlohmann::json RunFlowAnsweringCaptchas(const std::string& script, const nlohmann::json& params,
                                               std::string* output) {
  namespace fs = std::filesystem;
  const std::string dir = params["dir"];
  fs::create_directories(dir);
  WriteFile(dir + "/params.json", params.dump());
  std::vector<std::string> args{"node", SourceDir() + "/tests/browser/" + script, dir + "/params.json"};
  std::atomic<bool> done{false};
  std::thread helper([&] {
    while (!done) {
      const std::string question = dir + "/session.txt";
      if (fs::exists(question)) {
        std::string session = ReadWholeFile(question);
        fs::remove(question);
        baselib::http::Request r;
        r.cookies["zerdak_Sessionid"] = session;
        baselib::http::ResponseWriter w;
        WriteFile(dir + "/captcha.txt",
                  baselib::session::sessionclass::GetSessionValue(w, r, "is_vcode_graph_login_exKey"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  *output = RunProgram(args).output;
  done = true;
  helper.join();
  return LastJsonLine(*output);
}

// The code of the newest queued message to sendto (six digits).
inline std::string QueuedCode(const std::string& sendto) {
  std::string content =
      baselib::mysql::SingleValue("SELECT content FROM mails WHERE sendto = ? ORDER BY id DESC LIMIT 1", {sendto});
  size_t run = 0;
  for (size_t i = 0; i < content.size(); ++i) {
    run = (content[i] >= '0' && content[i] <= '9') ? run + 1 : 0;
    if (run == 6 && (i + 1 == content.size() || content[i + 1] < '0' || content[i + 1] > '9')) {
      return content.substr(i - 5, 6);
    }
  }
  return "";
}

// The text is prefix followed by exactly n digits.
inline bool PrefixAndDigits(const std::string& text, const std::string& prefix, size_t n) {
  if (!text.starts_with(prefix) || text.size() != prefix.size() + n) return false;
  return text.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

inline long long Count(const std::string& sql, const baselib::mysql::Params& params = {}) {
  return std::stoll("0" + baselib::mysql::SingleValue(sql, params));
}

}  // namespace zdtest
