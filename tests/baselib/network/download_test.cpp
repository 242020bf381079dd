/*
 * Runs Download against an in-process fake HTTP server and checks both its return value, which is
 * empty on success and an error text otherwise, and what is left on disk. Target names are
 * relative, so files land in the working directory and a test removes the ones it made. The limits
 * and the CA file are settings outside the fixture, so they carry over from test to test unless
 * put back; the fixture does this in TearDown, and the https test, which does not use the fixture,
 * does it by hand.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "baselib/network/download.h"
#include "tests/support/fake_http_server.h"
#include "tests/support/test_ca.h"
#include "tests/support/test_env.h"

namespace baselib::network {
namespace {

using zdtest::FakeHttpServer;
namespace fs = std::filesystem;

// A file that can't be opened reads as an empty string, the same as an empty file, so callers
// compare with non-empty content.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// No temporary pieces are left in the working directory.
bool NoPartFiles() {
  for (const auto& e : fs::directory_iterator(".")) {
    if (e.path().filename().string().find(".part-") != std::string::npos) return false;
  }
  return true;
}

class DownloadTest : public ::testing::Test {
 protected:
  // This also runs after a failed ASSERT, so a limit such as the 10 bytes of SizeCap can't leak
  // into the next test.
  void TearDown() override {
    SetDownloadLimits(kDefaultDownloadSeconds, kDefaultDownloadMaxBytes);
    SetCaFile("");
    EXPECT_TRUE(NoPartFiles());
  }
  FakeHttpServer server_;
};

// The payload is 100003 bytes with a distinct tail, so a cut-off or reordered transfer can't
// compare equal.
TEST_F(DownloadTest, WritesTheFile0644) {
  std::string payload(100000, 'z');
  payload += "end";
  server_.Route("/pkg.zip", {200, "OK", payload, {}, false, false});
  ASSERT_EQ(Download(server_.Url("/pkg.zip"), "pkg.zip"), "");
  EXPECT_EQ(ReadFile("pkg.zip"), payload);
  struct stat st {};
  ASSERT_EQ(stat("pkg.zip", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644);
  fs::remove("pkg.zip");
}

// No route is registered for this path, and the fake server answers 404.
TEST_F(DownloadTest, NotFoundCreatesNoFile) {
  std::string err = Download(server_.Url("/missing.zip"), "missing.zip");
  EXPECT_NE(err.find("404 Not Found"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists("missing.zip"));
}

TEST_F(DownloadTest, FailureKeepsAnOlderFile) {
  { std::ofstream("old.zip") << "previous"; }
  // The error body "oops" must not reach the target, not even by truncating it first.
  server_.Route("/old.zip", {500, "Internal Server Error", "oops", {}, false, false});
  EXPECT_NE(Download(server_.Url("/old.zip"), "old.zip"), "");
  EXPECT_EQ(ReadFile("old.zip"), "previous");
  fs::remove("old.zip");
}

// The cap is inclusive: 11 bytes fail and 10 pass. "/unsized" gives no length up front, so there
// the limit has to be noticed while the body arrives.
TEST_F(DownloadTest, SizeCap) {
  SetDownloadLimits(60, 10);
  server_.Route("/sized", {200, "OK", std::string(11, 'a'), {}, false, false});
  server_.Route("/unsized", {200, "OK", std::string(11, 'a'), {}, false, true});
  for (const char* path : {"/sized", "/unsized"}) {
    std::string err = Download(server_.Url(path), "big.bin");
    EXPECT_NE(err.find("larger than 10 bytes"), std::string::npos) << path << ": " << err;
    EXPECT_FALSE(fs::exists("big.bin")) << path;
  }
  server_.Route("/fits", {200, "OK", std::string(10, 'a'), {}, false, true});
  EXPECT_EQ(Download(server_.Url("/fits"), "fits.bin"), "");
  fs::remove("fits.bin");
}

TEST_F(DownloadTest, TimeLimit) {
  SetDownloadLimits(1, kDefaultDownloadMaxBytes);
  server_.Route("/stall", {200, "OK", "", {}, true, false});
  std::string err = Download(server_.Url("/stall"), "stall.bin");
  // The missing first letter lets both "Timed out" and "timed out" match.
  EXPECT_NE(err.find("imed out"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists("stall.bin"));
}

TEST_F(DownloadTest, RefusedTargetsAndAddresses) {
  server_.Route("/f", {200, "OK", "data", {}, false, false});
  server_.Route("/to-http", {302, "Found", "", {{"Location", server_.Url("/f")}}, false, false});
  struct Case {
    std::string url;
    std::string name;
  };
  const Case cases[] = {
      {server_.Url("/f"), ""},
      {server_.Url("/f"), "../f"},
      {server_.Url("/f"), "sub/f"},
      {server_.Url("/f"), "sub\\f"},
      {server_.Url("/f"), ".."},
      {"http://192.0.2.1/f", "f"},  // plain http away from this host: never sent
      {"ftp://127.0.0.1/f", "f"},
      {server_.Url("/to-http"), "f"},  // redirects go to https only
  };
  for (const Case& c : cases) {
    EXPECT_NE(Download(c.url, c.name), "") << c.url << " -> " << c.name;
  }
  // "/f" is a working route, so a check that let one of these cases through would leave this file
  // behind or show up in the requests below.
  EXPECT_FALSE(fs::exists("f"));
  auto got = server_.Received();
  ASSERT_EQ(got.size(), 1u);  // only the redirect was asked for
  EXPECT_EQ(got[0].target, "/to-http");
}

TEST(DownloadHttps, VerifiedTransfer) {
  zdtest::TestCa ca("zdbilling download CA");
  ca.WriteCertPem(zdtest::WorkDir() + "/dl-ca.pem");
  SSL_CTX* ctx = ca.NewServerContext();
  {
    // The inner scope ends the server before its SSL context is freed. The same URL fails first
    // and succeeds once the CA file is set, so trust is the only difference between the two calls.
    FakeHttpServer server(ctx);
    server.Route("/m.zip", {200, "OK", "module bytes", {}, false, false});
    EXPECT_NE(Download(server.Url("/m.zip"), "m.zip"), "");  // system store: not trusted
    EXPECT_FALSE(fs::exists("m.zip"));
    SetCaFile(zdtest::WorkDir() + "/dl-ca.pem");
    EXPECT_EQ(Download(server.Url("/m.zip"), "m.zip"), "");
    SetCaFile("");
  }
  SSL_CTX_free(ctx);
  EXPECT_EQ(ReadFile("m.zip"), "module bytes");
  fs::remove("m.zip");
}

}  // namespace
}  // namespace baselib::network
