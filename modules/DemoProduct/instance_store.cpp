#include "modules/DemoProduct/instance_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <vector>

#include "baselib/common/write_all.h"

namespace demo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSingleFile = "instances.json";
constexpr const char* kTaken = "taken";  // WriteInstance: an instance of that id is on file already

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Closes a descriptor when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A write lock on one byte of the folder's lock file, held until it goes.
// The lock belongs to this open of the file (an OFD lock), so two threads
// exclude each other as two processes do, and a process that dies holding
// it lets go with its files.
class ByteLock {
 public:
  ByteLock(int dirFd, long long byte) : fd_(::openat(dirFd, "locks", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644)) {
    if (fd_.get() < 0) {
      error_ = Errno("cannot open the lock file");
      return;
    }
    struct flock range = {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = byte;
    range.l_len = 1;
    int rc;
    while ((rc = ::fcntl(fd_.get(), F_OFD_SETLKW, &range)) != 0 && errno == EINTR) {
    }
    if (rc != 0) error_ = Errno("cannot lock the instance store");
  }
  // "" when held.
  const std::string& error() const { return error_; }

 private:
  Fd fd_;  // closing it lets go of the lock
  std::string error_;
};

enum class ReadResult { kRead, kMissing, kFailed };

ReadResult ReadFileAt(int dirFd, const std::string& name, std::string& text) {
  Fd fd(::openat(dirFd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kFailed;
  text.clear();
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ReadResult::kFailed;
    if (n == 0) return ReadResult::kRead;
    text.append(buf, static_cast<size_t>(n));
  }
}

std::optional<Instance> ParseInstance(const nlohmann::json& j) {
  if (!j.is_object()) return std::nullopt;
  Instance inst;
  for (auto& [k, v] : j.items()) inst[k] = v.is_string() ? v.get<std::string>() : v.dump();
  return inst;
}

std::optional<Instance> ParseInstance(const std::string& text) {
  return ParseInstance(nlohmann::json::parse(text, nullptr, false));
}

std::string FileName(long long id) { return std::to_string(id) + ".json"; }

// The id a name starts with (an instance file or one being written), 0 when none.
long long IdOf(const std::string& name) {
  size_t digits = 0;
  while (digits < name.size() && digits < 18 && name[digits] >= '0' && name[digits] <= '9') ++digits;
  if (digits == 0 || digits > 17 || name[0] == '0') return 0;
  return std::stoll(name.substr(0, digits));
}

// Calls each(id, name) for every file of the instances folder that belongs
// to an id. Only a lost counter and the inspection need this walk.
std::string EachFile(int instancesFd, const std::function<void(long long, const std::string&)>& each) {
  int fd = ::openat(instancesFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!dir) {
    std::string error = Errno("cannot list the instances");
    if (fd >= 0) ::close(fd);
    return error;
  }
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (long long id = IdOf(name); id > 0) each(id, name);
  }
  ::closedir(dir);
  return "";
}

// The counter is one fixed-width line rewritten in place: a change is one
// small write over the same bytes, never a longer or shorter file.
constexpr int kCounterWidth = 20;

// The next id on file; 0 when the counter is empty or damaged.
long long ReadCounter(int fd) {
  char buf[kCounterWidth + 1];
  if (::pread(fd, buf, sizeof buf, 0) != static_cast<ssize_t>(sizeof buf) || buf[kCounterWidth] != '\n') return 0;
  long long value = 0;
  for (int i = 0; i < kCounterWidth; ++i) {
    if (buf[i] < '0' || buf[i] > '9' || value > kMaxInstanceId) return 0;
    value = value * 10 + (buf[i] - '0');
  }
  return value;
}

bool WriteCounter(int fd, long long next) {
  char buf[kCounterWidth + 2];
  std::snprintf(buf, sizeof buf, "%0*lld\n", kCounterWidth, next);
  return ::pwrite(fd, buf, kCounterWidth + 1, 0) == kCounterWidth + 1;
}

}  // namespace

InstanceStore::InstanceStore(fs::path dir) : dir_(std::move(dir)) {
  std::error_code ec;
  const bool created = fs::create_directories(dir_ / "instances", ec);
  if (ec) {
    openError_ = "cannot create " + (dir_ / "instances").string() + ": " + ec.message();
    return;
  }
  dirFd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  instancesFd_ = dirFd_ < 0 ? -1 : ::openat(dirFd_, "instances", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  counterFd_ = dirFd_ < 0 ? -1 : ::openat(dirFd_, "next-id", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (dirFd_ < 0 || instancesFd_ < 0 || counterFd_ < 0) {
    openError_ = Errno("cannot open the instance store " + dir_.string());
    return;
  }
  // A new folder must be on disk before the first instance in it counts.
  if (created && ::fsync(dirFd_) != 0) {
    openError_ = Errno("cannot write " + dir_.string());
    return;
  }
  openError_ = ConvertSingleFile();
}

InstanceStore::~InstanceStore() {
  for (int fd : {dirFd_, instancesFd_, counterFd_}) {
    if (fd >= 0) ::close(fd);
  }
}

// Earlier versions kept every instance in one file. It is converted the
// first time a copy of the module finds it, under the lock those versions
// took, so that every copy (old or new) waits until it is done. Converting
// again after a crash half-way is harmless: an instance already converted is
// kept. The old file stays beside the store as instances.json.converted.
std::string InstanceStore::ConvertSingleFile() {
  if (::faccessat(dirFd_, kSingleFile, F_OK, 0) != 0) return "";  // the usual case: nothing to convert
  Fd lock(::openat(dirFd_, "instances.lock", O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (lock.get() < 0 || ::flock(lock.get(), LOCK_EX) != 0) return Errno("cannot lock the instance file");
  std::string text;
  switch (ReadFileAt(dirFd_, kSingleFile, text)) {
    case ReadResult::kMissing:
      return "";  // another copy converted it meanwhile
    case ReadResult::kFailed:
      return Errno("cannot read the instance file");
    case ReadResult::kRead:
      break;
  }
  const auto old = nlohmann::json::parse(text, nullptr, false);
  const auto stored = old.is_object() ? old.find("instances") : old.end();
  if (!old.is_object() || (stored != old.end() && !stored->is_object())) return "the instance file is damaged";

  long long next = 1;
  if (auto n = old.find("next"); n != old.end() && n->is_number_integer()) {
    next = n->is_number_unsigned() && n->get<unsigned long long>() > kMaxInstanceId ? kMaxInstanceId + 1
                                                                                       : n->get<long long>();
  }
  next = std::max(next, 1LL);
  std::vector<long long> converted;
  if (stored != old.end()) {
    for (auto& [key, members] : stored->items()) {
      const long long id = IdOf(key);
      auto inst = ParseInstance(members);
      if (id == 0 || std::to_string(id) != key || !inst) {
        std::fprintf(stderr, "DemoProduct: instance \"%s\" of %s skipped: not an instance\n", key.c_str(), kSingleFile);
        continue;
      }
      next = std::max(next, id + 1);
      converted.push_back(id);
      std::string kept;
      if (ReadFileAt(instancesFd_, FileName(id), kept) == ReadResult::kRead && ParseInstance(kept)) continue;
      if (std::string error = WriteInstance(id, *inst, true, false); !error.empty()) return error;
    }
  }
  // The files were written without waiting for the disk, so that a store of
  // thousands converts within the time a call is given. Now each is synced
  // (also those an interrupted conversion wrote): the first sync commits the
  // disk's journal that holds them all, the others find their part done.
  for (long long id : converted) {
    Fd fd(::openat(instancesFd_, FileName(id).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0 || ::fdatasync(fd.get()) != 0) return Errno("cannot write instance " + std::to_string(id));
  }
  if (::fsync(instancesFd_) != 0) return Errno("cannot write the instances");
  {
    ByteLock counter(dirFd_, 0);
    if (!counter.error().empty()) return counter.error();
    next = std::max(next, ReadCounter(counterFd_));
    if (!WriteCounter(counterFd_, next) || ::fdatasync(counterFd_) != 0) return Errno("cannot write the instance counter");
  }
  std::string aside = std::string(kSingleFile) + ".converted";
  if (::faccessat(dirFd_, aside.c_str(), F_OK, 0) == 0) aside += "-" + std::to_string(std::time(nullptr));
  if (::renameat(dirFd_, kSingleFile, dirFd_, aside.c_str()) != 0 || ::fsync(dirFd_) != 0) {
    return Errno("cannot move the instance file aside");
  }
  return "";
}

// Writes the instance beside its file and renames it over the file, so that
// a reader (and a crash) sees the old instance or the new one, never half.
// Without replace it never overwrites: an instance of that id already there
// answers kTaken. With durable it returns once the disk has it.
std::string InstanceStore::WriteInstance(long long id, const Instance& inst, bool replace, bool durable) {
  const std::string name = FileName(id);
  const std::string temp = name + ".tmp";  // the id is this writer's alone (new, or locked)
  const std::string text = nlohmann::json(inst).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  {
    Fd fd(::openat(instancesFd_, temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (fd.get() < 0 || !baselib::common::WriteAll(fd.get(), text) || (durable && ::fdatasync(fd.get()) != 0)) {
      return Errno("cannot write instance " + std::to_string(id));
    }
    // Not waited for: the disk starts on it now, so that a later sync finds
    // it written.
    if (!durable) ::sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  const int rc = replace ? ::renameat(instancesFd_, temp.c_str(), instancesFd_, name.c_str())
                         : ::renameat2(instancesFd_, temp.c_str(), instancesFd_, name.c_str(), RENAME_NOREPLACE);
  if (rc != 0) {
    const int cause = errno;
    ::unlinkat(instancesFd_, temp.c_str(), 0);
    errno = cause;
    return cause == EEXIST ? kTaken : Errno("cannot write instance " + std::to_string(id));
  }
  if (durable && ::fsync(instancesFd_) != 0) return Errno("cannot write instance " + std::to_string(id));
  return "";
}

// Hands out the next id. The lock covers only the counter's read and
// rewrite. An empty or damaged counter (a new store, or a torn write in a
// crash) and a counter behind the files (rescan) start above every id on
// file.
std::string InstanceStore::TakeId(long long& id, bool rescan) {
  ByteLock lock(dirFd_, 0);
  if (!lock.error().empty()) return lock.error();
  long long next = ReadCounter(counterFd_);
  if (next < 1 || rescan) {
    long long highest = 0;
    if (std::string error = EachFile(instancesFd_, [&](long long i, const std::string&) { highest = std::max(highest, i); });
        !error.empty()) {
      return error;
    }
    next = std::max(next, highest + 1);
  }
  if (next > kMaxInstanceId) return "the instance ids are used up";
  if (!WriteCounter(counterFd_, next + 1)) return Errno("cannot write the instance counter");
  id = next;
  return "";
}

std::string InstanceStore::Create(const Instance& inst, long long& id) {
  if (!openError_.empty()) return openError_;
  bool rescan = false;
  for (;;) {
    if (std::string error = TakeId(id, rescan); !error.empty()) return error;
    // The counter is not synced here: a machine crash may take it back to
    // an id already on file, and then the rename that refuses to replace a
    // file finds the clash and the counter is moved above every file. An id
    // whose instance never reached the disk was never acknowledged, so
    // handing it out again is harmless; a removed instance's id is covered
    // by Remove.
    std::string error = WriteInstance(id, inst, false, true);
    if (error != kTaken) return error;
    rescan = true;  // the counter was behind the files (restored from an older copy)
  }
}

std::string InstanceStore::Update(long long id, const std::function<bool(Instance&)>& change, bool& found) {
  found = false;
  if (!openError_.empty()) return openError_;
  if (id < 1 || id > kMaxInstanceId) return "";
  ByteLock lock(dirFd_, id);
  if (!lock.error().empty()) return lock.error();
  std::string text;
  switch (ReadFileAt(instancesFd_, FileName(id), text)) {
    case ReadResult::kMissing:
      return "";
    case ReadResult::kFailed:
      return Errno("cannot read instance " + std::to_string(id));
    case ReadResult::kRead:
      break;
  }
  auto inst = ParseInstance(text);
  if (!inst) return "the instance file is damaged";
  found = true;
  if (!change(*inst)) return "";
  return WriteInstance(id, *inst, true, true);
}

std::string InstanceStore::Remove(long long id) {
  if (!openError_.empty()) return openError_;
  if (id < 1 || id > kMaxInstanceId) return "";
  ByteLock lock(dirFd_, id);
  if (!lock.error().empty()) return lock.error();
  // Once the file is gone nothing on disk shows the id was used: the
  // counter, already past it, reaches the disk first, so that no crash can
  // hand the id of a removed instance to a new one.
  if (::faccessat(instancesFd_, FileName(id).c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? "" : Errno("cannot remove instance " + std::to_string(id));
  }
  if (::fdatasync(counterFd_) != 0) return Errno("cannot write the instance counter");
  if (::unlinkat(instancesFd_, FileName(id).c_str(), 0) != 0) {
    return errno == ENOENT ? "" : Errno("cannot remove instance " + std::to_string(id));
  }
  return ::fsync(instancesFd_) == 0 ? "" : Errno("cannot remove instance " + std::to_string(id));
}

// No lock: a file is only ever replaced whole by a rename.
std::optional<Instance> InstanceStore::Find(long long id) {
  std::string text;
  if (!openError_.empty() || id < 1 || id > kMaxInstanceId ||
      ReadFileAt(instancesFd_, FileName(id), text) != ReadResult::kRead) {
    return std::nullopt;
  }
  return ParseInstance(text);
}

std::map<long long, Instance> InstanceStore::All() {
  std::map<long long, Instance> all;
  if (!openError_.empty()) return all;
  EachFile(instancesFd_, [&](long long id, const std::string& name) {
    if (name != FileName(id)) return;  // one being written
    if (auto inst = Find(id)) all[id] = std::move(*inst);
  });
  return all;
}

long long InstanceStore::NextId() {
  if (!openError_.empty()) return 0;
  if (long long next = ReadCounter(counterFd_); next > 0) return next;
  long long highest = 0;
  EachFile(instancesFd_, [&](long long id, const std::string&) { highest = std::max(highest, id); });
  return highest + 1;
}

InstanceStore& Store() {
  static InstanceStore store(kDataDir);
  return store;
}

}  // namespace demo
