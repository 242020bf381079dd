#include "baselib/common/write_all.h"
#include "tevra/rpc_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tevra {

using baselib::common::WriteAll;

RpcClient::RpcClient(int fd) : fd_(fd) {}

RpcClient::~RpcClient() { ::close(fd_); }

void RpcClient::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (ended_) return;
  ::shutdown(fd_, SHUT_RDWR);
  // A call still waiting reads the end itself (a reply already read comes
  // first); with none, the connection has ended now.
  if (pending_.empty()) FailAll(kConnectionShutDown);
}

bool RpcClient::Ended() {
  std::lock_guard<std::mutex> lock(mu_);
  return ended_;
}

bool RpcClient::Busy() {
  std::lock_guard<std::mutex> lock(mu_);
  return !pending_.empty();
}

void RpcClient::FailAll(const std::string& error) {
  ended_ = true;
  for (auto& [seq, p] : pending_) {
    p->done = true;
    p->error = error;
  }
  pending_.clear();
  cv_.notify_all();
}

void RpcClient::ReadOnce(std::chrono::milliseconds timeout) {
  pollfd p{fd_, POLLIN, 0};
  int rc = ::poll(&p, 1, static_cast<int>(std::clamp<int64_t>(timeout.count(), 0, 60000)));
  if (rc <= 0) return;  // nothing yet, or interrupted: the caller looks again
  char chunk[4096];
  ssize_t n = ::read(fd_, chunk, sizeof chunk);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  std::lock_guard<std::mutex> lock(mu_);
  if (n <= 0) {
    FailAll(kConnectionShutDown);
    return;
  }
  buf_.append(chunk, static_cast<size_t>(n));
  size_t pos = 0;
  for (;;) {
    Message msg;
    size_t used = 0;
    std::string error;
    DecodeStatus st = DecodeFrame(std::string_view(buf_).substr(pos), msg, used, error);
    if (st == DecodeStatus::kNeedMore) break;
    if (st == DecodeStatus::kBad) {
      // A malformed reply leaves the stream unusable: end it for all calls.
      ::shutdown(fd_, SHUT_RDWR);
      FailAll(kConnectionShutDown);
      return;
    }
    pos += used;
    auto it = pending_.find(msg.seq);
    if (it == pending_.end()) continue;  // a call that gave up waiting
    it->second->done = true;
    it->second->error = std::move(msg.error);
    it->second->reply = std::move(msg.value);
    pending_.erase(it);
  }
  buf_.erase(0, pos);
  cv_.notify_all();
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
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(mu_);
  while (!pending->done) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      pending_.erase(seq);
      if (timedOut) *timedOut = true;
      return "no reply to " + method;
    }
    if (reading_ || ended_) {
      // Another caller reads; it wakes this one when the reply (or the end)
      // comes, or when it stops reading so that this one reads on.
      cv_.wait_for(lock, left);
      continue;
    }
    reading_ = true;
    lock.unlock();
    ReadOnce(left);
    lock.lock();
    reading_ = false;
    cv_.notify_all();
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
