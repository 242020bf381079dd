// Static files and theme assets through the real server and route table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/http_client.h"
#include "tests/support/test_env.h"
#include "zdbilling/local_server.h"
#include "zdbilling/static_files.h"

namespace zdbilling {
namespace {

namespace fs = std::filesystem;

using zdtest::WriteFile;

// Builds a small site tree in the work directory, starts one LocalServer over it and checks what
// HTTP clients get back for files, links, folders, ranges and replaced folders. Suite setup writes
// the files and symlinks before it creates the server; the fixture tests then share both, sending
// requests through Get and comparing status, body and headers. Because the tree is shared, the
// test that moves folders about works in a fonts folder of its own. The MIME lookup is tested
// directly, without the server.
class StaticFiles : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string w = zdtest::WorkDir();
    WriteFile(w + "/static/css/site.css", "body{}");
    WriteFile(w + "/static/css/sub/deep/x.js", "var x;");
    // The explicit length is needed because the text begins with a NUL byte: built from the bare
    // literal, the string would be empty.
    WriteFile(w + "/static/images/noext", std::string("\x00\x01\x02binary", 9));
    // 600 * 1024 filler bytes plus the 3 of END make 614403. END stands only at the very end, so
    // finding it proves the tail arrived.
    WriteFile(w + "/static/images/big.bin", std::string(600 * 1024, 'b') + "END");
    WriteFile(w + "/static/modules/payment/Pay/logo.png", "not really a png");
    WriteFile(w + "/static/modules/payment/Pay/readme.txt", "hello");
    WriteFile(w + "/static/modules/payment/Pay/public/pay.js", "pay()");
    WriteFile(w + "/static/modules/product/Prod/public/p.css", "p{}");
    WriteFile(w + "/templates/frontend/default/style.css", "t{}");
    WriteFile(w + "/templates/frontend/default/index.html", "<html>secret template</html>");
    WriteFile(w + "/templates/backend/default/js/app.js", "app()");
    WriteFile(w + "/conf/secret.txt", "SECRET");
    // The first two links lead out of static into conf and must be refused; alias.css stays inside
    // static/css and must be served. create_symlink throws if the link name already exists, so
    // setup needs a tree without these links.
    fs::create_symlink(w + "/conf/secret.txt", w + "/static/css/leak.css");
    fs::create_symlink(w + "/conf", w + "/static/css/confdir");
    fs::create_symlink(w + "/static/css/site.css", w + "/static/css/alias.css");
    server_ = new LocalServer(RouteHosts{});
  }
  static void TearDownTestSuite() { delete server_; }

  static zdtest::HttpReply Get(const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {},
                               const std::string& method = "GET") {
    return zdtest::SendHttp(server_->port(), zdtest::Call(method, target, std::move(headers), "", "anyhost"));
  }

  // Static because the suite-level setup and teardown are static and run once for all the
  // fixture's tests.
  static LocalServer* server_;
};

LocalServer* StaticFiles::server_ = nullptr;

TEST_F(StaticFiles, ServedAndRefused) {
  struct Case {
    const char* target;
    int status;
    // A null body or type means the row doesn't check it. An empty string is still compared, so
    // the 301 row demands an empty body.
    const char* body;
    const char* type;
  } cases[] = {
      {"/static/css/site.css", 200, "body{}", "text/css; charset=utf-8"},
      {"/static/css/sub/deep/x.js", 200, "var x;", "text/javascript; charset=utf-8"},
      {"/static/css/alias.css", 200, "body{}", "text/css; charset=utf-8"},  // a link inside the folder
      {"/static/images/noext", 200, nullptr, "application/octet-stream"},
      {"/static/modules/payment/Pay/logo.png", 200, "not really a png", "image/png"},
      {"/static/modules/payment/Pay/readme.txt", 200, "hello", "text/plain; charset=utf-8"},
      {"/static/modules/payment/Pay/public/pay.js", 200, "pay()", nullptr},
      {"/static/modules/product/Prod/public/p.css", 200, "p{}", nullptr},
      {"/templates/frontend/default/style.css", 200, "t{}", nullptr},
      {"/templates/backend/default/js/app.js", 200, "app()", nullptr},
      {"/templates/frontend/default/index.html", 200, "Template engine protection, [zerdak]", nullptr},
      {"/static/css/missing.css", 404, "404 page not found", nullptr},
      {"/static/css/sub", 404, "404 page not found", nullptr},  // no listing
      {"/static/css/sub?x=1", 404, "404 page not found", nullptr},
      {"/static/css/sub/", 404, "404 page not found", nullptr},
      {"/static/css/leak.css", 404, "404 page not found", nullptr},          // a link leading out
      {"/static/css/confdir/secret.txt", 404, "404 page not found", nullptr},
      {"/static/css/..%2f..%2fconf/secret.txt", 301, "", nullptr},  // unclean once decoded
      {"/static/css/sub%2fdeep%2fx.js", 404, "404 page not found", nullptr},
      {"/static/css/site.css%00.png", 404, "404 page not found", nullptr},
      {"/static/modules/payment/Pay/public", 404, "404 page not found", nullptr},
  };
  for (const auto& c : cases) {
    zdtest::HttpReply r = Get(c.target);
    EXPECT_EQ(r.error, "") << c.target;
    EXPECT_EQ(r.status, c.status) << c.target;
    if (c.body) {
      EXPECT_EQ(r.body, c.body) << c.target;
    }
    if (c.type) {
      EXPECT_EQ(r.Header("Content-Type"), c.type) << c.target;
    }
    // Runs for every row, even those with a null body. The search is case-sensitive: the
    // template's lower-case "secret" is caught by its row's exact body, not here.
    EXPECT_EQ(r.body.find("SECRET"), std::string::npos) << c.target;
  }
  // Encoded dots are unclean: redirected to a path that names no file.
  zdtest::HttpReply r = Get("/static/css/%2e%2e/%2e%2e/conf/secret.txt");
  EXPECT_EQ(r.status, 301);
  // Decoded, the path is /static/css/../../conf/secret.txt; the two parent steps cancel css and
  // static, leaving /conf/secret.txt.
  EXPECT_EQ(r.Header("Location"), "/conf/secret.txt");
  // The work directory does hold conf/secret.txt, so a 404 here shows that following the redirect
  // doesn't expose it.
  EXPECT_EQ(Get(r.Header("Location")).status, 404);
}

TEST_F(StaticFiles, ConditionalRangesHeadAndLargeFiles) {
  zdtest::HttpReply first = Get("/static/css/site.css");
  std::string lastModified = first.Header("Last-Modified");
  ASSERT_NE(lastModified, "");
  zdtest::HttpReply notModified = Get("/static/css/site.css", {{"If-Modified-Since", lastModified}});
  EXPECT_EQ(notModified.status, 304);
  EXPECT_EQ(notModified.body, "");
  // The date is older than the file, which setup has just written, so the full reply is due.
  EXPECT_EQ(Get("/static/css/site.css", {{"If-Modified-Since", "Thu, 01 Jan 1998 00:00:00 GMT"}}).status, 200);

  // The file has 6 bytes, offsets 0 to 5. A suffix of 2 starts at 6 - 2 = 4, an end of 100 is cut
  // to 5, and a start of 6 is past the end, hence 416. Several ranges or a malformed one get the
  // whole file with status 200 and no Content-Range.
  struct Case {
    const char* range;
    int status;
    const char* body;
    const char* contentRange;
  } cases[] = {
      {"bytes=1-3", 206, "ody", "bytes 1-3/6"},
      {"bytes=4-", 206, "{}", "bytes 4-5/6"},
      {"bytes=-2", 206, "{}", "bytes 4-5/6"},
      {"bytes=2-100", 206, "dy{}", "bytes 2-5/6"},
      {"bytes=6-", 416, nullptr, "bytes */6"},
      {"bytes=0-1,3-4", 200, "body{}", ""},
      {"bytes=x-y", 200, "body{}", ""},
  };
  for (const auto& c : cases) {
    zdtest::HttpReply r = Get("/static/css/site.css", {{"Range", c.range}});
    EXPECT_EQ(r.status, c.status) << c.range;
    if (c.body) {
      EXPECT_EQ(r.body, c.body) << c.range;
    }
    EXPECT_EQ(r.Header("Content-Range"), c.contentRange) << c.range;
  }

  zdtest::HttpReply head = Get("/static/css/site.css", {}, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Header("Content-Length"), "6");
  EXPECT_EQ(head.body, "");

  // Large files are streamed, whole or in part.
  zdtest::HttpReply big = Get("/static/images/big.bin");
  EXPECT_EQ(big.status, 200);
  EXPECT_EQ(big.body.size(), 600u * 1024 + 3);
  // The b before END shows that filler and marker join without a gap.
  EXPECT_TRUE(big.body.ends_with("bEND"));
  zdtest::HttpReply tail = Get("/static/images/big.bin", {{"Range", "bytes=300000-"}});
  EXPECT_EQ(tail.status, 206);
  // 614403 - 300000 leaves 314403 bytes, as the range counts offsets from 0.
  EXPECT_EQ(tail.body.size(), 600u * 1024 + 3 - 300000);
  EXPECT_TRUE(tail.body.ends_with("END"));
  EXPECT_EQ(Get("/static/images/big.bin", {}, "HEAD").Header("Content-Length"), std::to_string(600 * 1024 + 3));
}

TEST_F(StaticFiles, AFolderReplacedWhileServingIsFollowed) {
  const std::string w = zdtest::WorkDir();
  WriteFile(w + "/static/fonts/a.txt", "old");
  EXPECT_EQ(Get("/static/fonts/a.txt").body, "old");
  // Replaced the way an upgrade does it: the new folder moved into place.
  WriteFile(w + "/static/fonts-new/a.txt", "new");
  fs::rename(w + "/static/fonts", w + "/static/fonts-old");
  fs::rename(w + "/static/fonts-new", w + "/static/fonts");
  // Polls every 50 ms for about 5 seconds, since the server may take a moment to notice the
  // change. It returns the last body received, so a timeout fails with the text actually served.
  auto waitFor = [&](const std::string& body) {
    auto start = std::chrono::steady_clock::now();
    std::string got;
    while ((got = Get("/static/fonts/a.txt").body) != body &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return got;
  };
  EXPECT_EQ(waitFor("new"), "new");
  fs::remove_all(w + "/static/fonts");
  // With the folder gone, the old content must not linger either; the awaited text is the body of
  // the 404 reply.
  EXPECT_EQ(waitFor("404 page not found"), "404 page not found");
  fs::remove_all(w + "/static/fonts-old");
}

TEST(MimeTypes, ByExtension) {
  EXPECT_EQ(MimeTypeByName("a.PNG"), "image/png");
  EXPECT_EQ(MimeTypeByName("a.woff2"), "font/woff2");
  // An empty string means no type is known. The noext row above shows that the server sends such a
  // file as application/octet-stream.
  EXPECT_EQ(MimeTypeByName("a.tar.gz"), "");
  EXPECT_EQ(MimeTypeByName("noext"), "");
}

}  // namespace
}  // namespace zdbilling
