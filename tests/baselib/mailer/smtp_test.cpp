// The SMTP dialogue against a scripted server on 127.0.0.1 (127.0.0.2 stands
// for a remote server: only localhost, 127.0.0.1 and ::1 count as this host).
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "baselib/mailer/smtp.h"
#include "fake_smtp_server.h"
#include "tests/support/test_env.h"

namespace mailer = baselib::mailer;
using mailertest::FakeSmtpConfig;
using mailertest::FakeSmtpServer;
using mailertest::TlsMode;

namespace {

const std::string kUser = "user@example.com";
const std::string kPass = "s3cret-pass";

const zdtest::TestCa& Ca() {
  static zdtest::TestCa ca("zdbilling test CA");
  return ca;
}

// The CA certificate as a PEM file, written once.
std::string CaFile(const zdtest::TestCa& ca = Ca(), const std::string& name = "ca.pem") {
  std::string path = zdtest::WorkDir() + "/" + name;
  ca.WriteCertPem(path);
  return path;
}

FakeSmtpConfig Config(TlsMode tls, std::string auth = "") {
  FakeSmtpConfig c;
  c.tls = tls;
  c.ca = &Ca();
  c.authMechanisms = std::move(auth);
  c.username = kUser;
  c.password = kPass;
  return c;
}

mailer::Message Invoice() {
  mailer::Message m;
  m.SetAddressHeader("From", "billing@example.com", "Billing");
  m.SetHeader("To", {"client@example.com"});
  m.SetHeader("Subject", {"Invoice"});
  m.SetDateHeader("Date", std::chrono::system_clock::from_time_t(1717171140));
  m.SetBody("text/plain", "Hello\n.dot line\n");
  return m;
}

std::string Text(const mailer::Message& m) {
  std::string out;
  mailer::StringWriter sink(out);
  m.WriteTo(sink);
  return out;
}

mailer::Dialer DialerFor(const FakeSmtpServer& server, const std::string& host = "127.0.0.1") {
  mailer::Dialer d = mailer::NewDialer(host, server.port(), kUser, kPass);
  d.TLSConfig.CAFile = CaFile();
  d.Timeout = std::chrono::seconds(5);
  return d;
}

bool SawCommand(const mailertest::SmtpSession& s, const std::string& prefix) {
  return std::any_of(s.commands.begin(), s.commands.end(),
                     [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

}  // namespace

TEST(SmtpDialogue, PlainDeliveryWithoutAuthAdvertised) {
  FakeSmtpServer server(Config(TlsMode::None));
  mailer::Message m = Invoice();
  m.SetHeader("Cc", {"client@example.com", "boss@example.com"});
  m.SetHeader("Bcc", {"audit@example.com"});
  mailer::Dialer d = DialerFor(server);
  d.LocalName = "panel.example.com";
  EXPECT_EQ(d.DialAndSend({&m}), "");
  auto sessions = server.Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].commands,
            (std::vector<std::string>{"EHLO panel.example.com", "MAIL FROM:<billing@example.com> BODY=8BITMIME",
                                      "RCPT TO:<client@example.com>", "RCPT TO:<boss@example.com>",
                                      "RCPT TO:<audit@example.com>", "DATA", "QUIT"}));
  EXPECT_EQ(sessions[0].data, Text(m));
  EXPECT_FALSE(sessions[0].tlsAtMail);
}

TEST(SmtpDialogue, StartTlsUpgradesAfterEhloAndVerifiesTheCertificate) {
  FakeSmtpServer server(Config(TlsMode::StartTls, "PLAIN"));
  mailer::Message m = Invoice();
  mailer::Dialer d = DialerFor(server);
  EXPECT_EQ(d.DialAndSend({&m}), "");
  auto sessions = server.Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  const auto& c = sessions[0].commands;
  ASSERT_GE(c.size(), 4u);
  EXPECT_EQ(c[0], "EHLO localhost");
  EXPECT_EQ(c[1], "STARTTLS");
  EXPECT_EQ(c[2], "EHLO localhost");
  EXPECT_EQ(c[3].substr(0, 11), "AUTH PLAIN ");
  EXPECT_TRUE(sessions[0].tlsAtAuth);
  EXPECT_TRUE(sessions[0].tlsAtMail);
  EXPECT_EQ(sessions[0].mechanism, "PLAIN");
  EXPECT_EQ(sessions[0].data, Text(m));
}

TEST(SmtpDialogue, UntrustedCertificateIsRefusedBeforeCredentials) {
  FakeSmtpServer server(Config(TlsMode::StartTls, "PLAIN"));
  zdtest::TestCa other("another CA");
  mailer::Message m = Invoice();
  mailer::Dialer d = DialerFor(server);
  d.TLSConfig.CAFile = CaFile(other, "other-ca.pem");
  std::string err = d.DialAndSend({&m});
  EXPECT_NE(err.find("certificate verify failed"), std::string::npos) << err;
  auto sessions = server.Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_FALSE(SawCommand(sessions[0], "AUTH"));
  EXPECT_FALSE(SawCommand(sessions[0], "MAIL"));
}

TEST(SmtpDialogue, ImplicitTlsFromTheFirstByte) {
  FakeSmtpServer server(Config(TlsMode::Implicit, "LOGIN"));
  mailer::Message m = Invoice();
  mailer::Dialer d = DialerFor(server);
  d.SSL = true;
  EXPECT_EQ(d.DialAndSend({&m}), "");
  auto sessions = server.Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_FALSE(SawCommand(sessions[0], "STARTTLS"));
  EXPECT_TRUE(sessions[0].tlsAtAuth);
  EXPECT_EQ(sessions[0].mechanism, "LOGIN");
  EXPECT_EQ(sessions[0].data, Text(m));
}

TEST(SmtpDialogue, ImplicitTlsOnlyOnPort465) {
  EXPECT_TRUE(mailer::NewDialer("smtp.example.com", 465, "u", "p").SSL);
  EXPECT_FALSE(mailer::NewDialer("smtp.example.com", 587, "u", "p").SSL);
  EXPECT_FALSE(mailer::NewDialer("smtp.example.com", 25, "u", "p").SSL);
}

TEST(SmtpDialogue, MechanismChosenFromWhatTheServerAdvertises) {
  struct Case {
    std::string advertised, chosen;
  } cases[] = {
      {"PLAIN LOGIN", "PLAIN"},
      {"LOGIN", "LOGIN"},
      {"LOGIN PLAIN CRAM-MD5", "CRAM-MD5"},
      {"", ""},  // no AUTH advertised: no authentication even with a user name
  };
  for (const auto& c : cases) {
    FakeSmtpServer server(Config(TlsMode::StartTls, c.advertised));
    mailer::Message m = Invoice();
    mailer::Dialer d = DialerFor(server);
    EXPECT_EQ(d.DialAndSend({&m}), "") << c.advertised;
    auto sessions = server.Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0].mechanism, c.chosen) << c.advertised;
    EXPECT_EQ(SawCommand(sessions[0], "AUTH"), !c.chosen.empty()) << c.advertised;
    EXPECT_EQ(sessions[0].data, Text(m)) << c.advertised;
  }
}

TEST(SmtpDialogue, RefusedCredentialsComeBackAsTheServerSaidThem) {
  for (std::string mechanism : {"PLAIN", "LOGIN", "CRAM-MD5"}) {
    FakeSmtpConfig config = Config(TlsMode::StartTls, mechanism);
    config.password = "another";
    FakeSmtpServer server(config);
    mailer::Message m = Invoice();
    mailer::Dialer d = DialerFor(server);
    std::string err = d.DialAndSend({&m});
    EXPECT_EQ(err, "535 5.7.8 Authentication credentials invalid") << mechanism;
    auto sessions = server.Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_FALSE(SawCommand(sessions[0], "MAIL")) << mechanism;
  }
}

TEST(SmtpDialogue, UnexpectedLoginChallengeFails) {
  FakeSmtpConfig config = Config(TlsMode::StartTls, "LOGIN");
  config.loginPrompt = "Name:";
  FakeSmtpServer server(config);
  mailer::Message m = Invoice();
  mailer::Dialer d = DialerFor(server);
  EXPECT_EQ(d.DialAndSend({&m}), "mailer: unexpected server challenge: Name:");
  auto sessions = server.Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_TRUE(SawCommand(sessions[0], "*"));  // the exchange was cancelled
}

TEST(SmtpDialogue, RemoteServerWithoutStartTlsGetsNoCredentials) {
  for (std::string mechanism : {"PLAIN LOGIN", "LOGIN", "CRAM-MD5"}) {
    FakeSmtpConfig config = Config(TlsMode::None, mechanism);
    config.address = "127.0.0.2";
    FakeSmtpServer server(config);
    mailer::Message m = Invoice();
    mailer::Dialer d = DialerFor(server, "127.0.0.2");
    std::string err = d.DialAndSend({&m});
    EXPECT_EQ(err, "mailer: 127.0.0.2 offers no STARTTLS; credentials are sent only over TLS") << mechanism;
    EXPECT_EQ(err.find(kPass), std::string::npos);
    auto sessions = server.Sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_FALSE(SawCommand(sessions[0], "AUTH")) << mechanism;
    EXPECT_FALSE(SawCommand(sessions[0], "MAIL")) << mechanism;
  }
}

TEST(SmtpDialogue, RemoteServerWithoutStartTlsStillTakesMailWithoutLogin) {
  FakeSmtpConfig config = Config(TlsMode::None, "PLAIN");
  config.address = "127.0.0.2";
  FakeSmtpServer server(config);
  mailer::Message m = Invoice();
  mailer::Dialer d = DialerFor(server, "127.0.0.2");
  d.Username.clear();
  EXPECT_EQ(d.DialAndSend({&m}), "");
  auto sessions = server.Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].data, Text(m));
}

TEST(SmtpDialogue, ThisHostMayTakeCredentialsInTheClear) {
  FakeSmtpServer server(Config(TlsMode::None, "PLAIN"));
  mailer::Message m = Invoice();
  mailer::Dialer d = DialerFor(server);
  EXPECT_EQ(d.DialAndSend({&m}), "");
  auto sessions = server.Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].mechanism, "PLAIN");
  EXPECT_FALSE(sessions[0].tlsAtAuth);
}

TEST(SmtpDialogue, LineDroppedAtMailFromIsRedialledOnce) {
  FakeSmtpConfig config = Config(TlsMode::StartTls, "CRAM-MD5");
  config.dropAtMail = 1;
  FakeSmtpServer server(config);
  mailer::Message m = Invoice();
  mailer::Dialer d = DialerFor(server);
  EXPECT_EQ(d.DialAndSend({&m}), "");
  auto sessions = server.Sessions();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].data, "");
  EXPECT_EQ(sessions[1].mechanism, "CRAM-MD5");
  EXPECT_EQ(sessions[1].data, Text(m));
}

TEST(SmtpDialogue, LineDroppedAtMailFromTwiceFails) {
  FakeSmtpConfig config = Config(TlsMode::StartTls, "PLAIN");
  config.dropAtMail = 2;
  FakeSmtpServer server(config);
  mailer::Message m = Invoice();
  mailer::Dialer d = DialerFor(server);
  EXPECT_EQ(d.DialAndSend({&m}), "mailer: could not send email 1: EOF: the server closed the connection");
  EXPECT_EQ(server.Sessions().size(), 2u);
}

TEST(SmtpDialogue, SilentServerTimesOut) {
  FakeSmtpConfig config = Config(TlsMode::None);
  config.silent = true;
  FakeSmtpServer server(config);
  mailer::Message m = Invoice();
  mailer::Dialer d = DialerFor(server);
  d.Timeout = std::chrono::seconds(1);
  EXPECT_EQ(d.DialAndSend({&m}), "read: i/o timeout");
  auto sessions = server.Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_TRUE(sessions[0].commands.empty());
}

TEST(SmtpDialogue, ClosedPortFailsToDial) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  ::close(fd);  // bound, never listening: the port refuses
  mailer::Message m = Invoice();
  mailer::Dialer d = mailer::NewDialer("127.0.0.1", port, "", "");
  EXPECT_EQ(d.DialAndSend({&m}), "dial tcp 127.0.0.1:" + std::to_string(port) + ": Connection refused");
}

TEST(SmtpDialogue, UnreadableAttachmentAbortsBeforeMailFrom) {
  FakeSmtpServer server(Config(TlsMode::None));
  mailer::Message m = Invoice();
  m.Attach(zdtest::WorkDir() + "/gone.sql");
  mailer::Dialer d = DialerFor(server);
  EXPECT_EQ(d.DialAndSend({&m}),
            "mailer: could not send email 1: open " + zdtest::WorkDir() + "/gone.sql: No such file or directory");
  auto sessions = server.Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_FALSE(SawCommand(sessions[0], "MAIL"));
  EXPECT_FALSE(SawCommand(sessions[0], "DATA"));
}

TEST(SmtpDialogue, SeveralMessagesStopAtTheFirstFailure) {
  FakeSmtpServer server(Config(TlsMode::None));
  mailer::Message first = Invoice();
  mailer::Message second = Invoice();
  second.SetHeader("To", {"two addresses@example.com, x@example.com"});
  mailer::Message third = Invoice();
  mailer::Dialer d = DialerFor(server);
  EXPECT_EQ(d.DialAndSend({&first, &second, &third}),
            "mailer: could not send email 2: mailer: invalid address \"two addresses@example.com, x@example.com\": "
            "mail: no angle-addr");
  auto sessions = server.Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].data, Text(first));
  EXPECT_EQ(std::count(sessions[0].commands.begin(), sessions[0].commands.end(), "DATA"), 1);
}
