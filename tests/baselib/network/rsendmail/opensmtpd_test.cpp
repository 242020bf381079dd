// One delivery through a real MTA (Debian's OpenSMTPD on a loopback port,
// see opensmtpd.h): the message lands in the mailbox as sent.
#include <gtest/gtest.h>

#include "baselib/network/rsendmail.h"
#include "opensmtpd.h"

using mailertest::OpenSmtpd;

TEST(RSendMailThroughOpenSmtpd, MessageLandsInTheMailbox) {
  if (std::string why = OpenSmtpd::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  OpenSmtpd mta;
  if (std::string why = mta.Start(); !why.empty()) {
    // Only this start failure counts as a limit of the environment. Others fail the test, so that
    // a broken setup does not pass unnoticed as a skip.
    if (why.rfind("no private mount namespace", 0) == 0) GTEST_SKIP() << "cannot run OpenSMTPD here: " << why;
    FAIL() << why;
  }
  std::string err = baselib::network::RSendMail({{"host", "127.0.0.1"},
                                                 {"port", std::to_string(mta.port())},
                                                 {"username", "billing@example.com"},
                                                 {"password", "unused-without-auth"},
                                                 {"sendername", "财务系统"},
                                                 {"to", "client@example.com"},
                                                 {"title", "Auto zdBilling Backup - - 2024/05/31 23:59:00"},
                                                 {"content", "<p>续费成功</p>"}});
  ASSERT_EQ(err, "") << mta.log();
  // The SMTP dialogue can end before the message is written to the mailbox, so the test waits for
  // it; an empty result means that nothing arrived.
  std::string message = mta.WaitForMessage();
  ASSERT_FALSE(message.empty()) << "nothing delivered; smtpd said:\n" << mta.log();
  EXPECT_NE(message.find("Subject: Auto zdBilling Backup - - 2024/05/31 23:59:00"), std::string::npos) << message;
  // The four characters of the sender name are twelve UTF-8 bytes, each written as =XX inside one
  // encoded word; the address stays outside it.
  EXPECT_NE(message.find("From: =?UTF-8?q?=E8=B4=A2=E5=8A=A1=E7=B3=BB=E7=BB=9F?= <billing@example.com>"),
            std::string::npos)
      << message;
  // Quoted-printable keeps the ASCII tags readable and escapes only the twelve bytes of the
  // Chinese text.
  EXPECT_NE(message.find("<p>=E7=BB=AD=E8=B4=B9=E6=88=90=E5=8A=9F</p>"), std::string::npos) << message;
  EXPECT_NE(message.find("Received: "), std::string::npos) << message;  // the MTA's own trace line
}
