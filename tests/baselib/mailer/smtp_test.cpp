// The SMTP dialogue against a scripted server on 127.0.0.1 (127.0.0.2 stands
// for a remote server: only localhost, 127.0.0.1 and ::1 count as this host).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "baselib/mailer/smtp.h"
#include "fake_smtp_server.h"
#include "tests/support/test_env.h"

namespace mailer = baselib::mailer;
using mailertest::FakeSmtpConfig;
using mailertest::FakeSmtpServer;
using mailertest::SmtpSession;
using mailertest::TlsMode;

namespace {

// Shared by the server config and the dialer, so authentication succeeds unless a test changes one
// side.
const std::string kUser = "user@example.com";
const std::string kPass = "s3cret-pass";

// Made on first use and kept for the whole run, so the CA given to the servers is the one whose
// file Deliver tells the client to trust.
const zdtest::TestCa& Ca() {
  static zdtest::TestCa ca("zdbilling test CA");
  return ca;
}

// The CA certificate as a PEM file.
std::string CaFile(const zdtest::TestCa& ca = Ca(), const std::string& name = "ca.pem") {
  // A second CA needs a name of its own, or it would overwrite the first one's file in the shared
  // work directory.
  std::string path = zdtest::WorkDir() + "/" + name;
  ca.WriteCertPem(path);
  return path;
}

// The CA is set for TlsMode::None as well, where the server does not use it. An empty auth leaves
// the AUTH line out of the EHLO reply.
FakeSmtpConfig Config(TlsMode tls, std::string auth = "") {
  FakeSmtpConfig c;
  c.tls = tls;
  c.ca = &Ca();
  c.authMechanisms = std::move(auth);
  c.username = kUser;
  c.password = kPass;
  return c;
}

// The fixed date makes two calls give the same text, so tests can compare received data with
// Text(Invoice()). The line ".dot line" brings dot-stuffing into each of these comparisons.
mailer::Message Invoice() {
  mailer::Message m;
  m.SetAddressHeader("From", "billing@example.com", "Billing");
  m.SetHeader("To", {"client@example.com"});
  m.SetHeader("Subject", {"Invoice"});
  m.SetDateHeader("Date", std::chrono::system_clock::from_time_t(1717171140));
  m.SetBody("text/plain", "Hello\n.dot line\n");
  return m;
}

// The expected form of a delivered message. It can be compared directly with SmtpSession::data,
// which the server stores with CRLF line ends and the stuffed dots removed.
std::string Text(const mailer::Message& m) {
  std::string out;
  mailer::StringWriter sink(out);
  m.WriteTo(sink);
  return out;
}

// What the client reported, next to what the server heard. An empty err means success.
struct Outcome {
  std::string err;
  std::vector<SmtpSession> sessions;
};

// Runs one DialAndSend of the messages against a server made from config,
// with the dialer adjusted first.
Outcome Deliver(const FakeSmtpConfig& config, const std::function<void(mailer::Dialer&)>& adjust = {},
                std::vector<const mailer::Message*> messages = {}) {
  static const mailer::Message invoice = Invoice();
  // An empty list stands for one default invoice.
  if (messages.empty()) messages = {&invoice};
  // The server has to exist before the dialer, because its port is known only after it has bound.
  FakeSmtpServer server(config);
  mailer::Dialer d = mailer::NewDialer(config.address, server.port(), kUser, kPass);
  d.TLSConfig.CAFile = CaFile();
  d.Timeout = std::chrono::seconds(5);
  // Runs after the defaults are set, so a test can override each of them, CAFile and Timeout
  // included.
  if (adjust) adjust(d);
  Outcome out;
  out.err = d.DialAndSend(messages);
  // Joins the server thread, so the last session is complete before it is looked at.
  out.sessions = server.Sessions();
  return out;
}

// rfind with position 0 can match only at the start, which makes this a prefix test: "AUTH" fits
// "AUTH PLAIN ..." but not a line that contains it further on.
bool Saw(const SmtpSession& s, const std::string& prefix) {
  return std::any_of(s.commands.begin(), s.commands.end(),
                     [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

}  // namespace

TEST(SmtpDialogue, PlainDeliveryWithoutAuthAdvertised) {
  mailer::Message m = Invoice();
  m.SetHeader("Cc", {"client@example.com", "boss@example.com"});
  m.SetHeader("Bcc", {"audit@example.com"});
  auto out = Deliver(Config(TlsMode::None), [](mailer::Dialer& d) { d.LocalName = "panel.example.com"; }, {&m});
  EXPECT_EQ(out.err, "");
  ASSERT_EQ(out.sessions.size(), 1u);
  EXPECT_EQ(out.sessions[0].commands,
            (std::vector<std::string>{"EHLO panel.example.com", "MAIL FROM:<billing@example.com> BODY=8BITMIME",
                                      "RCPT TO:<client@example.com>", "RCPT TO:<boss@example.com>",
                                      "RCPT TO:<audit@example.com>", "DATA", "QUIT"}));
  EXPECT_EQ(out.sessions[0].data, Text(m));
  EXPECT_FALSE(out.sessions[0].tlsAtMail);
}

// The client must send EHLO again after the handshake, as what it learnt in the clear no longer
// counts. Only the first 11 characters of the fourth command are compared, the length of "AUTH
// PLAIN ", because the encoded credentials follow on the same line.
TEST(SmtpDialogue, StartTlsUpgradesAfterEhloAndVerifiesTheCertificate) {
  auto out = Deliver(Config(TlsMode::StartTls, "PLAIN"));
  EXPECT_EQ(out.err, "");
  ASSERT_EQ(out.sessions.size(), 1u);
  const auto& c = out.sessions[0].commands;
  // Ends the test on a short list, which the indexing below would overrun.
  ASSERT_GE(c.size(), 4u);
  EXPECT_EQ(c[0], "EHLO localhost");
  EXPECT_EQ(c[1], "STARTTLS");
  EXPECT_EQ(c[2], "EHLO localhost");
  EXPECT_EQ(c[3].substr(0, 11), "AUTH PLAIN ");
  EXPECT_TRUE(out.sessions[0].tlsAtAuth);
  EXPECT_TRUE(out.sessions[0].tlsAtMail);
  EXPECT_EQ(out.sessions[0].mechanism, "PLAIN");
  EXPECT_EQ(out.sessions[0].data, Text(Invoice()));
}

TEST(SmtpDialogue, CleartextSentBeforeTheHandshakeIsNotReadAsAReply) {
  // Someone on the path appends a forged EHLO answer to the STARTTLS reply:
  // read after the handshake, it would pick the mechanism (and could answer
  // any later command) for the server.
  FakeSmtpConfig config = Config(TlsMode::StartTls, "PLAIN");
  // The forged answer names LOGIN while the real server offers PLAIN, so the mechanism used shows
  // which of the two the client believed.
  config.afterStartTlsReply = "250-fake.test\r\n250 AUTH LOGIN\r\n";
  auto out = Deliver(config);
  EXPECT_EQ(out.err, "");
  ASSERT_EQ(out.sessions.size(), 1u);
  const auto& c = out.sessions[0].commands;
  ASSERT_GE(c.size(), 4u);
  EXPECT_EQ(c[2], "EHLO localhost");
  EXPECT_EQ(c[3].substr(0, 11), "AUTH PLAIN ");
  EXPECT_EQ(out.sessions[0].mechanism, "PLAIN");
  EXPECT_EQ(out.sessions[0].data, Text(Invoice()));
}

// The server's certificate comes from Ca(), but the client is told to trust only the other CA. The
// session is still recorded, and it shows that neither credentials nor an envelope were sent.
TEST(SmtpDialogue, UntrustedCertificateIsRefusedBeforeCredentials) {
  zdtest::TestCa other("another CA");
  auto out = Deliver(Config(TlsMode::StartTls, "PLAIN"),
                     [&](mailer::Dialer& d) { d.TLSConfig.CAFile = CaFile(other, "other-ca.pem"); });
  EXPECT_NE(out.err.find("certificate verify failed"), std::string::npos) << out.err;
  ASSERT_EQ(out.sessions.size(), 1u);
  EXPECT_FALSE(Saw(out.sessions[0], "AUTH"));
  EXPECT_FALSE(Saw(out.sessions[0], "MAIL"));
}

TEST(SmtpDialogue, ImplicitTlsFromTheFirstByte) {
  // SSL is switched on by hand because the test server listens on a port picked by the kernel,
  // while NewDialer sets the flag from the port number.
  auto out = Deliver(Config(TlsMode::Implicit, "LOGIN"), [](mailer::Dialer& d) { d.SSL = true; });
  EXPECT_EQ(out.err, "");
  ASSERT_EQ(out.sessions.size(), 1u);
  EXPECT_FALSE(Saw(out.sessions[0], "STARTTLS"));
  EXPECT_TRUE(out.sessions[0].tlsAtAuth);
  EXPECT_EQ(out.sessions[0].mechanism, "LOGIN");
  EXPECT_EQ(out.sessions[0].data, Text(Invoice()));
}

TEST(SmtpDialogue, ImplicitTlsOnlyOnPort465) {
  EXPECT_TRUE(mailer::NewDialer("smtp.example.com", 465, "u", "p").SSL);
  EXPECT_FALSE(mailer::NewDialer("smtp.example.com", 587, "u", "p").SSL);
  EXPECT_FALSE(mailer::NewDialer("smtp.example.com", 25, "u", "p").SSL);
}

// The order in the server's list does not decide: CRAM-MD5 is chosen from "LOGIN PLAIN CRAM-MD5"
// although it comes last.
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
    auto out = Deliver(Config(TlsMode::StartTls, c.advertised));
    EXPECT_EQ(out.err, "") << c.advertised;
    ASSERT_EQ(out.sessions.size(), 1u);
    EXPECT_EQ(out.sessions[0].mechanism, c.chosen) << c.advertised;
    // For the case without AUTH both sides are false: not just a failed attempt, but no attempt at
    // all.
    EXPECT_EQ(Saw(out.sessions[0], "AUTH"), !c.chosen.empty()) << c.advertised;
    EXPECT_EQ(out.sessions[0].data, Text(Invoice())) << c.advertised;
  }
}

// In the first three cases the server holds another password, and its 535 reply must reach the
// caller unchanged. In the last the password is right but the prompt is one the client does not
// know, so the client itself gives up and quotes the prompt.
TEST(SmtpDialogue, AuthenticationFailures) {
  struct Case {
    std::string advertised, serverPassword, loginPrompt, err;
  } cases[] = {
      {"PLAIN", "another", "Username:", "535 5.7.8 Authentication credentials invalid"},
      {"LOGIN", "another", "Username:", "535 5.7.8 Authentication credentials invalid"},
      {"CRAM-MD5", "another", "Username:", "535 5.7.8 Authentication credentials invalid"},
      {"LOGIN", kPass, "Name:", "mailer: unexpected server challenge: Name:"},
  };
  for (const auto& c : cases) {
    FakeSmtpConfig config = Config(TlsMode::StartTls, c.advertised);
    config.password = c.serverPassword;
    config.loginPrompt = c.loginPrompt;
    auto out = Deliver(config);
    EXPECT_EQ(out.err, c.err) << c.advertised;
    // The error text must not reveal the password that the client tried.
    EXPECT_EQ(out.err.find(kPass), std::string::npos);
    ASSERT_EQ(out.sessions.size(), 1u);
    EXPECT_FALSE(Saw(out.sessions[0], "MAIL")) << c.advertised;
    // A challenge the client cannot answer cancels the exchange.
    EXPECT_EQ(Saw(out.sessions[0], "*"), c.loginPrompt != "Username:") << c.advertised;
  }
}

// CRAM-MD5 is refused as well, although it would send only a digest and not the password. One
// session is still recorded each time, because the client has to connect and read the EHLO reply
// to learn that STARTTLS is absent.
TEST(SmtpDialogue, RemoteServerWithoutStartTlsGetsNoCredentials) {
  for (std::string mechanism : {"PLAIN LOGIN", "LOGIN", "CRAM-MD5"}) {
    FakeSmtpConfig config = Config(TlsMode::None, mechanism);
    config.address = "127.0.0.2";
    auto out = Deliver(config);
    EXPECT_EQ(out.err, "mailer: 127.0.0.2 offers no STARTTLS; credentials are sent only over TLS") << mechanism;
    ASSERT_EQ(out.sessions.size(), 1u);
    EXPECT_FALSE(Saw(out.sessions[0], "AUTH")) << mechanism;
    EXPECT_FALSE(Saw(out.sessions[0], "MAIL")) << mechanism;
  }
  // Without a user name nothing secret is at stake: the mail goes out.
  FakeSmtpConfig config = Config(TlsMode::None, "PLAIN");
  config.address = "127.0.0.2";
  auto out = Deliver(config, [](mailer::Dialer& d) { d.Username.clear(); });
  EXPECT_EQ(out.err, "");
  ASSERT_EQ(out.sessions.size(), 1u);
  EXPECT_EQ(out.sessions[0].data, Text(Invoice()));
}

TEST(SmtpDialogue, ThisHostMayTakeCredentialsInTheClear) {
  auto out = Deliver(Config(TlsMode::None, "PLAIN"));
  EXPECT_EQ(out.err, "");
  ASSERT_EQ(out.sessions.size(), 1u);
  EXPECT_EQ(out.sessions[0].mechanism, "PLAIN");
  EXPECT_FALSE(out.sessions[0].tlsAtAuth);
}

// With one drop the client dials again and authenticates anew, so there are two sessions and only
// the second holds data. With two drops the second connection is cut as well, and the count of two
// sessions shows that no third attempt follows.
TEST(SmtpDialogue, LineDroppedAtMailFromIsRedialledOnce) {
  FakeSmtpConfig config = Config(TlsMode::StartTls, "CRAM-MD5");
  config.dropAtMail = 1;
  auto out = Deliver(config);
  EXPECT_EQ(out.err, "");
  ASSERT_EQ(out.sessions.size(), 2u);
  EXPECT_EQ(out.sessions[0].data, "");
  EXPECT_EQ(out.sessions[1].mechanism, "CRAM-MD5");
  EXPECT_EQ(out.sessions[1].data, Text(Invoice()));

  // Each Deliver call hands the server a copy of config, so the countdown starts again from this
  // value.
  config.dropAtMail = 2;
  out = Deliver(config);
  EXPECT_EQ(out.err, "mailer: could not send email 1: EOF: the server closed the connection");
  EXPECT_EQ(out.sessions.size(), 2u);
}

// The timeout is cut to 1 s because the client has to sit it out. No command is recorded, as the
// client waits for the greeting before it speaks.
TEST(SmtpDialogue, SilentServerTimesOut) {
  FakeSmtpConfig config = Config(TlsMode::None);
  config.silent = true;
  auto out = Deliver(config, [](mailer::Dialer& d) { d.Timeout = std::chrono::seconds(1); });
  EXPECT_EQ(out.err, "read: i/o timeout");
  ASSERT_EQ(out.sessions.size(), 1u);
  EXPECT_TRUE(out.sessions[0].commands.empty());
}

// The port was bound and released just before, so the kernel refuses the connection. The last part
// of the expected text is the system's message for ECONNREFUSED.
TEST(SmtpDialogue, ClosedPortFailsToDial) {
  int port = mailertest::UnusedLoopbackPort();
  mailer::Message m = Invoice();
  mailer::Dialer d = mailer::NewDialer("127.0.0.1", port, "", "");
  EXPECT_EQ(d.DialAndSend({&m}), "dial tcp 127.0.0.1:" + std::to_string(port) + ": Connection refused");
}

// The file is never created. The error has to surface before MAIL FROM, so that the server is not
// left with a begun transaction; the session exists because the client had already connected.
TEST(SmtpDialogue, UnreadableAttachmentAbortsBeforeMailFrom) {
  mailer::Message m = Invoice();
  m.Attach(zdtest::WorkDir() + "/gone.sql");
  auto out = Deliver(Config(TlsMode::None), {}, {&m});
  EXPECT_EQ(out.err,
            "mailer: could not send email 1: open " + zdtest::WorkDir() + "/gone.sql: No such file or directory");
  ASSERT_EQ(out.sessions.size(), 1u);
  EXPECT_FALSE(Saw(out.sessions[0], "MAIL"));
  EXPECT_FALSE(Saw(out.sessions[0], "DATA"));
}

// The To value of the second message does not parse, and the error names that message by its
// position, counted from 1. The first has been delivered by then, and the third is not tried
// although it is valid.
TEST(SmtpDialogue, SeveralMessagesStopAtTheFirstFailure) {
  mailer::Message first = Invoice();
  mailer::Message second = Invoice();
  second.SetHeader("To", {"two addresses@example.com, x@example.com"});
  mailer::Message third = Invoice();
  auto out = Deliver(Config(TlsMode::None), {}, {&first, &second, &third});
  EXPECT_EQ(out.err,
            "mailer: could not send email 2: mailer: invalid address \"two addresses@example.com, x@example.com\": "
            "mail: no angle-addr");
  ASSERT_EQ(out.sessions.size(), 1u);
  EXPECT_EQ(out.sessions[0].data, Text(first));
  // A count of one shows that neither the second nor the third message got as far as DATA.
  EXPECT_EQ(std::count(out.sessions[0].commands.begin(), out.sessions[0].commands.end(), "DATA"), 1);
}
