#pragma once
// The host half of the module RPC: one Plugin per module process, living for
// one request. NewPlugin, Start, Call (any number, from any thread), Stop.
//
// A control loop thread owns the process and the connection (the callers
// read their replies on the connection themselves). It waits in
// one poll for the child's output, the child's end, the caller's requests
// (Call and Stop put them in its queue and wake it) and its timers, so that
// a line of the module reaches the loop without a hand-off between threads.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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

  // Starts the control loop (and so the module); returns at once.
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

  struct Signal;
  struct ConnRequest;
  struct Event;

  void Push(Event e);
  void Loop();
  void Handle(Event& e);
  void HandleLine(const std::string& line);
  void HandleExitReport(const std::string& report);
  void FireTimers();
  void Ready(const std::string& value);
  void Record(const std::string& error);
  void Fail(const std::string& error);  // record, take connection requests, kill
  void TakeConnections();
  void AnswerConnections();
  void KillChild();

  // Shared between the caller, the loop and the output reader.
  std::mutex qmu_;
  std::deque<Event> queue_;
  int wakeFd_ = -1;  // an eventfd: the loop's poll wakes when a request is queued
  bool started_ = false;
  bool stopped_ = false;
  std::thread loop_;

  // Owned by the control loop alone (Start fills them before the loop runs).
  std::shared_ptr<ChildProcess> watched_;  // drained and reaped until its exit report
  std::shared_ptr<ChildProcess> proc_;     // the handle for killing; forgotten after a kill
  std::shared_ptr<RpcClient> client_;
  std::optional<std::string> err_;
  std::string secret_;
  bool connTaken_ = false;
  bool ended_ = false;
  bool stopping_ = false;  // Stop asked the module to end
  bool finished_ = false;  // the module has ended and a stop waits: the loop ends
  bool timerArmed_ = false;
  std::chrono::steady_clock::time_point regDeadline_;
  std::optional<std::chrono::steady_clock::time_point> killDeadline_;
  std::vector<std::shared_ptr<ConnRequest>> waitingConns_;
};

// A plug-in for the program exe over proto ("unix" or "tcp") with further
// program arguments params. Starts nothing. Null with error set to
// kErrInvalidProtocol for any other protocol.
std::unique_ptr<Plugin> NewPlugin(const std::string& proto, const std::string& exe,
                                  std::vector<std::string> params = {}, std::string* error = nullptr);

}  // namespace tevra
