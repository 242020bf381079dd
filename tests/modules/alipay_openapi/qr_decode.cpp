#include "tests/modules/alipay_openapi/qr_decode.h"

#include <atomic>

#include "baselib/encryption/encryption.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"

namespace alipaytest {

std::pair<int, int> PngSize(const std::string& png) {
  if (png.size() < 24 || png.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || png.compare(12, 4, "IHDR") != 0) return {0, 0};
  auto be32 = [&](size_t at) {
    int v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(png[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

std::string DecodeQr(const std::string& png) {
  static std::atomic<int> serial{0};
  const std::string path = zdtest::WorkDir() + "/qr-" + std::to_string(serial++) + ".png";
  zdtest::WriteFile(path, png);
  auto run = zdtest::RunProgram({"zbarimg", "--raw", "-q", path});
  std::string text = run.exitCode == 0 ? run.output : "";
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string PngOfDataUrl(const std::string& dataUrl) {
  const std::string prefix = "data:image/png;base64,";
  std::string png;
  if (dataUrl.rfind(prefix, 0) != 0 || !baselib::encryption::Base64Decode(dataUrl.substr(prefix.size()), png)) return "";
  return png;
}

}  // namespace alipaytest
