#pragma once
// The connection pool behind the helpers of mysql.h (internal to the package).
#include <mysql.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "baselib/mysql/mysql.h"
#include "baselib/mysql/param.h"

namespace baselib::mysql {

struct ConnSettings {
  std::string host, port, user, password, database, charset;
  int maxOpen = 100;
  int maxIdle = 30;
  // How long conflicting work is run again (db_retry_seconds).
  std::chrono::milliseconds retryBudget{std::chrono::seconds(kDefaultRetrySeconds)};
};

// The error of every helper called before InitDB opened the pool.
inline constexpr char kNoPool[] = "sql: database is closed";

class Pool;

// A connection borrowed from the pool; given back (or closed when broken)
// when it goes out of scope.
class Conn {
 public:
  Conn(std::shared_ptr<Pool> pool, MYSQL* handle) : pool_(std::move(pool)), handle_(handle) {}
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn();

  MYSQL* handle() const { return handle_; }
  // Binds the values into the statement text; empty text or an error.
  std::string Bind(std::string_view sql, const Params& params, std::string& out);
  // Runs one bound statement; the result set (if any) is stored in *result
  // when result is given, else read and dropped. Returns the error text
  // (SafeErrorText: no value the database quotes back).
  std::string Run(const std::string& sql, MYSQL_RES** result);
  // The database's number of the last failure of Run, 0 after a success.
  unsigned int errorNumber() const { return errorNumber_; }
  // The failure of Run was the connection's loss.
  bool lost() const { return lost_; }
  void MarkBroken() { broken_ = true; }

 private:
  std::shared_ptr<Pool> pool_;
  MYSQL* handle_;
  unsigned int errorNumber_ = 0;
  bool broken_ = false;
  bool lost_ = false;
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  explicit Pool(ConnSettings settings) : settings_(std::move(settings)) {}
  ~Pool();

  // Waits for a free connection (opening one while under the limit). An
  // idle connection the server has closed meanwhile (a restart, a kill, a
  // proxy's or cluster node's time-out) is noticed before it is handed out
  // and replaced by a new one, so callers outside a transaction never see
  // the loss of a connection they had not used yet.
  std::unique_ptr<Conn> Acquire(std::string& error);
  // Closes a broken connection. A lost one (the server restarted, or a
  // proxy or cluster node dropped us) makes every idle connection be
  // checked before its next use, so the pool reconnects by itself.
  void Release(MYSQL* handle, bool broken, bool lost);
  std::chrono::milliseconds retryBudget() const { return settings_.retryBudget; }

 private:
  MYSQL* Open(std::string& error);

  ConnSettings settings_;
  std::mutex mutex_;
  std::condition_variable freed_;
  struct Idle {
    MYSQL* handle;
    std::chrono::steady_clock::time_point since;
  };
  std::vector<Idle> idle_;
  int open_ = 0;
};

// The process-wide pool; nullptr until InitDB created it.
std::shared_ptr<Pool> CurrentPool();
void SetCurrentPool(std::shared_ptr<Pool> pool);

}  // namespace baselib::mysql
