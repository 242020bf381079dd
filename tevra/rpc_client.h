#pragma once
// The host's RPC client on one module connection. Several calls may be in
// flight; replies are matched to calls by sequence number. It has no thread
// of its own and never waits: whoever drives the connection polls Fd() and
// calls ReadReady() when it is readable, which completes the calls the
// replies belong to; the callers look at their calls with Done().
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "tevra/frame.h"

namespace tevra {

// What a call returns when the connection ended before its reply came.
inline constexpr const char* kConnectionShutDown = "connection is shut down";

class RpcClient {
 public:
  struct Pending;

  // Takes ownership of the connected socket fd.
  explicit RpcClient(int fd);
  ~RpcClient();
  RpcClient(const RpcClient&) = delete;
  RpcClient& operator=(const RpcClient&) = delete;

  // Sends one request whose reply is awaited: the call's handle, or null
  // with error set when it could not be sent.
  std::shared_ptr<Pending> Begin(const std::string& method, Value arg, std::string& error);

  // True once the call's reply (or the connection's end) has come; then
  // error is its error text (empty on success) and reply its value.
  bool Done(Pending& call, std::string& error, Value& reply);

  // The caller stopped waiting: a reply that still comes is dropped.
  void Abandon(const Pending& call);

  // Sends one request whose reply nobody waits for. False when the
  // connection is already gone.
  bool Send(const std::string& method, Value arg);

  // The connection, for the driver's poll.
  int Fd() const { return fd_; }

  // Reads what the connection holds (the driver's poll found it readable)
  // and completes the calls it answers. One driver at a time.
  void ReadReady();

  // True once the connection has ended (peer closed or broken, as the
  // driver read it, or Close()).
  bool Ended();

  // True while some call waits for its reply.
  bool Busy();

  // Ends the connection; with calls still waiting, the driver reads the
  // end (after any reply already sent) and they fail. Idempotent.
  void Close();

 private:
  void FailAll(const std::string& error);  // with mu_ held

  int fd_;
  std::mutex mu_;
  std::mutex writeMu_;
  uint64_t nextSeq_ = 0;
  std::map<uint64_t, std::shared_ptr<Pending>> pending_;
  bool ended_ = false;
  std::string buf_;  // read, not yet decoded; only the driver touches it
};

}  // namespace tevra
