#pragma once
// A proxy on 127.0.0.1 in front of the scratch database that cuts a
// connection at its commit. While it lives the pool of baselib::mysql
// connects through it. Armed, it cuts the next COMMIT a client sends:
//   kBefore: the connection is dropped and the COMMIT never reaches the
//            server, which rolls the transaction back;
//   kAfter:  the COMMIT reaches the server, which applies it, and the
//            connection is dropped before its answer reaches the client.
// Either way the client sees its connection lost at commit and cannot tell
// which happened.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"

namespace zdtest {

class CommitCutter {
 public:
  enum class Cut { kNone, kBefore, kAfter };
  CommitCutter();
  ~CommitCutter();
  CommitCutter(const CommitCutter&) = delete;
  CommitCutter& operator=(const CommitCutter&) = delete;

  // thenGone: from the cut on, the database is gone too (every connection
  // through the proxy is dropped) until the cutter ends.
  void Arm(Cut cut, bool thenGone = false) {
    gone_after_cut_ = thenGone;
    armed_ = cut;
  }
  // Commits cut so far.
  int cuts() const { return cuts_; }

 private:
  void Relay(int client);
  bool TakeArmed(Cut& cut);

  LoopbackSocket listener_;
  ServingThread serving_;
  std::string conf_;
  std::atomic<Cut> armed_{Cut::kNone};
  std::atomic<int> cuts_{0};
  std::atomic<bool> gone_after_cut_{false};
  std::atomic<bool> gone_{false};
  std::mutex mu_;
  std::vector<std::thread> relays_;
};

}  // namespace zdtest
