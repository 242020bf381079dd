#pragma once
// Where a module program listens: loopback TCP ports 1024 to 1523 in turn,
// or up to 4 randomly named unix sockets.
#include <string>

namespace tevra {

class ListenStrategy {
 public:
  virtual ~ListenStrategy() = default;
  virtual std::string NextAddr() = 0;
  virtual int Retries() const = 0;
  // A listening socket (close-on-exec) on addr, or -1 with error set.
  virtual int Listen(const std::string& addr, std::string& error) = 0;
};

class TcpStrategy : public ListenStrategy {
 public:
  std::string NextAddr() override;
  int Retries() const override { return 500; }
  int Listen(const std::string& addr, std::string& error) override;

 private:
  int port_ = 0;
};

class UnixStrategy : public ListenStrategy {
 public:
  explicit UnixStrategy(std::string dir) : dir_(std::move(dir)) {}
  // An 8-character random name in the directory (normalised), or alone
  // (in the working directory) when none is set.
  std::string NextAddr() override;
  int Retries() const override { return 4; }
  int Listen(const std::string& addr, std::string& error) override;

 private:
  std::string dir_;
};

}  // namespace tevra
