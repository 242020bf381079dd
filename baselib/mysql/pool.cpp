/*
 * Holds the process's current pool and lends out its connections. Acquire reuses an idle handle,
 * opens a new one within the limit or waits; the Conn it returns binds and runs statements and
 * gives the handle back when destroyed. What Run noted about failures decides whether Release
 * keeps or closes it. open_ counts idle and lent handles together under mutex_, while connecting,
 * pinging and closing happen outside the lock.
 */
#include "baselib/mysql/pool.h"

#include <poll.h>

#include <cstdlib>

#include "baselib/mysql/error_text.h"
#include "baselib/mysql/statement_text.h"

namespace baselib::mysql {
namespace {

// Guards only the pointer. Whoever copied the old one keeps that pool alive after a replacement.
std::mutex g_poolMutex;
std::shared_ptr<Pool> g_pool;

// An idle connection has nothing to read: anything there (the end of the
// stream, or the error packet of a kill or shutdown) means the server has
// closed it.
bool ClosedByServer(MYSQL* h) {
  // The zero timeout makes poll return at once. Hang-ups and poll errors count as closed too, not
  // just readable data.
  pollfd p{};
  p.fd = static_cast<int>(mysql_get_socket(h));
  p.events = POLLIN;
  return p.fd < 0 || poll(&p, 1, 0) != 0;
}

}  // namespace

std::shared_ptr<Pool> CurrentPool() {
  std::lock_guard<std::mutex> lock(g_poolMutex);
  return g_pool;
}

void SetCurrentPool(std::shared_ptr<Pool> pool) {
  std::lock_guard<std::mutex> lock(g_poolMutex);
  g_pool = std::move(pool);
}

// lost_ is passed separately because Release then also distrusts the idle connections.
Conn::~Conn() { pool_->Release(handle_, broken_ || lost_, lost_); }

std::string Conn::Bind(std::string_view sql, const Params& params, std::string& out) {
  return BindParams(sql, params,
                    [this](const std::string& text) {
                      // Escaping at most doubles the text; the 3 covers two quotes and the
                      // terminating zero. "O'Hara" gets 15 bytes, escapes to 7 and ends as 9 with
                      // its quotes.
                      std::string quoted(text.size() * 2 + 3, '\0');
                      quoted[0] = '\'';
                      unsigned long n = mysql_real_escape_string(handle_, quoted.data() + 1,
                                                                 text.data(), text.size());
                      quoted.resize(n + 1);
                      quoted.push_back('\'');
                      return quoted;
                    },
                    out);
}

std::string Conn::Run(const std::string& sql, MYSQL_RES** result) {
  if (result) *result = nullptr;
  errorNumber_ = 0;
  auto failure = [this] {
    errorNumber_ = mysql_errno(handle_);
    if (ClassifyError(errorNumber_) == FailureKind::ConnectionLost) lost_ = true;
    return SafeErrorText(errorNumber_, mysql_error(handle_));
  };
  if (mysql_real_query(handle_, sql.data(), sql.size()) != 0) return failure();
  MYSQL_RES* res = mysql_store_result(handle_);
  // No result although the statement has columns means reading the rows failed, so the connection
  // is not reused.
  if (!res && mysql_field_count(handle_) != 0) {
    broken_ = true;
    return failure();
  }
  if (result) {
    *result = res;
  } else if (res) {
    mysql_free_result(res);
  }
  return "";
}

Pool::~Pool() {
  for (const Idle& i : idle_) mysql_close(i.handle);
}

MYSQL* Pool::Open(std::string& error) {
  MYSQL* h = mysql_init(nullptr);
  if (!h) {
    error = "out of memory";
    return nullptr;
  }
  std::string charset = settings_.charset.empty() ? "utf8mb4" : settings_.charset;
  unsigned int connectTimeout = 10;
  // Options take effect only when set before mysql_real_connect. The timeout is in seconds.
  mysql_options(h, MYSQL_SET_CHARSET_NAME, charset.c_str());
  mysql_options(h, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
  unsigned int port = settings_.port.empty() ? 3306 : static_cast<unsigned int>(std::atoi(settings_.port.c_str()));
  std::string host = settings_.host.empty() ? "127.0.0.1" : settings_.host;
  if (!mysql_real_connect(h, host.c_str(), settings_.user.c_str(), settings_.password.c_str(),
                          settings_.database.c_str(), port, nullptr, 0)) {
    // The text belongs to the handle, so it is copied before the close.
    error = mysql_error(h);
    mysql_close(h);
    return nullptr;
  }
  return h;
}

std::unique_ptr<Conn> Pool::Acquire(std::string& error) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (!idle_.empty()) {
      // Takes the handle returned last, the likeliest to be under 30 seconds idle and so to skip
      // the ping.
      Idle idle = idle_.back();
      idle_.pop_back();
      lock.unlock();
      MYSQL* h = idle.handle;
      // A connection idle for a while may have been dropped without a word
      // (a network fault): ask the server.
      bool fresh = std::chrono::steady_clock::now() - idle.since < std::chrono::seconds(30);
      if (!ClosedByServer(h) && (fresh || mysql_ping(h) == 0)) return std::make_unique<Conn>(shared_from_this(), h);
      mysql_close(h);
      lock.lock();
      --open_;
      continue;
    }
    if (open_ < settings_.maxOpen || settings_.maxOpen <= 0) {
      // The slot is claimed before unlocking so that parallel callers cannot exceed maxOpen. A
      // failed open gives it back and wakes a waiter.
      ++open_;
      lock.unlock();
      MYSQL* h = Open(error);
      if (h) return std::make_unique<Conn>(shared_from_this(), h);
      lock.lock();
      --open_;
      freed_.notify_one();
      return nullptr;
    }
    // Waits without a time limit; the loop checks both conditions again after each wake-up.
    freed_.wait(lock);
  }
}

void Pool::Release(MYSQL* handle, bool broken, bool lost) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (lost) {
    // A zeroed time makes them look long idle, so Acquire pings each before lending it.
    for (Idle& i : idle_) i.since = {};
  }
  // With maxIdle 30, a handle returned while 30 are idle is closed.
  if (broken || static_cast<int>(idle_.size()) >= settings_.maxIdle) {
    --open_;
    lock.unlock();
    mysql_close(handle);
  } else {
    idle_.push_back({handle, std::chrono::steady_clock::now()});
    lock.unlock();
  }
  freed_.notify_one();
}

}  // namespace baselib::mysql
