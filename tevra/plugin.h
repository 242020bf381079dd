#pragma once
// The host half of the module RPC: one Plugin per module process, living for
// one request. NewPlugin, Start, Call (any number, from any thread), Stop.
//
// There is no thread of its own: the threads that wait on the plug-in (a
// Call for the connection or its reply, Stop for the module's end) drive
// it, one at a time. The driver waits in one poll for the child's output,
// the child's end, the connection's replies and the timers, and handles
// what comes; the others wait until it has, or take over when it leaves.
// With one caller (the usual case) that caller does all of it, and no
// thread is made and nothing is handed between threads.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tevra/frame.h"

namespace tevra {

inline constexpr const char* kErrInvalidMessage = "Invalid ready message";
inline constexpr const char* kErrRegistrationTimeout = "Registration timed out";
inline constexpr const char* kErrInvalidProtocol = "Invalid protocol. Specify 'unix' or 'tcp'.";

// Where a plug-in's messages go.
class ErrorHandler {
 public:
  virtual ~ErrorHandler() = default;
  virtual void Error(const std::string& text) = 0;  // a failure of the host's side
  virtual void Print(const std::string& text) = 0;  // a line of the module's output
};

// Logs "error: <text>" for Error and the text itself for Print.
ErrorHandler& DefaultErrorHandler();

class ChildProcess;
class RpcClient;

class Plugin {
 public:
  ~Plugin();  // stops a plug-in that was started and not stopped
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // Starts the module; returns at once.
  void Start();
  // Calls method with args once the module is connected. Returns the error
  // text, empty on success with reply filled. Waits for the module's answer
  // at most callTimeout; after that the module is killed.
  std::string Call(const std::string& method, const StringMap& args, std::string& reply);
  // Ends the module and returns once it has ended and been reaped. With no
  // call waiting for its reply the module is killed at once; with one, it
  // is asked to exit ("TevraRpc.Exit", which it obeys once its calls have
  // answered) and killed exitTimeout later if it is still there.
  // Idempotent.
  void Stop();

  // Settings; change them before Start.
  std::string exe;
  std::string proto;
  std::string unixdir;  // empty: the system's temporary directory
  std::vector<std::string> params;
  std::chrono::milliseconds initTimeout{2000};
  std::chrono::milliseconds exitTimeout{2000};
  std::chrono::milliseconds callTimeout{60000};
  ErrorHandler* handler = nullptr;
  std::string meta;  // the line prefix, "tevra" + 5 random characters

 private:
  friend std::unique_ptr<Plugin> NewPlugin(const std::string&, const std::string&, std::vector<std::string>,
                                           std::string*);
  Plugin() = default;

  using Clock = std::chrono::steady_clock;

  // Waits, with lock held, until done() or the deadline (none: until
  // done()); false when the deadline came first. While it waits and no
  // other thread drives, it drives.
  bool Await(std::unique_lock<std::mutex>& lock, const std::function<bool()>& done,
             std::optional<Clock::time_point> deadline);
  // One poll of what the module may have sent, at most until wakeAt (none:
  // until something comes), and the handling of what came. Called by the
  // driver with lock held; the lock is let go during the poll.
  void DriveOnce(std::unique_lock<std::mutex>& lock, std::optional<Clock::time_point> wakeAt);
  // The earliest of the plug-in's own timers and the caller's deadline.
  std::optional<Clock::time_point> NextWake(std::optional<Clock::time_point> deadline) const;
  void HandleLine(const std::string& line);
  void HandleExitReport(const std::string& report);
  void FireTimers();
  void Ready(const std::string& value);
  void Record(const std::string& error);
  void Fail(const std::string& error);  // record, take connection requests, kill
  void KillChild();

  // Everything below is guarded by mu_; watched_ and the connection's reads
  // belong to the driver, the one thread with driving_ set.
  std::mutex mu_;
  std::condition_variable cv_;  // raised after every drive step and when the driver leaves
  bool driving_ = false;
  bool started_ = false;
  bool stopped_ = false;
  std::shared_ptr<ChildProcess> watched_;  // drained and reaped until its exit report
  std::shared_ptr<ChildProcess> proc_;     // the handle for killing; forgotten after a kill
  std::shared_ptr<RpcClient> client_;
  std::optional<std::string> err_;
  std::string secret_;
  bool connTaken_ = false;  // connection requests are answered: connected or failed
  bool ended_ = false;
  bool stopping_ = false;  // Stop asked the module to end
  bool finished_ = false;  // the module has ended and a stop waits for it
  bool timerArmed_ = false;
  Clock::time_point regDeadline_;
  std::optional<Clock::time_point> killDeadline_;
};

// A plug-in for the program exe over proto ("unix" or "tcp") with further
// program arguments params. Starts nothing. Null with error set to
// kErrInvalidProtocol for any other protocol.
std::unique_ptr<Plugin> NewPlugin(const std::string& proto, const std::string& exe,
                                  std::vector<std::string> params = {}, std::string* error = nullptr);

}  // namespace tevra
