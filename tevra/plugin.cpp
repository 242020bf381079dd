#include "baselib/common/write_all.h"
#include "tevra/plugin.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "baselib/common/log.h"
#include "tevra/child_process.h"
#include "tevra/dial.h"
#include "tevra/header_block.h"
#include "tevra/meta_line.h"
#include "tevra/randstr.h"
#include "tevra/rpc_client.h"
#include "tevra/stream_reader.h"

namespace tevra {

using baselib::common::WriteAll;
namespace {

class LogErrorHandler : public ErrorHandler {
 public:
  void Error(const std::string& text) override { baselib::common::Log("error: ", text); }
  void Print(const std::string& text) override { baselib::common::Log(text); }
};

std::string DurationText(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

std::string TempDir() {
  std::error_code ec;
  std::string dir = std::filesystem::temp_directory_path(ec).string();
  return ec || dir.empty() ? "/tmp" : dir;
}

}  // namespace

ErrorHandler& DefaultErrorHandler() {
  static LogErrorHandler handler;
  return handler;
}

std::unique_ptr<Plugin> NewPlugin(const std::string& proto, const std::string& exe, std::vector<std::string> params,
                                  std::string* error) {
  if (proto != "unix" && proto != "tcp") {
    if (error) *error = kErrInvalidProtocol;
    return nullptr;
  }
  std::unique_ptr<Plugin> p(new Plugin());
  p->proto = proto;
  p->exe = exe;
  p->params = std::move(params);
  p->handler = &DefaultErrorHandler();
  p->meta = "tevra" + Randstr(5);
  return p;
}

Plugin::~Plugin() { Stop(); }

void Plugin::Start() {
  std::lock_guard<std::mutex> lock(mu_);
  if (started_) return;
  started_ = true;
  if (!handler) handler = &DefaultErrorHandler();

  if (unixdir.empty()) unixdir = TempDir();
  std::vector<std::string> args = {"-tevra:prefix=" + meta, "-tevra:proto=" + proto};
  if (proto == "unix") args.push_back("-tevra:unixdir=" + unixdir);
  args.insert(args.end(), params.begin(), params.end());
  timerArmed_ = true;
  regDeadline_ = Clock::now() + initTimeout;

  std::string startError;
  std::shared_ptr<ChildProcess> child = ChildProcess::Spawn(exe, args, startError);
  if (!child) {
    handler->Error(startError);
    Record(startError);
    connTaken_ = true;
    ended_ = true;
    timerArmed_ = false;
    return;
  }
  proc_ = child;
  watched_ = child;
  // Lines are handled by the driver, which holds mu_ while it reads them.
  watched_->SetLineSink([this](std::string line) {
    if (!ended_) HandleLine(line);
  });
}

std::string Plugin::Call(const std::string& method, const StringMap& args, std::string& reply) {
  std::shared_ptr<RpcClient> client;
  {
    std::unique_lock<std::mutex> lock(mu_);
    if (!started_ || stopped_) return "the module is not running";
    Await(lock, [this] { return connTaken_ || finished_; }, std::nullopt);
    if (err_) return *err_;
    if (!connTaken_ || !client_) return connTaken_ ? "the module is not connected" : "the module was stopped";
    client = client_;
  }
  std::string error;
  std::shared_ptr<RpcClient::Pending> call = client->Begin(method, args, error);
  if (!call) return error;
  Value value;
  std::unique_lock<std::mutex> lock(mu_);
  bool answered = Await(lock, [&] { return client->Done(*call, error, value); }, Clock::now() + callTimeout);
  if (!answered) {
    client->Abandon(*call);
    std::string text = "module " + exe + " did not answer " + method + " within " + DurationText(callTimeout) +
                       "; it was stopped";
    handler->Error(text);
    Fail(text);
    return text;
  }
  if (!error.empty()) return error;
  if (const auto* s = std::get_if<std::string>(&value)) {
    reply = *s;
    return {};
  }
  return "the reply to " + method + " is not a text";
}

void Plugin::Stop() {
  std::unique_lock<std::mutex> lock(mu_);
  if (!started_ || stopped_) return;
  stopped_ = true;
  std::shared_ptr<RpcClient> askToExit;
  if (ended_) {
    finished_ = true;
    cv_.notify_all();
  } else {
    if (connTaken_ && client_ && !client_->Ended() && client_->Busy()) {
      // A call is still waiting: the module ends once it has answered,
      // without replying to the Exit; the kill timer covers one that does
      // not.
      killDeadline_ = Clock::now() + exitTimeout;
      askToExit = client_;
    } else {
      // No call waits, so no answer can be cut short: end it without the
      // round trip of an Exit.
      KillChild();
    }
    connTaken_ = false;
    stopping_ = true;
  }
  if (askToExit) {
    lock.unlock();
    askToExit->Send("TevraRpc.Exit", int64_t{0});
    lock.lock();
  }
  Await(lock, [this] { return finished_; }, std::nullopt);
  if (client_) client_->Close();
  client_.reset();
  proc_.reset();
}

bool Plugin::Await(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done,
                   std::optional<Clock::time_point> deadline) {
  for (;;) {
    FireTimers();
    if (done()) return true;
    if (deadline && Clock::now() >= *deadline) return false;
    std::optional<Clock::time_point> wakeAt = NextWake(deadline);
    // Nothing to poll (the module has ended and its connection too): only
    // another thread or a timer can change anything.
    const bool pollable = watched_ || (client_ && !client_->Ended());
    if (driving_ || !pollable) {
      if (wakeAt) cv_.wait_until(lock, *wakeAt);
      else cv_.wait(lock);
      continue;
    }
    driving_ = true;
    DriveOnce(lock, wakeAt);
    driving_ = false;
    // The waiters look at what came, and one of them drives on if this
    // thread leaves.
    cv_.notify_all();
  }
}

std::optional<Plugin::Clock::time_point> Plugin::NextWake(std::optional<Clock::time_point> deadline) const {
  std::optional<Clock::time_point> at = deadline;
  auto earlier = [&at](Clock::time_point t) {
    if (!at || t < *at) at = t;
  };
  if (timerArmed_) earlier(regDeadline_);
  if (killDeadline_) earlier(*killDeadline_);
  return at;
}

void Plugin::DriveOnce(std::unique_lock<std::mutex>& lock, std::optional<Clock::time_point> wakeAt) {
  pollfd p[ChildProcess::kMaxPollFds + 1];
  std::shared_ptr<ChildProcess> child = watched_;
  const size_t childFds = child ? child->PollFds(p) : 0;
  nfds_t n = static_cast<nfds_t>(childFds);
  std::shared_ptr<RpcClient> client = client_ && !client_->Ended() ? client_ : nullptr;
  if (client) p[n++] = {client->Fd(), POLLIN, 0};
  int timeout = -1;
  if (wakeAt) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - Clock::now());
    timeout = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60000));
  }

  lock.unlock();
  int rc = ::poll(p, n, timeout);
  const int pollError = errno;
  // Replies first, outside the lock: the client guards its own calls.
  if (rc > 0 && client && p[n - 1].revents != 0) client->ReadReady();
  lock.lock();

  if (rc < 0 && pollError != EINTR) {
    handler->Error(std::string("poll: ") + std::strerror(pollError));
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    lock.lock();
    return;
  }
  // The child's lines and its end, in the order they came.
  if (rc > 0 && childFds > 0 && watched_ == child) {
    if (std::optional<std::string> report = child->Service(p, childFds)) {
      watched_.reset();
      HandleExitReport(*report);
    }
  }
}

void Plugin::Record(const std::string& error) {
  // The first failure is the cause; what follows (the kill's own exit
  // report, for instance) must not hide it.
  if (!err_) err_ = error;
}

void Plugin::KillChild() {
  if (proc_) proc_->Kill();
  proc_.reset();
}

void Plugin::Fail(const std::string& error) {
  Record(error);
  connTaken_ = true;
  KillChild();
  // Callers waiting for the connection have their answer.
  cv_.notify_all();
}

void Plugin::FireTimers() {
  auto now = Clock::now();
  if (timerArmed_ && now >= regDeadline_) {
    timerArmed_ = false;
    Fail(kErrRegistrationTimeout);
  }
  if (killDeadline_ && now >= *killDeadline_) {
    killDeadline_.reset();
    handler->Error("module " + exe + " did not exit within " + DurationText(exitTimeout) +
                   " of the stop request; killed");
    KillChild();
  }
}

void Plugin::HandleExitReport(const std::string& report) {
  if (ended_) return;
  if (!report.empty()) {
    bool exitStatus = report.rfind("exit status ", 0) == 0 || report.rfind("signal: ", 0) == 0;
    if (!exitStatus) handler->Error(report);
    Fail(report);
  }
  // A stop that waited for this is done.
  if (stopping_) finished_ = true;
  proc_.reset();
  ended_ = true;
  killDeadline_.reset();
  // The process is gone; its connection, if any, is closed by now or
  // useless.
  if (client_) client_->Close();
}

void Plugin::HandleLine(const std::string& line) {
  std::optional<MetaLine> m = ParseMetaLine(line, meta);
  if (!m) {
    if (!line.empty()) handler->Print(line);
    return;
  }
  if (m->key == "ready") {
    Ready(m->value);
  } else if (m->key == "auth-token") {
    secret_ = m->value;
  } else if (m->key == "objects") {
    // Only announced; the host calls what it knows.
  } else if (m->key == "error") {
    handler->Print(ErrorTextOfValue(m->value));
  } else if (m->key == "fatal") {
    Fail(ErrorTextOfValue(m->value));
  } else {
    handler->Print(line);
  }
}

void Plugin::Ready(const std::string& value) {
  // A module that already failed or is connected gets no second connection.
  if (err_ || client_) return;
  std::optional<ReadyValue> ready = ParseReadyValue(value);
  if (!ready) {
    Fail(kErrInvalidMessage);
    return;
  }
  std::string error;
  int fd = Dial(ready->proto, ready->addr, initTimeout, error);
  if (fd < 0) {
    Fail(error);
    return;
  }
  if (!WriteAll(fd, HeaderBlockFor(secret_))) {
    std::string why = std::strerror(errno);
    ::close(fd);
    Fail("cannot send the connection header: " + why);
    return;
  }
  client_ = std::make_shared<RpcClient>(fd);
  if (ready->proto == "unix" && ::unlink(ready->addr.c_str()) != 0) {
    handler->Error(std::string("Cannot remove temporary socket: ") + std::strerror(errno));
  }
  timerArmed_ = false;
  connTaken_ = true;
}

}  // namespace tevra
