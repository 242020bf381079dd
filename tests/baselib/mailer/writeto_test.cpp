// WriteTo byte for byte against golden files (tests/baselib/mailer/golden;
// ZD_UPDATE_GOLDEN=1 rewrites them), plus the writer's failure paths.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "baselib/mailer/message.h"
#include "baselib/mailer/send.h"
#include "tests/support/test_env.h"

namespace mailer = baselib::mailer;

namespace {

// Binary mode leaves line ends as they are. A missing file reads as empty, so it shows up as a
// failed comparison.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

using zdtest::WriteFile;

// Boundaries 60 hex digits long like the real ones, numbered from 1.
mailer::BoundarySource Numbered() {
  // The counter sits behind a shared_ptr, so it outlives this function and copies of the source
  // continue one sequence. The first boundary is 59 zeros and "1", the tenth 58 zeros and "10".
  auto n = std::make_shared<int>(0);
  return [n] {
    std::string s = std::to_string(++*n);
    return std::string(60 - s.size(), '0') + s;
  };
}

// Numbered boundaries make the output repeatable. The returned byte count must also agree with
// what reached the sink, so each golden test checks that too.
std::string Written(const mailer::Message& m) {
  std::string out;
  mailer::StringWriter sink(out);
  auto r = m.WriteTo(sink, Numbered());
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.n, int64_t(out.size()));
  return out;
}

// When ZD_UPDATE_GOLDEN is set the file is written first and then read back, so the comparison
// passes whatever the output is. Look through the changed golden files after such a run.
void ExpectGolden(const std::string& name, const std::string& actual) {
  const std::string path = zdtest::SourceDir() + "/tests/baselib/mailer/golden/" + name;
  if (std::getenv("ZD_UPDATE_GOLDEN")) WriteFile(path, actual);
  EXPECT_EQ(actual, ReadFile(path)) << "golden file " << path;
}

// 2024-05-31 23:59:00 in Asia/Shanghai, the zone CTest sets.
const auto kDate = std::chrono::system_clock::from_time_t(1717171140);

// The bytes 0 to 119 include NUL, CR and LF, so text handling of the content would show. The file
// has 9 + 120 = 129 bytes, which base64 turns into 172 characters, enough for three lines of up to
// 76.
std::string PdfFile() {
  std::string data = "%PDF-1.4\n";
  for (int i = 0; i < 120; ++i) data += char(i);
  std::string path = zdtest::WorkDir() + "/report.pdf";
  WriteFile(path, data);
  return path;
}

// Only the PNG signature and filler, not an image that decodes. The name has to stay logo.png,
// because kHtml refers to cid:logo.png.
std::string PngFile() {
  std::string data = "\x89PNG\r\n\x1a\n";
  data += std::string(40, '\x7f');
  std::string path = zdtest::WorkDir() + "/logo.png";
  WriteFile(path, data);
  return path;
}

// Sets no body; the tests add their own. The fixed date is needed for golden files, since WriteTo
// puts in a Date of its own when none is set.
mailer::Message Basic() {
  mailer::Message m;
  m.SetAddressHeader("From", "billing@example.com", "Billing Desk");
  m.SetHeader("To", {"client@example.com"});
  m.SetHeader("Subject", {"Your invoice"});
  m.SetDateHeader("Date", kDate);
  return m;
}

const char* kHtml = "<p>Dear client,</p>\n<p>Your invoice #1001 is ready. <img src=\"cid:logo.png\"></p>\n";

}  // namespace

// The body gathers the awkward cases for an encoder: a leading dot, a blank before a line end, LF
// mixed with CRLF, a line of 90 characters, and an equals sign, which quoted-printable must
// escape.
TEST(WriteToGolden, PlainText) {
  mailer::Message m = Basic();
  m.SetBody("text/plain",
            "Hello,\n.a line that starts with a dot\ntrailing blank \r\n" + std::string(90, 'x') +
                "\nprice = 10 yuan\n");
  ExpectGolden("plain.eml", Written(m));
}

TEST(WriteToGolden, SingleHtmlPartHasNoMultipart) {
  mailer::Message m = Basic();
  m.SetBody("text/html", kHtml);
  ExpectGolden("html_single.eml", Written(m));
}

TEST(WriteToGolden, HtmlWithPlainAlternative) {
  mailer::Message m = Basic();
  m.SetBody("text/plain", "Dear client,\nYour invoice #1001 is ready.\n");
  m.AddAlternative("text/html", kHtml);
  ExpectGolden("html_alternative.eml", Written(m));
}

TEST(WriteToGolden, Attachment) {
  mailer::Message m = Basic();
  m.SetBody("text/html", kHtml);
  m.Attach(PdfFile());
  ExpectGolden("attachment.eml", Written(m));
}

TEST(WriteToGolden, AttachmentOnlyHasNoMultipart) {
  mailer::Message m = Basic();
  m.Attach(PdfFile());
  ExpectGolden("attachment_only.eml", Written(m));
}

// Plain text, HTML, an embedded image and an attachment together, so the golden file fixes both
// the nesting and the order in which boundaries are drawn.
TEST(WriteToGolden, EmbeddedImageAndAttachmentNestRelatedInMixed) {
  mailer::Message m = Basic();
  m.SetBody("text/plain", "Your invoice #1001 is ready.\n");
  m.AddAlternative("text/html", kHtml);
  m.Embed(PngFile());
  m.Attach(PdfFile());
  ExpectGolden("embedded.eml", Written(m));
}

TEST(WriteToGolden, NonAsciiNamesAndSubjects) {
  mailer::Message m;
  m.SetAddressHeader("From", "billing@example.cn", "张三财务");
  // The display name contains a comma, which must not be taken for a separator between addresses.
  m.SetHeader("To", {m.FormatAddress("li@example.cn", "李四, 技术部"), "wang@example.cn"});
  m.SetHeader("Subject", {"您的账单已生成：请在到期前续费，以免服务被暂停。感谢您对我们的支持与信任！"});
  m.SetDateHeader("Date", kDate);
  m.SetBody("text/html", "<p>尊敬的客户：您好！</p>");
  // Here the caller encodes the file name with EncodeWord before handing it to Rename.
  m.Attach(PdfFile(), {mailer::Rename(mailer::EncodeWord(mailer::WordEncoding::Q, "UTF-8", "发票 2024.pdf"))});
  ExpectGolden("nonascii.eml", Written(m));
}

// One message-wide setting governs the encoded words in the headers as well as the body.
TEST(WriteToGolden, Base64MessageUsesBWordsAndBase64Bodies) {
  mailer::Message m({mailer::SetEncoding(mailer::Base64)});
  m.SetAddressHeader("From", "billing@example.cn", "张三");
  m.SetHeader("To", {"client@example.com"});
  m.SetHeader("Subject", {"续费提醒"});
  m.SetDateHeader("Date", kDate);
  m.SetBody("text/plain", "您的服务将于三天后到期。\n");
  ExpectGolden("base64.eml", Written(m));
}

// Covers three kinds of long header: a list of addresses, a text with spaces to fold at, and a
// value without any.
TEST(WriteToGolden, LongHeadersFold) {
  mailer::Message m = Basic();
  m.SetHeader("To", {"alice@example.com", "bob@example.com", "carol@example.com", "dave@example.com",
                     "erin@example.com", "frank@example.com"});
  std::string words;
  while (words.size() < 200) words += "renewal notice for service " + std::to_string(words.size()) + " ";
  m.SetHeader("Subject", {words});
  m.SetHeader("X-Token", {std::string(120, 'T')});
  m.SetBody("text/plain", "x\n");
  ExpectGolden("long_headers.eml", Written(m));
}

TEST(WriteTo, FoldedLinesStayWithin76AndUnbrokenValuesStayWhole) {
  mailer::Message m = Basic();
  std::string value;
  // Only each ninth word ends in a space, so fold points are far apart: "word0-" to "word8 " take
  // 54 characters, and the next nine words 62.
  for (int i = 0; value.size() < 200; ++i) value += "word" + std::to_string(i) + (i % 9 == 8 ? " " : "-");
  m.SetHeader("Subject", {value});
  m.SetHeader("X-Unbroken", {std::string(150, 'u')});
  m.SetBody("text/plain", "x");
  std::string out = Written(m);
  // The + 2 keeps the CRLF of the last header line and leaves out the blank line.
  std::string headers = out.substr(0, out.find("\r\n\r\n") + 2);
  std::istringstream lines(headers);
  std::string line;
  // getline cuts at LF, so each line still carries its CR.
  while (std::getline(lines, line)) {
    if (line.rfind("X-Unbroken", 0) == 0) {
      EXPECT_EQ(line, "X-Unbroken: " + std::string(150, 'u') + "\r");
    } else {
      EXPECT_LE(line.size(), 77u) << line;  // 76 and the CR
    }
  }
  // Confirms that the subject was folded at a space, which then opens the continuation line.
  EXPECT_NE(headers.find("\r\n word"), std::string::npos) << headers;
}

TEST(WriteTo, BccIsNeverWrittenButReceivesTheMessage) {
  mailer::Message m = Basic();
  m.SetHeader("Cc", {"client@example.com", "boss@example.com"});
  m.SetHeader("Bcc", {"audit@example.com"});
  m.SetBody("text/plain", "x");
  EXPECT_EQ(Written(m).find("audit@"), std::string::npos);
  std::vector<std::string> to;
  EXPECT_EQ(mailer::EnvelopeRecipients(m, to), "");
  EXPECT_EQ(to, (std::vector<std::string>{"client@example.com", "boss@example.com", "audit@example.com"}));
}

// Sender takes precedence over From once it is set. The variable from is reused, so the second
// check also shows that the earlier value was replaced and not added to.
TEST(WriteTo, EnvelopeFromAndItsErrors) {
  mailer::Message m = Basic();
  std::string from;
  EXPECT_EQ(mailer::EnvelopeFrom(m, from), "");
  EXPECT_EQ(from, "billing@example.com");
  m.SetHeader("Sender", {"relay@example.com"});
  EXPECT_EQ(mailer::EnvelopeFrom(m, from), "");
  EXPECT_EQ(from, "relay@example.com");

  mailer::Message none;
  EXPECT_EQ(mailer::EnvelopeFrom(none, from), "mailer: invalid message, \"From\" field is absent");
  none.SetHeader("From", {"not an address"});
  EXPECT_EQ(mailer::EnvelopeFrom(none, from),
            "mailer: invalid address \"not an address\": mail: no angle-addr");
}

// On failure r.n still counts the bytes that reached the sink. The second attachment does exist,
// so its absence from the output shows that writing stopped.
TEST(WriteTo, MissingAttachmentStopsAfterItsPartHeaders) {
  mailer::Message m = Basic();
  m.SetBody("text/plain", "body");
  m.Attach(zdtest::WorkDir() + "/missing.pdf");
  m.Attach(PdfFile());
  std::string out;
  mailer::StringWriter sink(out);
  auto r = m.WriteTo(sink, Numbered());
  EXPECT_EQ(r.err, "open " + zdtest::WorkDir() + "/missing.pdf: No such file or directory");
  EXPECT_EQ(r.n, int64_t(out.size()));
  // The output ends with the failed file's part header block: no body, no
  // later file, no closing boundary.
  EXPECT_TRUE(out.ends_with("Content-Type: application/pdf; name=\"missing.pdf\"\r\n\r\n")) << out;
  EXPECT_EQ(out.find("report.pdf"), std::string::npos);
}

TEST(WriteTo, WritingAfterAFailureIsRefused) {
  // A sink that fails once the body arrives.
  struct Failing : mailer::Writer {
    // Headers pass because they hold no "aaa"; the first chunk of the body text fails.
    std::string Write(std::string_view d) override { return d.find("aaa") == std::string_view::npos ? "" : "disk full"; }
  } sink;
  std::string secondWrite;
  mailer::Message m = Basic();
  m.AddAlternativeWriter(
      "text/plain",
      [&](mailer::Writer& w) {
        // The result is ignored on purpose and the callback reports no error, so "disk full" can
        // reach r.err only if the writer remembers it. The second write must be turned away
        // because of that stored error.
        w.Write(std::string(200, 'a'));
        secondWrite = w.Write("more");
        return std::string();
      },
      {mailer::SetPartEncoding(mailer::Unencoded)});
  auto r = m.WriteTo(sink, Numbered());
  EXPECT_EQ(r.err, "disk full");
  EXPECT_EQ(secondWrite, "mailer: cannot write as writer is in error");
}

// Neither a date nor a boundary source is given, so WriteTo has to supply both.
TEST(WriteTo, DefaultDateAndRandomBoundaries) {
  mailer::Message m;
  m.SetHeader("From", {"a@b.c"});
  m.SetBody("text/plain", "x");
  m.AddAlternative("text/html", "<b>x</b>");
  std::string out;
  mailer::StringWriter sink(out);
  EXPECT_EQ(m.WriteTo(sink).err, "");
  EXPECT_TRUE(out.starts_with("Mime-Version: 1.0\r\nDate: ")) << out;
  size_t at = out.find("boundary=");
  ASSERT_NE(at, std::string::npos);
  // 9 is the length of "boundary=". Sixty hex digits followed directly by CRLF show that the value
  // is exactly that long and not quoted.
  std::string boundary = out.substr(at + 9, 60);
  EXPECT_EQ(boundary.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(out.substr(at + 9 + 60, 2), "\r\n");
  EXPECT_NE(mailer::RandomBoundary(), mailer::RandomBoundary());
}
