#pragma once
// How many images, and how many bytes of them, one signed-in user uploads
// in a day (limits: UploadDailyCount and UploadDailyBytes of conf/app.conf).
// Counted in memory: a restart starts the day's counts again.
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

namespace zdbilling {

inline constexpr char kUploadCountReached[] = "-1|今日上传图片数量已达上限，请明天再试";
inline constexpr char kUploadBytesReached[] = "-1|今日上传图片总大小已达上限，请明天再试";

class UploadQuota {
 public:
  // Takes one upload of bytes for the user today, when it stays within both
  // limits; "" or the refusal text.
  std::string Claim(const std::string& userId, size_t bytes, size_t maxCount, size_t maxBytes);
  // Gives a claimed upload back (its file was not stored).
  void Release(const std::string& userId, size_t bytes);
  // Forgets every count (tests).
  void Reset();

 private:
  struct Used {
    size_t count = 0;
    size_t bytes = 0;
  };
  std::mutex mu_;
  std::string day_;
  std::map<std::string, Used> used_;
};

// The server's one quota of the image upload.
UploadQuota& DailyUploads();

}  // namespace zdbilling
