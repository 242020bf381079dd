#pragma once
// The host's RPC client on one module connection. Several calls may be in
// flight; replies are matched to calls by sequence number. There is no
// reader thread: a waiting caller reads the connection itself, one at a
// time, and hands every reply it reads to the call it belongs to.
#include <chrono>
#include <condition_variable>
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
  // Takes ownership of the connected socket fd.
  explicit RpcClient(int fd);
  ~RpcClient();
  RpcClient(const RpcClient&) = delete;
  RpcClient& operator=(const RpcClient&) = delete;

  // Sends one request and waits for its reply at most timeout. Returns the
  // reply's error text (empty on success; reply filled). timedOut is set
  // when the limit ran out.
  std::string Call(const std::string& method, Value arg, Value& reply, std::chrono::milliseconds timeout,
                   bool* timedOut = nullptr);

  // Sends one request whose reply nobody waits for. False when the
  // connection is already gone.
  bool Send(const std::string& method, Value arg);

  // True once the connection has ended (peer closed or broken, as a caller
  // read it, or Close()).
  bool Ended();

  // True while some call waits for its reply.
  bool Busy();

  // Ends the connection; calls still waiting fail. Idempotent.
  void Close();

 private:
  struct Pending {
    bool done = false;
    std::string error;
    Value reply;
  };
  // Registers a call and writes its request; returns its number or the
  // failure text.
  bool Begin(const std::string& method, Value arg, uint64_t& seq, std::shared_ptr<Pending> pending,
             std::string& error);
  // One read of what the connection holds (waiting at most timeout for
  // it) and the replies it completes. Called by the one reading caller,
  // without mu_ held.
  void ReadOnce(std::chrono::milliseconds timeout);
  void FailAll(const std::string& error);  // with mu_ held

  int fd_;
  std::mutex mu_;
  std::mutex writeMu_;
  std::condition_variable cv_;
  uint64_t nextSeq_ = 0;
  std::map<uint64_t, std::shared_ptr<Pending>> pending_;
  bool ended_ = false;
  bool reading_ = false;  // a caller is in ReadOnce
  std::string buf_;       // read, not yet decoded; only the reading caller touches it
};

}  // namespace tevra
