#include "baselib/common/write_all.h"
#include "tevra/plugin.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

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

struct Plugin::Signal {
  std::mutex mu;
  std::condition_variable cv;
  bool raised = false;
  void Raise() {
    std::lock_guard<std::mutex> lock(mu);
    raised = true;
    cv.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return raised; });
  }
};

struct Plugin::ConnRequest {
  std::shared_ptr<RpcClient> client;
  std::string error;
  Signal answered;
};

struct Plugin::Event {
  enum Kind { kConn, kKill, kKillNow } kind;
  std::string text;
  std::shared_ptr<ConnRequest> conn;
};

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

Plugin::~Plugin() {
  Stop();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

void Plugin::Push(Event e) {
  int wake;
  {
    std::lock_guard<std::mutex> lock(qmu_);
    queue_.push_back(std::move(e));
    wake = wakeFd_;
  }
  uint64_t one = 1;
  if (wake >= 0) (void)!::write(wake, &one, sizeof one);
}

void Plugin::Start() {
  std::lock_guard<std::mutex> lock(qmu_);
  if (started_) return;
  started_ = true;
  if (!handler) handler = &DefaultErrorHandler();
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) handler->Error(std::string("cannot make an eventfd, polling instead: ") + std::strerror(errno));

  if (unixdir.empty()) unixdir = TempDir();
  std::vector<std::string> args = {"-tevra:prefix=" + meta, "-tevra:proto=" + proto};
  if (proto == "unix") args.push_back("-tevra:unixdir=" + unixdir);
  args.insert(args.end(), params.begin(), params.end());
  timerArmed_ = true;
  regDeadline_ = std::chrono::steady_clock::now() + initTimeout;

  // The child starts here, so that it runs while the loop thread is made.
  std::string startError;
  std::shared_ptr<ChildProcess> child = ChildProcess::Spawn(exe, args, startError);
  if (!child) {
    handler->Error(startError);
    Record(startError);
    TakeConnections();
    ended_ = true;
  } else {
    proc_ = child;
    watched_ = child;
    watched_->SetLineSink([this](std::string line) {
      if (!ended_) HandleLine(line);
    });
  }
  loop_ = std::thread([this] { Loop(); });
}

std::string Plugin::Call(const std::string& method, const StringMap& args, std::string& reply) {
  {
    std::lock_guard<std::mutex> lock(qmu_);
    if (!started_ || stopped_) return "the module is not running";
  }
  auto req = std::make_shared<ConnRequest>();
  Push(Event{Event::kConn, {}, req});
  req->answered.Wait();
  if (!req->error.empty()) return req->error;
  Value value;
  bool timedOut = false;
  std::string error = req->client->Call(method, args, value, callTimeout, &timedOut);
  if (timedOut) {
    std::string text = "module " + exe + " did not answer " + method + " within " + DurationText(callTimeout) +
                       "; it was stopped";
    Push(Event{Event::kKillNow, text, nullptr});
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
  {
    std::lock_guard<std::mutex> lock(qmu_);
    if (!started_ || stopped_) return;
    stopped_ = true;
  }
  // The loop ends once the module has ended.
  Push(Event{Event::kKill, {}, nullptr});
  loop_.join();
}

void Plugin::Record(const std::string& error) {
  // The first failure is the cause; what follows (the kill's own exit
  // report, for instance) must not hide it.
  if (!err_) err_ = error;
}

void Plugin::TakeConnections() {
  connTaken_ = true;
  AnswerConnections();
}

void Plugin::AnswerConnections() {
  if (!connTaken_) return;
  for (auto& req : waitingConns_) {
    if (err_) req->error = *err_;
    else if (client_) req->client = client_;
    else req->error = "the module is not connected";
    req->answered.Raise();
  }
  waitingConns_.clear();
}

void Plugin::KillChild() {
  if (proc_) proc_->Kill();
  proc_.reset();
}

void Plugin::Fail(const std::string& error) {
  Record(error);
  TakeConnections();
  KillChild();
}

void Plugin::FireTimers() {
  auto now = std::chrono::steady_clock::now();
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

void Plugin::Loop() {
  for (;;) {
    pollfd p[1 + ChildProcess::kMaxPollFds];
    nfds_t n = 0;
    if (wakeFd_ >= 0) p[n++] = {wakeFd_, POLLIN, 0};
    const nfds_t childFrom = n;
    size_t childFds = watched_ ? watched_->PollFds(p + n) : 0;
    n += static_cast<nfds_t>(childFds);

    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (timerArmed_) deadline = regDeadline_;
    if (killDeadline_ && (!deadline || *killDeadline_ < *deadline)) deadline = killDeadline_;
    int timeout = -1;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(left.count(), 60000)));
    }
    if (wakeFd_ < 0 && (timeout < 0 || timeout > 10)) timeout = 10;
    int rc = ::poll(p, n, timeout);
    if (rc < 0 && errno != EINTR) {
      handler->Error(std::string("poll: ") + std::strerror(errno));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // The child's lines and its end, in the order they came.
    if (rc > 0 && childFds > 0) {
      if (std::optional<std::string> report = watched_->Service(p + childFrom, childFds)) {
        watched_.reset();
        HandleExitReport(*report);
      }
    }
    // The callers' requests.
    if (rc > 0 && wakeFd_ >= 0 && (p[0].revents & POLLIN)) {
      uint64_t count;
      (void)!::read(wakeFd_, &count, sizeof count);
    }
    std::deque<Event> events;
    {
      std::lock_guard<std::mutex> lock(qmu_);
      events.swap(queue_);
    }
    for (Event& e : events) Handle(e);
    FireTimers();
    if (finished_) break;
  }

  // Nothing may wait on a loop that has ended.
  for (auto& req : waitingConns_) {
    req->error = err_ ? *err_ : "the module was stopped";
    req->answered.Raise();
  }
  waitingConns_.clear();
  if (client_) client_->Close();
  client_.reset();
  proc_.reset();
  watched_.reset();
}

void Plugin::HandleExitReport(const std::string& report) {
  if (ended_) return;
  if (!report.empty()) {
    bool exitStatus = report.rfind("exit status ", 0) == 0 || report.rfind("signal: ", 0) == 0;
    if (!exitStatus) handler->Error(report);
    Fail(report);
  }
  // A stop that waited for this ends the loop.
  if (stopping_) finished_ = true;
  proc_.reset();
  ended_ = true;
  killDeadline_.reset();
  // The process is gone; its connection, if any, is closed by now or
  // useless.
  if (client_) client_->Close();
}

void Plugin::Handle(Event& e) {
  switch (e.kind) {
    case Event::kConn:
      waitingConns_.push_back(e.conn);
      AnswerConnections();
      break;
    case Event::kKill:
      if (ended_) {
        finished_ = true;
        break;
      }
      if (connTaken_ && client_ && !client_->Ended() && client_->Busy()) {
        killDeadline_ = std::chrono::steady_clock::now() + exitTimeout;
        // A call is still waiting: the module ends once it has answered,
        // without replying to the Exit; the kill timer covers one that
        // does not.
        client_->Send("TevraRpc.Exit", int64_t{0});
      } else {
        // No call waits, so no answer can be cut short: end it without the
        // round trip of an Exit.
        KillChild();
      }
      connTaken_ = false;
      stopping_ = true;
      break;
    case Event::kKillNow:
      handler->Error(e.text);
      Fail(e.text);
      break;
  }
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
  TakeConnections();
}

}  // namespace tevra
