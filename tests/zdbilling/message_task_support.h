#pragma once
// What the message task tests share: the real server with a fresh install,
// queued rows and tickets, the smtp setting pointed at a loopback server,
// and a call of the task URL as the scheduler makes it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "baselib/mysql/mysql.h"
#include "tests/support/http_client.h"
#include "tests/zdbilling/module_fixture.h"
#include "web/rService/rservice.h"
#include "zdbilling/area_handlers.h"
#include "zdbilling/process.h"

namespace zdbilling::messagetest {

using moduletest::ModuleServerTest;

class MessageTaskTest : public ModuleServerTest {
 protected:
  static void SetUpTestSuite() {
    ModuleServerTest::SetUpTestSuite();
    RegisterProcessHandlers();
    RegisterAreaHandlers();  // the task word and the modules' settings callback
  }

  void SetUp() override {
    ModuleServerTest::SetUp();
    for (const char* table : {"tickets", "mails", "logs", "resellers", "services"}) {
      Sql(std::string("DELETE FROM ") + table);
    }
    Sql("DELETE FROM users WHERE id >= 100");
    Sql("DELETE FROM sysconfig WHERE type=4");
    Setting("notification", "{\"mail_ticket_notice\":\"0\",\"sms_ticket_notice\":\"0\",\"sms_signature\":\"\"}");
    Setting("sms", "0");
    Setting("site_name", "云主机商店");
  }

  // A type-0 setting's value.
  static void Setting(const std::string& ename, const std::string& value) {
    Sql("UPDATE sysconfig SET value=? WHERE type=0 AND ename=?", {value, ename});
    ZD::ClearIsCacheValue("");
  }

  // The smtp setting naming a server on a loopback port.
  static void Smtp(int port, const std::string& numberofsend = "") {
    nlohmann::json smtp = {{"host", "127.0.0.1"},        {"port", std::to_string(port)},
                           {"username", "billing@example.com"}, {"password", "mail-pass"},
                           {"enablessl", "0"},           {"numberofsend", numberofsend},
                           {"timeout", "60"}};
    Setting("smtp", smtp.dump());
  }

  static void User(int id, const std::string& email, const std::string& phone, int reseller = 0) {
    Sql("INSERT INTO users (id, username, name, email, phone, reseller, balance) VALUES (?, ?, ?, ?, ?, ?, '12.5')",
        {id, "user" + std::to_string(id), "用户" + std::to_string(id), email, phone, reseller});
  }

  // A queued row; its id.
  static std::string Queue(const std::string& userid, const std::string& title, const std::string& content,
                           int type, const std::string& sendto, const std::string& config = "{\"ishtml\":\"1\"}",
                           const std::string& serviceid = "0") {
    auto done = baselib::mysql::ExecuteSql_Affected(
        "INSERT INTO mails (userid, serviceid, title, content, time, status, type, sendto, config) "
        "VALUES (?, ?, ?, ?, 1, 0, ?, ?, ?)",
        {userid, serviceid, title, content, type, sendto, config});
    EXPECT_EQ(done.error, "");
    return std::to_string(done.insertId);
  }

  static std::string One(const std::string& sql, const baselib::mysql::Params& params = {}) {
    return baselib::mysql::SingleValue(sql, params);
  }
  static std::string Status(const std::string& id) { return One("SELECT status FROM mails WHERE id=?", {id}); }

  // The task URL as the scheduler calls it.
  std::string Run() {
    zdtest::HttpReply reply = zdtest::SendHttp(
        server_->port(), zdtest::Call("GET", "/process?c=sendmessages", {}, "", moduletest::kMainHost),
        std::chrono::milliseconds(60000));
    EXPECT_EQ(reply.error, "");
    EXPECT_EQ(reply.status, 200);
    return reply.body;
  }

  // The task called in this process with a request of the given Host.
  static std::string RunDirect(const std::string& host) {
    baselib::http::Request r;
    r.method = "GET";
    r.host = host;
    r.remoteAddr = "127.0.0.1:40000";
    baselib::http::ResponseWriter w;
    return rService::Action(w, r, "sendmessages", nullptr);
  }
};

}  // namespace zdbilling::messagetest
