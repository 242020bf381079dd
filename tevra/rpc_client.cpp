#include "tevra/rpc_client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "baselib/common/write_all.h"

namespace tevra {

using baselib::common::WriteAll;

struct RpcClient::Pending {
  uint64_t seq = 0;
  bool done = false;
  std::string error;
  Value reply;
};

RpcClient::RpcClient(int fd) : fd_(fd) {}

RpcClient::~RpcClient() {
  // Nobody reads from here on: closed with a reset, for the reason given in
  // Close(). (A unix socket ignores the setting.)
  linger reset{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(fd_);
}

void RpcClient::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  if (ended_) return;
  if (!pending_.empty()) {
    // A call still waiting learns of the end from the driver's read (a
    // reply already in the socket comes first, which a reset would drop).
    ::shutdown(fd_, SHUT_RDWR);
    return;
  }
  // Nothing more is to be read: reset the connection rather than close it
  // in order. When the module has closed its end first (it ended or was
  // killed), an orderly close from here leaves a TIME_WAIT entry on the
  // module's port for a minute after every call; as every module listens
  // on the first free port from 1024 up, tens of thousands piled onto the
  // same few ports and each new module's bind had to walk them all. A unix
  // socket cannot be reset this way and is shut down instead.
  sockaddr unspecified{};
  unspecified.sa_family = AF_UNSPEC;
  if (::connect(fd_, &unspecified, sizeof unspecified) != 0) ::shutdown(fd_, SHUT_RDWR);
  FailAll(kConnectionShutDown);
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
}

void RpcClient::ReadReady() {
  char chunk[16384];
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
}

std::shared_ptr<RpcClient::Pending> RpcClient::Begin(const std::string& method, Value arg, std::string& error) {
  auto call = std::make_shared<Pending>();
  Message msg;
  msg.method = method;
  msg.value = std::move(arg);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (ended_) {
      error = kConnectionShutDown;
      return nullptr;
    }
    call->seq = nextSeq_++;
    pending_[call->seq] = call;
  }
  msg.seq = call->seq;
  std::string frame = EncodeFrame(msg, &error);
  bool written = false;
  if (!frame.empty()) {
    std::lock_guard<std::mutex> lock(writeMu_);
    written = WriteAll(fd_, frame);
    if (!written) error = kConnectionShutDown;
  }
  if (!written) {
    Abandon(*call);
    return nullptr;
  }
  return call;
}

bool RpcClient::Done(Pending& call, std::string& error, Value& reply) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!call.done) return false;
  error = call.error;
  reply = std::move(call.reply);
  return true;
}

void RpcClient::Abandon(const Pending& call) {
  std::lock_guard<std::mutex> lock(mu_);
  pending_.erase(call.seq);
}

bool RpcClient::Send(const std::string& method, Value arg) {
  Message msg;
  msg.method = method;
  msg.value = std::move(arg);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (ended_) return false;
    msg.seq = nextSeq_++;
  }
  std::string error;
  std::string frame = EncodeFrame(msg, &error);
  if (frame.empty()) return false;
  std::lock_guard<std::mutex> lock(writeMu_);
  return WriteAll(fd_, frame);
}

}  // namespace tevra
