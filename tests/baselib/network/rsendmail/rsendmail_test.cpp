// RSendMail's map against the scripted SMTP server on 127.0.0.1.
#include "baselib/network/rsendmail.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "fake_smtp_server.h"
#include "tests/support/test_env.h"

using baselib::network::RSendMail;
using mailertest::FakeSmtpConfig;
using mailertest::FakeSmtpServer;
using mailertest::TlsMode;
using Mail = std::map<std::string, std::string>;

namespace {

// A complete, valid mail without attachment, so that a test names only the entries it is about.
Mail BaseMail(int port) {
  return {{"host", "127.0.0.1"},          {"port", std::to_string(port)}, {"username", "billing@example.com"},
          {"password", "s3cret-pass"},     {"sendername", "Billing"},      {"to", "client@example.com"},
          {"title", "Invoice"},            {"content", "<p>Hello</p>"}};
}

// Sends through a fresh plain server and gives what it received.
mailertest::SmtpSession Deliver(const Mail& overrides, std::string* err = nullptr) {
  // A new server for each call, so the first session is this delivery and no other.
  FakeSmtpServer server(FakeSmtpConfig{});
  Mail mail = BaseMail(server.port());
  for (const auto& [k, v] : overrides) {
    // The marker removes the key, which lets a row tell a missing entry from an empty one.
    if (v == "<erase>") {
      mail.erase(k);
    } else {
      mail[k] = v;
    }
  }
  std::string result = RSendMail(mail);
  // Without err the delivery itself has to succeed; with it, the caller judges the result text.
  if (err) {
    *err = result;
  } else {
    EXPECT_EQ(result, "");
  }
  auto sessions = server.Sessions();
  // A mail that fails before connecting leaves no session. Callers then get an empty one, so its
  // commands may be indexed only where a connection is certain.
  return sessions.empty() ? mailertest::SmtpSession{} : sessions[0];
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string AttachmentFile() {
  std::string path = zdtest::WorkDir() + "/backup.sql";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // its path is handed out.
  std::ofstream(path) << "CREATE TABLE t (id INT);\n";
  return path;
}

}  // namespace

// A missing or empty ishtml means HTML, just like 1. Being a word for yes is not enough: true
// gives plain text, as 0 does.
TEST(RSendMail, BodyTypeFollowsIshtml) {
  struct Case {
    std::string ishtml, type;
  } cases[] = {{"<erase>", "text/html"}, {"", "text/html"}, {"1", "text/html"}, {"0", "text/plain"},
               {"true", "text/plain"}};
  for (const auto& c : cases) {
    auto s = Deliver({{"ishtml", c.ishtml}});
    EXPECT_TRUE(Has(s.data, "Content-Type: " + c.type + "; charset=UTF-8\r\n")) << c.ishtml << "\n" << s.data;
  }
}

TEST(RSendMail, HeadersFromTheMap) {
  auto s = Deliver({{"title", "续费提醒"}});
  EXPECT_TRUE(Has(s.data, "From: \"Billing\" <billing@example.com>\r\n")) << s.data;
  EXPECT_TRUE(Has(s.data, "To: client@example.com\r\n"));
  EXPECT_TRUE(Has(s.data, "Subject: =?UTF-8?q?=E7=BB=AD=E8=B4=B9=E6=8F=90=E9=86=92?=\r\n"));
  // The client's greeting is at index 0, so the envelope starts at index 1.
  EXPECT_EQ(s.commands[1], "MAIL FROM:<billing@example.com> BODY=8BITMIME");
  EXPECT_EQ(s.commands[2], "RCPT TO:<client@example.com>");

  // Without a sender name the address stands bare, with no quotes or angle brackets. A recipient
  // with a display name is cut down to its address for the envelope.
  s = Deliver({{"sendername", ""}, {"to", "Client <client@example.com>"}});
  EXPECT_TRUE(Has(s.data, "From: billing@example.com\r\n")) << s.data;
  EXPECT_EQ(s.commands[2], "RCPT TO:<client@example.com>");
}

// A trailing slash is ignored, so backups/ is shown as backups, and a backslash is an ordinary
// character. Path and name are both needed: if either is empty, the mail still goes out, without
// an attachment.
TEST(RSendMail, AttachmentNameIsTheLastSlashElementOfFilename) {
  const std::string path = AttachmentFile();
  struct Case {
    std::string filepath, filename, shown;  // shown empty: no attachment
  } cases[] = {
      {path, "dir/report.sql", "report.sql"},
      {path, "a\\b.sql", "a\\b.sql"},
      {path, "backups/", "backups"},
      {path, "备份.sql", "=?UTF-8?q?=E5=A4=87=E4=BB=BD.sql?="},
      {path, "", ""},
      {"", "report.sql", ""},
  };
  for (const auto& c : cases) {
    auto s = Deliver({{"filepath", c.filepath}, {"filename", c.filename}});
    if (c.shown.empty()) {
      EXPECT_FALSE(Has(s.data, "Content-Disposition")) << c.filename;
    } else {
      EXPECT_TRUE(Has(s.data, "Content-Disposition: attachment; filename=\"" + c.shown + "\"\r\n"))
          << c.filename << "\n" << s.data;
      // The encoded file body has to be present too, not just the header that announces it.
      EXPECT_TRUE(Has(s.data, "Q1JFQVRFIFRBQkxFIHQgKGlkIElOVCk7Cg==")) << c.filename;
    }
  }
}

TEST(RSendMail, MissingAttachmentSendsNothing) {
  std::string err;
  auto s = Deliver({{"filepath", zdtest::WorkDir() + "/none.sql"}, {"filename", "none.sql"}}, &err);
  EXPECT_EQ(err, "mailer: could not send email 1: open " + zdtest::WorkDir() + "/none.sql: No such file or directory");
  // No MAIL command means the failure came before an envelope was opened, so the recipient gets no
  // partial message. Comparing rfind with 0 tests for the prefix.
  for (const auto& c : s.commands) EXPECT_NE(c.rfind("MAIL", 0), 0u) << c;
}

// The word smtp is not looked up as a service name but counts as 0. No server is started, since
// the refused connection is the expected result.
TEST(RSendMail, PortThatIsNotANumberDialsPortZero) {
  Mail mail = BaseMail(0);
  mail["port"] = "smtp";
  EXPECT_EQ(RSendMail(mail), "dial tcp 127.0.0.1:0: Connection refused");
}

TEST(RSendMail, StartTlsWithCredentialsVerifiedAgainstTheTrustStore) {
  zdtest::TestCa ca("zdbilling test CA");
  const std::string caFile = zdtest::WorkDir() + "/rsendmail-ca.pem";
  ca.WriteCertPem(caFile);
  FakeSmtpConfig config;
  config.tls = TlsMode::StartTls;
  // The configuration holds a plain pointer, so ca is declared before the server and outlives it.
  config.ca = &ca;
  config.authMechanisms = "PLAIN LOGIN";
  config.username = "billing@example.com";
  FakeSmtpServer server(config);
  // The system trust store honours SSL_CERT_FILE; point it at the test CA.
  const char* saved = std::getenv("SSL_CERT_FILE");
  // Copied before setenv, because the text getenv points to may change or vanish once the variable
  // is set again.
  std::string savedValue = saved ? saved : "";
  setenv("SSL_CERT_FILE", caFile.c_str(), 1);
  std::string err = RSendMail(BaseMail(server.port()));
  // Restored before the checks, since a failing ASSERT returns at once and would leave the test CA
  // in place for later tests. A variable that was unset is removed, as an empty value is not the
  // same.
  if (saved) {
    setenv("SSL_CERT_FILE", savedValue.c_str(), 1);
  } else {
    unsetenv("SSL_CERT_FILE");
  }
  EXPECT_EQ(err, "");
  auto sessions = server.Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  // The server offers both PLAIN and LOGIN; PLAIN is the expected choice, and the credentials may
  // go out only once TLS is up.
  EXPECT_EQ(sessions[0].mechanism, "PLAIN");
  EXPECT_TRUE(sessions[0].tlsAtAuth);
  EXPECT_TRUE(Has(sessions[0].data, "<p>Hello</p>"));
}
