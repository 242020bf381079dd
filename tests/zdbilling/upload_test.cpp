// The image upload through the real server, and its file pieces.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <vector>
#include <sstream>

#include "baselib/common/time_forms.h"
#include "tests/support/test_env.h"
#include "tests/zdbilling/process_support.h"
#include "web/ZD/value_cache.h"
#include "zdbilling/image_upload.h"
#include "zdbilling/upload_quota.h"

namespace zdbilling {
namespace {

namespace fs = std::filesystem;

// Runs image uploads against a server in the test process and checks the reply text, the files
// under static/images/upload and the daily limits. A test builds a multipart request, sends it
// with a login cookie, splits the "0|name|path" reply and reads the stored file back from disk.
// The server is started once for the suite, while the upload folder and the daily counters are
// cleared before each test. Process-wide settings that a test changes, such as the file-size limit
// or the configuration, are put back by that same test.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, 'p');
const std::string kJpeg = std::string("\xff\xd8\xff\xe0", 4) + std::string(64, 'j');

class UploadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The ids and names in these rows must match the login cookies Upload builds: 20 with alice,
    // 21 with bruno.
    zdtest::SetUpProcessDatabase("enKey = upload-test-key-0123456789",
                                 "INSERT INTO users (id, username, utype) VALUES (20, 'alice', 0), (21, 'bruno', 0)");
    // release() leaves the suite owning a raw pointer, which TearDownTestSuite deletes.
    server_ = zdtest::StartProcessServer().release();
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  // The counters live in this process, as the server does, so without the reset one test's uploads
  // would use up the next one's daily allowance.
  void SetUp() override {
    std::error_code ignored;
    fs::remove_all("static", ignored);  // the month folder and its parents are made by the upload
    DailyUploads().Reset();
  }

  // The boundary XyZ must equal the one in Upload's Content-Type header. The data goes in
  // unescaped, so it must not contain that boundary line itself.
  static std::string Multipart(const std::string& fileName, const std::string& data, const std::string& field = "file") {
    return "--XyZ\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" + fileName +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n--XyZ--\r\n";
  }
  static zdtest::HttpReply Upload(const std::string& fileName, const std::string& data, bool signedIn = true,
                                  const std::string& method = "POST", const std::string& userId = "20") {
    zdtest::HeaderList headers = {{"Content-Type", "multipart/form-data; boundary=XyZ"}};
    // Any id other than 20 is signed in as bruno, so only 20 and 21 give a cookie that fits the
    // users table.
    if (signedIn) headers.push_back(zdtest::LoginCookieHeader(userId, userId == "20" ? "alice" : "bruno"));
    return zdtest::SendHttp(server_->port(),
                            zdtest::Call(method, "/process?c=upload", headers, Multipart(fileName, data)));
  }
  static std::string Month() {
    return baselib::common::FormatLocalTime(time(nullptr), baselib::common::TimeForm::kDayKey).substr(0, 6);
  }
  // Counts at every depth, and a missing folder counts as 0, because a refused upload need not
  // have created it.
  static size_t StoredFiles() {
    size_t n = 0;
    if (fs::exists("static/images/upload")) {
      for (const auto& e : fs::recursive_directory_iterator("static/images/upload")) n += e.is_regular_file();
    }
    return n;
  }
  // A file that cannot be opened reads as an empty string, so comparing it with the expected image
  // fails.
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static LocalServer* server_;
};
LocalServer* UploadTest::server_ = nullptr;

// "0|name|path" -> {name, path}
std::pair<std::string, std::string> Stored(const std::string& reply) {
  // The search starts at index 2 to skip the separator after the 0. For "0|ab|p/ab.png" it finds
  // index 4, giving the name "ab" and the path "p/ab.png".
  size_t second = reply.find('|', 2);
  if (!reply.starts_with("0|") || second == std::string::npos) return {"", ""};
  return {reply.substr(2, second - 2), reply.substr(second + 1)};
}

TEST_F(UploadTest, StoresAGoodImageAndServesItUnsniffed) {
  zdtest::HttpReply reply = Upload("photo.PNG", kPng);
  auto [name, path] = Stored(reply.body);
  ASSERT_FALSE(name.empty()) << reply.body;
  EXPECT_EQ(name.size(), 26u);
  EXPECT_TRUE(name.starts_with(Month()));
  EXPECT_EQ(path, "static/images/upload/" + Month() + "/" + name + ".png");
  EXPECT_EQ(ReadFile(path), kPng);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(stat(("static/images/upload/" + Month()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  zdtest::HttpReply served = zdtest::Get(*server_, "/" + path);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, kPng);
  EXPECT_EQ(served.Header("Content-Type"), "image/png");
  EXPECT_EQ(served.Header("X-Content-Type-Options"), "nosniff");

  EXPECT_TRUE(Upload("shot.jpg", kJpeg).body.starts_with("0|"));
  EXPECT_EQ(StoredFiles(), 2u);
}

TEST_F(UploadTest, RefusalsLeaveNoFile) {
  struct Case {
    std::string what;
    std::string fileName;
    std::string data;
    std::string reply;
  };
  // The first four cases carry real image bytes, so only the name can be the reason for refusal.
  // The size case is 72 + (limit + 1 - 72) bytes, exactly one over the limit.
  const Case cases[] = {
      {"gif name", "photo.gif", kPng, "-1|只支持jpg/png上传"},
      {"jpeg name", "photo.jpeg", kJpeg, "-1|只支持jpg/png上传"},
      {"no extension", "photo", kPng, "-1|只支持jpg/png上传"},
      {"slash after dot", "a.png/b", kPng, "-1|只支持jpg/png上传"},
      {"one byte too large", "big.png", kPng + std::string(kUploadMaxBytes + 1 - kPng.size(), 'x'),
       "-1|上传超出最大字节数！"},
      {"text named png", "notes.png", "<script>alert(1)</script>", "-1|上传的文件不是有效的图片"},
      {"html named jpg", "page.jpg", "<html><body>hi</body></html>", "-1|上传的文件不是有效的图片"},
  };
  for (const Case& c : cases) EXPECT_EQ(Upload(c.fileName, c.data).body, c.reply) << c.what;
  EXPECT_EQ(StoredFiles(), 0u);

  // A visitor gets only the sign-in script; another method nothing.
  zdtest::HttpReply visitor = Upload("photo.png", kPng, false);
  EXPECT_FALSE(visitor.body.empty());
  EXPECT_FALSE(visitor.body.starts_with("0|"));
  EXPECT_EQ(Upload("photo.png", kPng, true, "PUT").body, "");
  EXPECT_EQ(StoredFiles(), 0u);

  // Exactly the limit is accepted.
  EXPECT_TRUE(Upload("max.png", kPng + std::string(kUploadMaxBytes - kPng.size(), 'x')).body.starts_with("0|"));
}

TEST_F(UploadTest, SameNameAtOnceKeepsBothImages) {
  // The contents differ so that a mix-up or an overwrite shows when each path is read back.
  const std::string first = kPng + "first";
  const std::string second = kPng + "second";
  auto a = std::async(std::launch::async, [&] { return Upload("same.png", first).body; });
  auto b = std::async(std::launch::async, [&] { return Upload("same.png", second).body; });
  auto pa = Stored(a.get());
  auto pb = Stored(b.get());
  ASSERT_FALSE(pa.second.empty());
  ASSERT_FALSE(pb.second.empty());
  EXPECT_NE(pa.second, pb.second);
  EXPECT_EQ(ReadFile(pa.second), first);
  EXPECT_EQ(ReadFile(pb.second), second);
}

TEST_F(UploadTest, TakenNameGetsARandomSuffix) {
  ASSERT_EQ(MakeFolders("static/images/upload/x"), "");
  std::string stored;
  ASSERT_EQ(StoreNewFile("static/images/upload/x", "name", ".png", "one", &stored), "");
  EXPECT_EQ(stored, "name");
  std::string again;
  ASSERT_EQ(StoreNewFile("static/images/upload/x", "name", ".png", "two", &again), "");
  EXPECT_NE(again, "name");
  EXPECT_TRUE(again.starts_with("name_"));
  EXPECT_EQ(ReadFile("static/images/upload/x/name.png"), "one");
  EXPECT_EQ(ReadFile("static/images/upload/x/" + again + ".png"), "two");
  // A folder made by another request in between is no error.
  EXPECT_EQ(MakeFolders("static/images/upload/x"), "");
  std::ofstream("static/images/upload/file") << "x";
  // The parent is a regular file here, so the folder cannot be made and an error text must come
  // back.
  EXPECT_NE(MakeFolders("static/images/upload/file/sub"), "");
}

TEST_F(UploadTest, FailedWriteAnswersAnErrorAndLeavesNoFile) {
  // A file-size limit below the image makes the write fail half-way.
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  ASSERT_EQ(MakeFolders("static/images/upload/" + Month()), "");
  // By default SIGXFSZ ends the process; when it is ignored, the write returns an error that the
  // upload can report.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered, so it can be raised again without privileges. With 16 bytes
  // allowed of 72, a partly written file may exist and must be removed.
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  zdtest::HttpReply reply = Upload("photo.png", kPng);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, SIG_DFL);
  EXPECT_TRUE(reply.body.starts_with("-1|保存图片路径发生错误：write: ")) << reply.body;
  EXPECT_EQ(StoredFiles(), 0u);

  // An unwritable folder: refused at creation.
  ASSERT_EQ(chmod(("static/images/upload/" + Month()).c_str(), 0555), 0);
  reply = Upload("photo.png", kPng);
  chmod(("static/images/upload/" + Month()).c_str(), 0755);
  // Root passes the folder's permission bits, so the refusal can be expected only from other
  // users.
  if (geteuid() != 0) {
    EXPECT_TRUE(reply.body.starts_with("-1|保存图片路径发生错误：open: ")) << reply.body;
  }
}

TEST_F(UploadTest, ADaysUploadsPerUserAreBoundedInNumberAndSize) {
  // Three images of 72 bytes make 216, below 250, so alice reaches the count limit before the size
  // limit.
  zdtest::WriteAppConf("enKey = upload-test-key-0123456789\nUploadDailyCount = 3\nUploadDailyBytes = 250");
  ZD::ClearIsCacheValue("");
  // Twenty at once: exactly the daily count is stored.
  std::vector<std::future<std::string>> replies;
  for (int i = 0; i < 20; ++i) {
    replies.push_back(std::async(std::launch::async, [i] { return Upload("p" + std::to_string(i) + ".png", kPng).body; }));
  }
  int stored = 0, refused = 0;
  for (auto& r : replies) {
    // A future gives its value only once, so the body is kept for both comparisons.
    const std::string body = r.get();
    if (body.starts_with("0|")) ++stored;
    if (body == kUploadCountReached) ++refused;
  }
  EXPECT_EQ(stored, 3);
  EXPECT_EQ(refused, 17);
  EXPECT_EQ(StoredFiles(), 3u);
  // Another user has his own day; the size counts too (172 bytes, then 72,
  // of 250 a day).
  std::string big = kPng + std::string(100, 'b');
  EXPECT_TRUE(Upload("a.png", big, true, "POST", "21").body.starts_with("0|"));
  // 172 + 172 = 344 exceeds 250. The next upload fits only if this refused one was not counted:
  // 172 + 72 = 244.
  EXPECT_EQ(Upload("b.png", big, true, "POST", "21").body, kUploadBytesReached);
  EXPECT_TRUE(Upload("c.png", kPng, true, "POST", "21").body.starts_with("0|"));
  // A refused file (not an image) uses none of the day's count.
  EXPECT_EQ(Upload("d.png", "not an image", true, "POST", "21").body, "-1|上传的文件不是有效的图片");
  // Three files from alice and two from bruno. The 12 bytes just refused would have brought bruno
  // to 256, yet the reply names the content, not the daily size.
  EXPECT_EQ(StoredFiles(), 5u);
  // SetUp does not restore the configuration, so the small limits would otherwise stay for later
  // tests.
  zdtest::WriteAppConf("enKey = upload-test-key-0123456789");
  ZD::ClearIsCacheValue("");
}

}  // namespace
}  // namespace zdbilling
