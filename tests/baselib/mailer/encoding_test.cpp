// Header words, quoted-printable and Base64 bodies, addresses and the
// dot-stuffing of DATA.
#include <gtest/gtest.h>

#include "baselib/encryption/encryption.h"
#include "baselib/mailer/address.h"
#include "baselib/mailer/encoding.h"
#include "baselib/mailer/message.h"
#include "baselib/mailer/smtp_client.h"

namespace mailer = baselib::mailer;
using mailer::WordEncoding;

namespace {

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Encodes the input twice, in single bytes and in one piece, and returns the first result once
// both have been compared.
std::string Qp(const std::string& in) {
  std::string out;
  mailer::StringWriter sink(out);
  mailer::QuotedPrintableWriter w(sink);
  // Written byte by byte as well as whole, which must not differ.
  for (char c : in) w.Write(std::string_view(&c, 1));
  // Close has to come before out is read. A trailing blank is encoded but one inside a line is
  // not, so the writer can settle the last blank only when it learns that nothing follows.
  w.Close();
  std::string whole;
  mailer::StringWriter sink2(whole);
  mailer::QuotedPrintableWriter w2(sink2);
  w2.Write(in);
  w2.Close();
  EXPECT_EQ(out, whole);
  return out;
}

// Writing two halves makes the writer carry bytes between calls: 57 bytes split into 28 and 29,
// and 28 is not a multiple of the 3 bytes that make a Base64 group.
std::string B64Lines(const std::string& in) {
  std::string out;
  mailer::StringWriter sink(out);
  mailer::Base64Writer w(sink);
  w.Write(in.substr(0, in.size() / 2));
  w.Write(in.substr(in.size() / 2));
  w.Close();
  return out;
}

}  // namespace

// Printable ASCII and tabs pass through unchanged, even with = ? and _ among them. Once one byte
// needs encoding the whole value is encoded, and those three characters are then escaped too,
// because _ now stands for a space.
TEST(EncodeWord, Table) {
  struct Case {
    WordEncoding form;
    std::string charset, in, want;
  } cases[] = {
      {WordEncoding::Q, "UTF-8", "Plain subject\twith tab", "Plain subject\twith tab"},
      {WordEncoding::Q, "UTF-8", "Jörg", "=?UTF-8?q?J=C3=B6rg?="},
      {WordEncoding::B, "UTF-8", "Jörg", "=?UTF-8?b?SsO2cmc=?="},
      {WordEncoding::Q, "UTF-8", "a_b=c?d e", "a_b=c?d e"},
      {WordEncoding::Q, "UTF-8", "é a_b=c?", "=?UTF-8?q?=C3=A9_a=5Fb=3Dc=3F?="},
      // A line break is never let into a header as it stands.
      {WordEncoding::Q, "UTF-8", "a\r\nBcc: x@y", "=?UTF-8?q?a=0D=0ABcc:_x@y?="},
      {WordEncoding::Q, "UTF-8", "\x7f", "=?UTF-8?q?=7F?="},
      {WordEncoding::Q, "ISO-8859-1", "caf\xe9", "=?ISO-8859-1?q?caf=E9?="},
      // 21 characters of 3 bytes make 63 encoded characters: one word; 22 make two.
      // 7 characters of 3 bytes fill the 63 characters a word may hold; the 8th starts a new word.
      {WordEncoding::Q, "UTF-8", Repeat("中", 7), "=?UTF-8?q?" + Repeat("=E4=B8=AD", 7) + "?="},
      {WordEncoding::Q, "UTF-8", Repeat("中", 8), "=?UTF-8?q?" + Repeat("=E4=B8=AD", 7) + "?= =?UTF-8?q?=E4=B8=AD?="},
  };
  for (const auto& c : cases) EXPECT_EQ(mailer::EncodeWord(c.form, c.charset, c.in), c.want) << c.in;
}

TEST(EncodeWord, LongValuesSplitIntoWordsOfAtMost75WithoutCuttingCharacters) {
  // Since the Chinese characters are 3 bytes each, a word that cut one in half would decode to a
  // length that is not a multiple of 3. The word with the ASCII tail is exempt from that check.
  std::string subject = Repeat("账单", 40) + " ok";  // 80 characters of 3 bytes
  for (WordEncoding form : {WordEncoding::Q, WordEncoding::B}) {
    std::string enc = mailer::EncodeWord(form, "UTF-8", subject);
    std::string decoded;
    size_t pos = 0;
    int words = 0;
    while (pos < enc.size()) {
      // Splitting at spaces is exact because neither form leaves one inside a word: Q writes it as
      // _ and the Base64 alphabet has none.
      size_t end = enc.find(' ', pos);
      std::string word = enc.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      EXPECT_LE(word.size(), 75u) << word;
      ASSERT_EQ(word.substr(0, 10), form == WordEncoding::Q ? "=?UTF-8?q?" : "=?UTF-8?b?");
      // Strips the 10 characters of the prefix checked above and the closing ?=, 12 in all.
      std::string body = word.substr(10, word.size() - 12);
      std::string bytes;
      if (form == WordEncoding::B) {
        ASSERT_TRUE(baselib::encryption::Base64Decode(body, bytes));
      } else {
        for (size_t i = 0; i < body.size(); ++i) {
          if (body[i] == '=') {
            bytes += char(std::stoi(body.substr(i + 1, 2), nullptr, 16));
            // Together with the loop's own step this moves past all three characters of an escape
            // such as =E8.
            i += 2;
          } else {
            bytes += body[i] == '_' ? ' ' : body[i];
          }
        }
      }
      // Every word holds whole characters: it decodes on its own.
      EXPECT_EQ(bytes.size() % 3 == 0 || bytes.find(" ok") != std::string::npos, true) << word;
      // The pieces are joined without the separating space, as a mail reader drops blanks between
      // adjacent encoded words.
      decoded += bytes;
      ++words;
      pos = end == std::string::npos ? enc.size() : end + 1;
    }
    // Guards against a test that never splits: at 7 characters to a Q word, the 80 characters need
    // 12 words.
    EXPECT_GT(words, 1);
    EXPECT_EQ(decoded, subject);
  }
}

TEST(FormatAddress, Table) {
  mailer::Message m;
  // Only this message is set to Base64; the default one writes 张三 in the q form. The default still
  // switches to b for "Müller, Jörg", whose comma the q form would leave readable in the address
  // header. Plain ASCII names are quoted instead, with quotes and backslashes escaped.
  mailer::Message b64({mailer::SetEncoding(mailer::Base64)});
  struct Case {
    const mailer::Message* msg;
    std::string address, name, want;
  } cases[] = {
      {&m, "john@example.com", "", "john@example.com"},
      {&m, "john@example.com", "John Smith", "\"John Smith\" <john@example.com>"},
      {&m, "a@b.c", "Jo \"Q\" \\x", "\"Jo \\\"Q\\\" \\\\x\" <a@b.c>"},
      {&m, "a@b.c", "Jörg", "=?UTF-8?q?J=C3=B6rg?= <a@b.c>"},
      {&m, "a@b.c", "Müller, Jörg", "=?UTF-8?b?TcO8bGxlciwgSsO2cmc=?= <a@b.c>"},
      {&m, "a@b.c", "张三", "=?UTF-8?q?=E5=BC=A0=E4=B8=89?= <a@b.c>"},
      {&b64, "a@b.c", "张三", "=?UTF-8?b?5byg5LiJ?= <a@b.c>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.msg->FormatAddress(c.address, c.name), c.want) << c.name;
}

// A line holds at most 76 characters including the = of a soft break, so 100 x's split after 75.
// An escape is not cut: after 74 x's, =C3 would end at 77, so the break comes first. CR LF, a lone
// CR and a lone LF all become CR LF, and a blank before a break or at the end is encoded.
TEST(QuotedPrintable, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain text", "plain text"},
      {"a=b", "a=3Db"},
      {"é", "=C3=A9"},
      {"a \nb\t", "a=20\r\nb=09"},
      {"1\r\n2\r3\n4", "1\r\n2\r\n3\r\n4"},
      {"\r\n\r\n", "\r\n\r\n"},
      {std::string(100, 'x'), std::string(75, 'x') + "=\r\n" + std::string(25, 'x')},
      {std::string(74, 'x') + "é", std::string(74, 'x') + "=\r\n=C3=A9"},
      {".dot", ".dot"},
  };
  for (const auto& c : cases) EXPECT_EQ(Qp(c.in), c.want) << c.in;
}

TEST(Base64Body, LinesOf76WithoutTrailingBreak) {
  EXPECT_EQ(B64Lines(std::string(57, 'a')).size(), 76u);
  EXPECT_EQ(B64Lines(std::string(57, 'a')).find('\r'), std::string::npos);
  // 57 bytes fill one line, as 57 / 3 * 4 is 76. The 58th adds a line break and one padded group
  // of 4, which gives 82.
  std::string two = B64Lines(std::string(58, 'a'));
  EXPECT_EQ(two.substr(76, 2), "\r\n");
  EXPECT_EQ(two.size(), 76u + 2 + 4);
  EXPECT_EQ(B64Lines("ab"), "YWI=");
  EXPECT_EQ(B64Lines(""), "");
}

TEST(ParseAddress, Table) {
  // err is the returned text, empty on success; the address itself comes back through the second
  // argument.
  struct Case {
    std::string in, address, err;
  } cases[] = {
      {"a@b.c", "a@b.c", ""},
      {"  a@b.c (comment)", "a@b.c", ""},
      {"John Smith <john@example.com>", "john@example.com", ""},
      {"<john@example.com>", "john@example.com", ""},
      {"\"Smith, John\" <john@example.com>", "john@example.com", ""},
      {"=?UTF-8?b?TcO8bGxlciwgSsO2cmc=?= <a@b.c>", "a@b.c", ""},
      {"张三 <zhang@example.cn>", "zhang@example.cn", ""},
      {"\"a b\"@example.com", "a b@example.com", ""},
      {"user@[127.0.0.1]", "user@[127.0.0.1]", ""},
      {"", "", "mail: no address"},
      {"john", "", "mail: missing @ in addr-spec"},
      {"John Smith", "", "mail: no angle-addr"},
      {"John <john@example.com", "", "mail: unclosed angle-addr"},
      {"a@b.c, d@e.f", "", "mail: expected single address, got \", d@e.f\""},
      {"a..b@c.d", "", "mail: missing @ in addr-spec"},
      {"a@b..c", "", "mail: missing @ in addr-spec"},
      {"a@", "", "mail: missing @ in addr-spec"},
      {"a@b.c\r\nRCPT TO:<x@y>", "", "mail: expected single address, got \"\\r\\nRCPT TO:<x@y>\""},
  };
  for (const auto& c : cases) {
    std::string address;
    EXPECT_EQ(mailer::ParseAddress(c.in, address), c.err) << c.in;
    // On failure address is compared with itself, so the test makes no demand on what the parser
    // leaves there.
    EXPECT_EQ(address, c.err.empty() ? c.address : address) << c.in;
  }
}

TEST(QuoteText, EscapesLikeAnErrorTextShould) {
  // A valid character such as 中 stays readable, while control characters, and below a byte that is
  // not UTF-8, are written as escapes.
  EXPECT_EQ(mailer::QuoteText("a\"b\\c\n\x01中"), "\"a\\\"b\\\\c\\n\\x01中\"");
  EXPECT_EQ(mailer::QuoteText("\xff"), "\"\\xff\"");
}

// In SMTP a line holding a single dot ends the message, so a dot at the start of a line is
// doubled, while the one ending "c." is not. Bare line feeds become CR LF first or count as line
// starts all the same, as ..x shows. A missing final break is added before the closing dot, even
// for an empty body.
TEST(DotStuff, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a\r\nb\r\n", "a\r\nb\r\n.\r\n"},
      {".a\r\n..b\r\nc.\r\n", "..a\r\n...b\r\nc.\r\n.\r\n"},
      {"no end", "no end\r\n.\r\n"},
      {"bare\nlf\n.x", "bare\r\nlf\r\n..x\r\n.\r\n"},
      {"", "\r\n.\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(mailer::DotStuff(c.in), c.want) << c.in;
}
