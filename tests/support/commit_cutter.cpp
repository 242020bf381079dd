/*
 * Relays bytes between the connection pool and the database, one thread per client, and watches
 * the client's side for a COMMIT. The constructor starts the accept loop and then points the pool
 * at the proxy; the destructor undoes this in reverse. Arming leaves a cut in an atomic, and the
 * first relay to see a COMMIT takes it. One stop pipe ends the accept loop and the relays alike.
 */
#include "tests/support/commit_cutter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "tests/support/test_env.h"

namespace zdtest {
namespace {

int ConnectToDatabase() {
  const char* port = std::getenv("ZD_MYSQL_PORT");
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port ? std::atoi(port) : 0));
  if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  if (fd >= 0) close(fd);
  return -1;
}

bool SendAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t sent = send(fd, data, n, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    n -= static_cast<size_t>(sent);
  }
  return true;
}

// A client packet that is the query COMMIT: 3 bytes of length, the
// sequence number, COM_QUERY (3) and the text.
bool IsCommit(const char* data, size_t n) {
  // The literal is split because \x03C would be read as one hex escape. sizeof counts the closing
  // NUL, so the packet is 4 + 8 - 1 = 11 bytes, and a chunk of another length is no match.
  static constexpr char kQuery[] = "\x03" "COMMIT";
  return n == 4 + sizeof kQuery - 1 && std::memcmp(data + 4, kQuery, sizeof kQuery - 1) == 0;
}

}  // namespace

CommitCutter::CommitCutter() : listener_(BindLoopback(SOCK_STREAM)) {
  serving_.Start([this] {
    for (;;) {
      pollfd p[2] = {{listener_.fd, POLLIN, 0}, {serving_.StopFd(), POLLIN, 0}};
      if (poll(p, 2, -1) < 0 || p[1].revents) return;
      int client = accept4(listener_.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      if (gone_) {
        close(client);
        continue;
      }
      std::lock_guard<std::mutex> lock(mu_);
      relays_.emplace_back([this, client] { Relay(client); });
    }
  });
  conf_ = PointPoolAtPort(listener_.port);
}

CommitCutter::~CommitCutter() {
  RestorePool(conf_);
  // The accept loop has ended once Stop returns, so no relay is added after the swap below. The
  // relays poll the same pipe, whose stop byte is not read out, so it wakes them too.
  serving_.Stop();
  std::vector<std::thread> relays;
  {
    std::lock_guard<std::mutex> lock(mu_);
    relays.swap(relays_);
  }
  for (auto& t : relays) t.join();
  close(listener_.fd);
}

bool CommitCutter::TakeArmed(Cut& cut) {
  // The exchange reads and disarms in one step, so two relays that commit at once cannot both take
  // the cut.
  cut = armed_.exchange(Cut::kNone);
  return cut != Cut::kNone;
}

void CommitCutter::Relay(int client) {
  int server = ConnectToDatabase();
  char buf[65536];
  while (server >= 0) {
    pollfd p[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {serving_.StopFd(), POLLIN, 0}};
    if (poll(p, 3, -1) < 0 || p[2].revents || gone_) break;
    if (p[0].revents) {
      ssize_t n = recv(client, buf, sizeof buf, 0);
      if (n <= 0) break;
      Cut cut = Cut::kNone;
      if (IsCommit(buf, static_cast<size_t>(n)) && TakeArmed(cut)) {
        ++cuts_;
        if (gone_after_cut_) gone_ = true;
        // kBefore skips this send and goes straight to closing both sockets.
        if (cut == Cut::kAfter && SendAll(server, buf, static_cast<size_t>(n))) {
          // The server's answer (its OK) says the commit was applied.
          pollfd answer = {server, POLLIN, 0};
          if (poll(&answer, 1, 10000) > 0) recv(server, buf, sizeof buf, 0);
        }
        break;
      }
      if (!SendAll(server, buf, static_cast<size_t>(n))) break;
    }
    if (p[1].revents) {
      ssize_t n = recv(server, buf, sizeof buf, 0);
      if (n <= 0 || !SendAll(client, buf, static_cast<size_t>(n))) break;
    }
  }
  if (server >= 0) close(server);
  close(client);
}

}  // namespace zdtest
