#include "modules/DemoProduct/instance_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace demo {
namespace {

namespace fs = std::filesystem;

const fs::path kFile = fs::path(kDataDir) / "instances.json";

// Holds an exclusive lock on the lock file for its life.
class FileLock {
 public:
  FileLock() {
    std::error_code ec;
    fs::create_directories(kDataDir, ec);
    fd_ = ::open((fs::path(kDataDir) / "instances.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

bool Load(Instances& out, long long& nextId) {
  out.clear();
  nextId = 1;
  std::ifstream in(kFile);
  if (!in) return true;  // no instance yet
  std::stringstream text;
  text << in.rdbuf();
  auto j = nlohmann::json::parse(text.str(), nullptr, false);
  if (!j.is_object()) return false;
  nextId = j.value("next", 1LL);
  const nlohmann::json stored = j.value("instances", nlohmann::json::object());
  for (auto& [id, members] : stored.items()) {
    Instance inst;
    for (auto& [k, v] : members.items()) inst[k] = v.is_string() ? v.get<std::string>() : v.dump();
    out[std::stoll(id)] = std::move(inst);
  }
  return true;
}

std::string Save(const Instances& all, long long nextId) {
  nlohmann::json j = {{"next", nextId}, {"instances", nlohmann::json::object()}};
  for (const auto& [id, inst] : all) j["instances"][std::to_string(id)] = inst;
  // Written beside the file and renamed over it: a reader never sees half.
  fs::path tmp = kFile;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << j.dump(1);
    if (!out) return "cannot write " + tmp.string();
  }
  std::error_code ec;
  fs::rename(tmp, kFile, ec);
  return ec ? ec.message() : "";
}

}  // namespace

std::string UpdateInstances(const std::function<bool(Instances&, long long& nextId)>& change) {
  FileLock lock;
  if (!lock.held()) return "cannot lock the instance file";
  Instances all;
  long long nextId = 1;
  if (!Load(all, nextId)) return "the instance file is damaged";
  if (!change(all, nextId)) return "";
  return Save(all, nextId);
}

std::optional<Instance> FindInstance(long long id) {
  FileLock lock;
  Instances all;
  long long nextId = 1;
  if (!lock.held() || !Load(all, nextId)) return std::nullopt;
  auto it = all.find(id);
  if (it == all.end()) return std::nullopt;
  return it->second;
}

}  // namespace demo
