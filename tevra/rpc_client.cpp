#include "baselib/common/write_all.h"
#include "tevra/rpc_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include "tevra/stream_reader.h"

namespace tevra {

using baselib::common::WriteAll;

RpcClient::RpcClient(int fd) : fd_(fd) { reader_ = std::thread([this] { ReadLoop(); }); }

RpcClient::~RpcClient() {
  Close();
  if (reader_.joinable()) reader_.join();
  ::close(fd_);
}

void RpcClient::Close() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (ended_) return;
  }
  // Wakes the reader, which then fails every waiting call.
  ::shutdown(fd_, SHUT_RDWR);
}

bool RpcClient::Ended() {
  std::lock_guard<std::mutex> lock(mu_);
  return ended_;
}

void RpcClient::FailAll(const std::string& error) {
  std::lock_guard<std::mutex> lock(mu_);
  ended_ = true;
  endError_ = error;
  for (auto& [seq, p] : pending_) {
    p->done = true;
    p->error = error;
  }
  pending_.clear();
  cv_.notify_all();
}

void RpcClient::ReadLoop() {
  StreamReader reader(fd_);
  for (;;) {
    Message msg;
    std::string error;
    StreamReader::Result r = reader.NextFrame(msg, error);
    if (r != StreamReader::Result::kOk) {
      // A malformed reply leaves the stream unusable: end it for all calls.
      if (r == StreamReader::Result::kBad) ::shutdown(fd_, SHUT_RDWR);
      FailAll(kConnectionShutDown);
      return;
    }
    std::lock_guard<std::mutex> lock(mu_);
    auto it = pending_.find(msg.seq);
    if (it == pending_.end()) continue;  // a call that gave up waiting
    it->second->done = true;
    it->second->error = std::move(msg.error);
    it->second->reply = std::move(msg.value);
    pending_.erase(it);
    cv_.notify_all();
  }
}

bool RpcClient::Begin(const std::string& method, Value arg, uint64_t& seq, std::shared_ptr<Pending> pending,
                      std::string& error) {
  Message msg;
  msg.method = method;
  msg.value = std::move(arg);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (ended_) {
      error = kConnectionShutDown;
      return false;
    }
    seq = nextSeq_++;
    if (pending) pending_[seq] = pending;
  }
  msg.seq = seq;
  std::string frame = EncodeFrame(msg, &error);
  bool written = false;
  if (!frame.empty()) {
    std::lock_guard<std::mutex> lock(writeMu_);
    written = WriteAll(fd_, frame);
    if (!written) error = kConnectionShutDown;
  }
  if (!written) {
    std::lock_guard<std::mutex> lock(mu_);
    pending_.erase(seq);
    return false;
  }
  return true;
}

std::string RpcClient::Call(const std::string& method, Value arg, Value& reply, std::chrono::milliseconds timeout,
                            bool* timedOut) {
  if (timedOut) *timedOut = false;
  auto pending = std::make_shared<Pending>();
  uint64_t seq = 0;
  std::string error;
  if (!Begin(method, std::move(arg), seq, pending, error)) return error;
  std::unique_lock<std::mutex> lock(mu_);
  if (!cv_.wait_for(lock, timeout, [&] { return pending->done; })) {
    pending_.erase(seq);
    if (timedOut) *timedOut = true;
    return "no reply to " + method;
  }
  reply = std::move(pending->reply);
  return pending->error;
}

bool RpcClient::Send(const std::string& method, Value arg) {
  uint64_t seq = 0;
  std::string error;
  return Begin(method, std::move(arg), seq, nullptr, error);
}

}  // namespace tevra
