#include "zdbilling/http_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <array>
#include <condition_variable>
#include <ctime>
#include <exception>
#include <map>
#include <mutex>
#include <optional>

#include "baselib/common/log.h"
#include "baselib/http/http_date.h"
#include "baselib/http/host_header.h"
#include "baselib/http/request_fill.h"

namespace zdbilling {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using baselib::common::Log;
using baselib::http::Request;
using baselib::http::ResponseWriter;

namespace {

// "Thu, 17 Dec 2026 00:00:00 GMT", made once a second per thread.
const std::string& HttpDateNow() {
  thread_local time_t last = 0;
  thread_local std::string text;
  time_t now = time(nullptr);
  if (now != last) {
    last = now;
    text = baselib::http::FormatHttpDate(now);
  }
  return text;
}

// A header a handler set with CR, LF or NUL would split the reply.
bool SafeHeaderText(std::string_view s) {
  for (char c : s) {
    if (c == '\r' || c == '\n' || c == '\0') return false;
  }
  return true;
}

void SetCloseOnExec(int fd) {
  int flags = fcntl(fd, F_GETFD);
  if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// A malformed request (as opposed to a network failure or a time-out).
bool IsParseError(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category();
}

// Input that does not fit a limit: a body over its limit, or a chunk-size
// line or trailer block longer than the read buffer may hold.
bool IsOverLimit(const beast::error_code& ec) {
  return ec == http::error::body_limit || ec == http::error::buffer_overflow;
}

// What the framing of a chunked body (size lines, extensions, trailers) may
// add on the wire to the body limit: as much again, at least 16 KiB. Sizes
// of a few bytes per chunk stay well inside; a flood of extensions does not.
size_t WireLimit(size_t bodyLimit) { return bodyLimit + std::max<size_t>(bodyLimit, 16 * 1024); }

// A peer address as the per-address count keys it: IPv4 as mapped IPv6, so
// that a dual-stack listener counts one client once.
using AddressKey = std::array<std::uint8_t, 16>;
AddressKey KeyOf(const net::ip::address& a) {
  if (a.is_v4()) return net::ip::make_address_v6(net::ip::v4_mapped, a.to_v4()).to_bytes();
  return a.to_v6().to_bytes();
}

std::string PeerText(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6()) return "[" + addr.to_string() + "]:" + std::to_string(ep.port());
  return addr.to_string() + ":" + std::to_string(ep.port());
}

class Connection;

// An I/O thread's event loop and the connections it serves. Deadlines are
// plain times kept on the connections and checked by one sweep timer per
// loop: arming a timer for every read and write cost system calls and
// wake-ups on each request, for limits that almost never fire.
struct IoLoop {
  explicit IoLoop(std::chrono::milliseconds period) : context(1), sweep(context), sweepPeriod(period) {}
  // Connections of this loop waiting for a keep-alive request, and closes of
  // those asked for by the accepting thread but not yet done.
  std::atomic<size_t> idle{0}, shedding{0};
  net::io_context context;
  std::vector<std::weak_ptr<Connection>> connections;  // touched only on this loop's thread
  net::steady_timer sweep;
  std::chrono::milliseconds sweepPeriod;

  void ScheduleSweep();
  void Sweep();
  // Closes the connection of this loop that has waited longest for its next
  // request, if one waits.
  void CloseIdlest();
};

// A quarter of the shortest deadline, so that none is overrun by more than
// that; between 10 ms and 1 s.
std::chrono::milliseconds SweepPeriod(const ServerOptions& o) {
  auto shortest = std::min({o.headerTimeout, o.bodyTimeout, o.idleTimeout, o.writeTimeout, o.lingerTimeout});
  return std::clamp<std::chrono::milliseconds>(shortest / 4, std::chrono::milliseconds(10),
                                               std::chrono::milliseconds(1000));
}

}  // namespace

struct HttpServer::Impl {
  Impl(const ServerOptions& o, const Dispatcher& d, std::atomic<size_t>& c) : opts(o), dispatcher(d), connections(c) {}

  const ServerOptions& opts;
  const Dispatcher& dispatcher;
  std::atomic<size_t>& connections;
  std::unique_ptr<WorkerPool> ordinary, modules, payments, callbacks;
  // One event loop per I/O thread, connections spread over them: a
  // connection's work never changes threads, so no locks are contended.
  std::vector<std::unique_ptr<IoLoop>> loops;
  size_t nextLoop = 0;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::vector<std::thread> threads;
  std::atomic<bool> stopping{false};
  std::mutex mu;
  std::condition_variable cv;
  bool stopped = false;
  // Open connections per peer address; counted up by the accepting thread,
  // down by connections ending on any loop.
  std::mutex addressMu;
  std::map<AddressKey, size_t> perAddress;

  void Accept();
  void OnAccept(IoLoop& loop, tcp::socket socket);
  // Counts a new connection from key; false (and nothing counted) when the
  // address holds its share already.
  bool AdmitAddress(const AddressKey& key, const net::ip::address& address);
  void ReleaseAddress(const AddressKey& key);
  // Asks the loop with the most idle keep-alive connections to close its
  // longest-waiting one; false when none waits.
  bool ShedIdle();
  WorkerPool* PoolFor(Lane lane) {
    switch (lane) {
      case Lane::ModuleEndpoint: return modules.get();
      case Lane::PaymentEndpoint: return payments.get();
      case Lane::Callback: return callbacks.get();
      case Lane::Ordinary: return ordinary.get();
      case Lane::Inline: return nullptr;
    }
    return ordinary.get();
  }
};

namespace {

using Clock = std::chrono::steady_clock;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // address: the peer's key in the per-address count, released at the end.
  Connection(HttpServer::Impl& srv, IoLoop& loop, tcp::socket&& socket, const tcp::endpoint& peer,
             std::optional<AddressKey> address)
      : srv_(srv), loop_(loop), socket_(std::move(socket)), buffer_(srv.opts.readBufferLimit),
        peer_(PeerText(peer)), address_(address) {
    ++srv_.connections;
  }
  ~Connection() {
    if (address_) srv_.ReleaseAddress(*address_);
    --srv_.connections;
  }

  // Runs one step of serving this connection. An exception (out of memory
  // in a parser, a throwing router) ends this connection only: with a 500
  // when no reply has started, else by closing it.
  template <class Step>
  void Safely(Step step) {
    try {
      step();
      return;
    } catch (const std::exception& e) {
      Log("connection from ", peer_, " failed: ", e.what());
    } catch (...) {
      Log("connection from ", peer_, " failed");
    }
    try {
      if (replying_) return Close();
      Refuse(500, "500 Internal Server Error");
    } catch (...) {
      Close();
    }
  }

  // Keep-alive connections waiting for their next request are the first to
  // go when the connections near their cap.
  bool IdleSince(Clock::time_point* since) const {
    if (!idle_) return false;
    *since = idleSince_;
    return true;
  }
  void Close() {
    beast::error_code ec;
    socket_.close(ec);
  }

  // On the connection's own loop.
  void Start() {
    loop_.connections.push_back(weak_from_this());
    beast::error_code ec;
    socket_.non_blocking(true, ec);  // for the direct writes of replies
    Safely([&] { ReadHeader(srv_.opts.headerTimeout); });
  }

  // From the loop's sweep: a connection past its deadline is closed, which
  // ends its pending read or write with an error.
  void CheckDeadline(Clock::time_point now) {
    if (now < deadline_) return;
    deadline_ = Clock::time_point::max();
    Close();
  }

 private:
  void ExpiresAfter(std::chrono::milliseconds d) { deadline_ = Clock::now() + d; }
  // While a handler runs the connection waits for nothing from the peer.
  void NoDeadline() { deadline_ = Clock::time_point::max(); }

  // Keep-alive: the idle deadline covers the wait for the next request's
  // first byte; from there the header deadline holds.
  void WaitForNext() {
    if (buffer_.size() > 0) return ReadHeader(srv_.opts.headerTimeout);
    ExpiresAfter(srv_.opts.idleTimeout);
    SetIdle(true);
    socket_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->SetIdle(false);
      if (ec) return self->Close();
      self->buffer_.commit(n);
      self->Safely([&] { self->ReadHeader(self->srv_.opts.headerTimeout); });
    });
  }

  void SetIdle(bool idle) {
    if (idle == idle_) return;
    idle_ = idle;
    if (idle) {
      idleSince_ = Clock::now();
      ++loop_.idle;
    } else {
      --loop_.idle;
    }
  }

  void ReadHeader(std::chrono::milliseconds timeout) {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(srv_.opts.headerLimit));
    parser_->body_limit(boost::none);  // chosen once the head is known
    ExpiresAfter(timeout);
    // A head already read whole (the usual case) goes straight on: Beast
    // would hand it over through another pass of the event loop.
    if (buffer_.size() > 0) {
      beast::error_code ec;
      buffer_.consume(parser_->put(buffer_.data(), ec));
      if (ec != http::error::need_more) return OnHeader(ec);
    }
    http::async_read_header(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->Safely([&] { self->OnHeader(ec); });
    });
  }

  void OnHeader(beast::error_code ec) {
    if (ec == http::error::header_limit) return Refuse(431, "431 Request Header Fields Too Large");
    if (ec == http::error::end_of_stream) return Close();
    if (ec) {
      if (IsParseError(ec)) return Refuse(400, "400 Bad Request");
      return Close();
    }
    auto& msg = parser_->get();
    req_ = Request();
    req_.method = std::string(msg.method_string());
    req_.target = std::string(msg.target());
    req_.proto = msg.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
    req_.remoteAddr = peer_;
    // Where this server and a proxy in front could read the framing
    // differently, the rest of the connection could pass as another request
    // (with the proxy's trusted address): refused. The parser itself refuses
    // conflicting lengths and a length beside chunked.
    int hosts = 0, codings = 0;
    bool chunkedOnly = true;
    for (const auto& field : msg) {
      if (field.name() == http::field::host) {
        ++hosts;
      } else if (field.name() == http::field::transfer_encoding) {
        ++codings;
        if (!beast::iequals(field.value(), "chunked")) chunkedOnly = false;
      }
      req_.headers.Add(field.name_string(), field.value());
    }
    if (hosts > 1 || codings > 1 || !chunkedOnly) return Refuse(400, "400 Bad Request");
    req_.host = std::string(msg[http::field::host]);
    // HTTP/1.1 requires the Host header; whatever it holds must be a host
    // and a port, since pages and route choices are made from it.
    if ((hosts == 0 && msg.version() >= 11) || (hosts == 1 && !baselib::http::IsHostHeader(req_.host))) {
      return Refuse(400, "400 Bad Request");
    }
    if (!baselib::http::FillRequestTarget(req_)) return Refuse(400, "400 Bad Request");
    // Before the dispatch: a route's body limit may depend on the login cookies.
    baselib::http::FillRequestCookies(req_);

    dispatch_ = srv_.dispatcher(req_);
    if (auto length = parser_->content_length(); length && *length > dispatch_.bodyLimit) {
      return Refuse(413, "413 Request Entity Too Large");
    }
    parser_->body_limit(dispatch_.bodyLimit);
    if (parser_->is_done()) return OnBody({});

    if (beast::iequals(msg[http::field::expect], "100-continue")) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      ExpiresAfter(srv_.opts.writeTimeout);
      net::async_write(socket_, net::buffer(kContinue), [self = shared_from_this()](beast::error_code ec, size_t) {
        if (ec) return self->Close();
        self->Safely([&] { self->ReadBody(); });
      });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    ExpiresAfter(srv_.opts.bodyTimeout);
    parser_->eager(true);  // each pass takes all the parts the buffer holds
    bodyWire_ = 0;
    ReadBodyPart();
  }

  // The body in parts, so that every byte the parser takes (chunk framing
  // included) is counted against the route's limit.
  void ReadBodyPart() {
    http::async_read_some(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t n) {
      self->Safely([&] {
        self->bodyWire_ += n;
        if (!ec && self->bodyWire_ > WireLimit(self->dispatch_.bodyLimit)) {
          return self->Refuse(413, "413 Request Entity Too Large");
        }
        if (ec || self->parser_->is_done()) return self->OnBody(ec);
        self->ReadBodyPart();
      });
    });
  }

  void OnBody(beast::error_code ec) {
    if (IsOverLimit(ec)) return Refuse(413, "413 Request Entity Too Large");
    if (ec) {
      if (IsParseError(ec) && ec != http::error::end_of_stream) {
        return Refuse(400, "400 Bad Request");
      }
      return Close();
    }
    keepAlive_ = parser_->get().keep_alive();
    req_.body = std::move(parser_->get().body());
    parser_.reset();
    baselib::http::FillRequestForm(req_);
    NoDeadline();

    // An answer from memory needs no worker.
    if (dispatch_.fromMemory && *dispatch_.fromMemory) {
      ResponseWriter w;
      if (Guarded(w, [&] { return (*dispatch_.fromMemory)(w, req_); })) return Send(std::move(w));
    }
    WorkerPool* pool = srv_.PoolFor(dispatch_.LaneFor(req_));
    if (!pool) return Send(Produce());
    bool taken = pool->TrySubmit([self = shared_from_this()] {
      ResponseWriter w = self->Produce();
      net::post(self->socket_.get_executor(),
                [self, w = std::move(w)]() mutable { self->Safely([&] { self->Send(std::move(w)); }); });
    });
    if (!taken) {
      Log("server busy: pool ", pool->name(), " is full; answered 503 to ", req_.method, " ", req_.path);
      ResponseWriter w;
      w.SetStatus(503);
      w.SetHeader("Content-Type", "text/plain; charset=utf-8");
      w.SetHeader("Retry-After", "1");
      w.Write("503 Service Unavailable: the server is busy, try again shortly");
      Send(std::move(w));
    }
  }

  // Runs part of a handler; an exception becomes a 500 reply in w (and
  // counts as answered).
  template <class Step>
  bool Guarded(ResponseWriter& w, Step step) {
    try {
      bool answered = step();
      if (answered) w.FinishHeaders();
      return answered;
    } catch (const std::exception& e) {
      Log("handler of ", req_.method, " ", req_.path, " failed: ", e.what());
    } catch (...) {
      Log("handler of ", req_.method, " ", req_.path, " failed");
    }
    w = ResponseWriter();
    w.SetStatus(500);
    w.Write("500 Internal Server Error");
    w.FinishHeaders();
    return true;
  }

  // The handler's reply; on a worker thread, or on the I/O thread for the
  // lane that never blocks.
  ResponseWriter Produce() {
    ResponseWriter w;
    Guarded(w, [&] {
      dispatch_.Run(w, req_);
      return true;
    });
    return w;
  }

  // The status line and header block of a reply. Written by hand: it is on
  // the path of every request, and Beast's serializer costs more than this.
  std::string BuildHead(ResponseWriter& w, std::uint64_t length, bool bodyAllowed) {
    int status = w.status();
    std::string head;
    head.reserve(256);
    head += req_.proto == "HTTP/1.0" ? "HTTP/1.0 " : "HTTP/1.1 ";
    head += std::to_string(status);
    head += ' ';
    head += http::obsolete_reason(static_cast<http::status>(status));
    head += "\r\n";
    bool hasDate = false;
    for (const auto& [name, value] : w.headers().All()) {
      if (name.empty() || !SafeHeaderText(name) || !SafeHeaderText(value) || name.find(':') != std::string::npos) {
        Log("dropped a reply header with a line break: ", name);
        continue;
      }
      if (beast::iequals(name, "Content-Length") || beast::iequals(name, "Connection") ||
          beast::iequals(name, "Transfer-Encoding")) {
        continue;
      }
      if (beast::iequals(name, "Date")) hasDate = true;
      head += name;
      head += ": ";
      head += value;
      head += "\r\n";
    }
    if (!hasDate) {
      head += "Date: ";
      head += HttpDateNow();
      head += "\r\n";
    }
    if (bodyAllowed) {
      head += "Content-Length: ";
      head += std::to_string(length);
      head += "\r\n";
    }
    bool keep = keepAlive_ && !srv_.stopping.load();
    closeAfter_ = !keep;
    if (!keep) {
      head += "Connection: close\r\n";
    } else if (req_.proto == "HTTP/1.0") {
      head += "Connection: keep-alive\r\n";
    }
    head += "\r\n";
    return head;
  }

  void Send(ResponseWriter w) {
    replying_ = true;
    bool head = req_.method == "HEAD";
    int status = w.status();
    bool bodyAllowed = !(status == 204 || status == 304 || (status >= 100 && status < 200));
    file_ = w.file();
    std::uint64_t length = file_ ? file_->length() : w.body().size();
    outHead_ = BuildHead(w, length, bodyAllowed);
    bool sendBody = bodyAllowed && !head;
    outBody_.clear();
    if (!file_ && sendBody) outBody_ = w.TakeBody();
    if (!sendBody) file_.reset();
    fileDone_ = 0;
    std::array<net::const_buffer, 2> buffers{net::buffer(outHead_), net::buffer(outBody_)};
    Write(buffers);
  }

  // Writes at once what the socket takes (a reply nearly always fits), and
  // waits for the socket only for the rest: an asynchronous write would
  // cost a pass through the event loop for every reply.
  template <class Buffers>
  void Write(const Buffers& buffers) {
    size_t total = net::buffer_size(buffers);
    beast::error_code ec;
    size_t n = socket_.write_some(buffers, ec);
    if (ec == net::error::would_block || ec == net::error::try_again) {
      ec = {};
      n = 0;
    }
    if (ec) return Close();
    if (n == total) return Written();
    ExpiresAfter(srv_.opts.writeTimeout);
    beast::buffers_suffix<Buffers> rest(buffers);
    rest.consume(n);
    net::async_write(socket_, rest, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec) return self->Close();
      self->Safely([&] { self->Written(); });
    });
  }

  // The head and body are out; a file body follows in parts.
  void Written() {
    if (!file_) return AfterWrite();
    if (fileDone_ >= file_->length()) {
      file_.reset();
      return AfterWrite();
    }
    if (!chunk_) chunk_ = std::make_unique<char[]>(kChunk);
    size_t want = static_cast<size_t>(std::min<std::uint64_t>(kChunk, file_->length() - fileDone_));
    ssize_t n = pread(file_->fd(), chunk_.get(), want, static_cast<off_t>(file_->offset() + fileDone_));
    if (n <= 0) return Close();  // the file shrank while it was sent: the length is wrong now
    fileDone_ += static_cast<std::uint64_t>(n);
    // Through the loop, so that a large file never deepens the stack and
    // other connections of this loop get their turn.
    ExpiresAfter(srv_.opts.writeTimeout);
    net::async_write(socket_, net::buffer(chunk_.get(), static_cast<size_t>(n)),
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (ec) return self->Close();
                       self->Safely([&] { self->Written(); });
                     });
  }

  void AfterWrite() {
    if (closeAfter_) return Shutdown();
    replying_ = false;
    req_ = Request();
    dispatch_ = Dispatch();
    WaitForNext();
  }

  // Answers a request that cannot be read on, then closes the connection.
  void Refuse(int status, const std::string& text) {
    replying_ = true;
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
    res->set(http::field::content_type, "text/plain; charset=utf-8");
    res->set(http::field::date, HttpDateNow());
    res->keep_alive(false);
    res->body() = text;
    res->prepare_payload();
    ExpiresAfter(srv_.opts.writeTimeout);
    http::async_write(socket_, *res, [self = shared_from_this(), res](beast::error_code ec, size_t) {
      if (ec) return self->Close();
      self->Shutdown();
    });
  }

  // Half-closes, then reads and drops what the client still sends for a
  // moment, so that it sees the answer rather than a reset.
  void Shutdown() {
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return Close();
    ExpiresAfter(srv_.opts.lingerTimeout);
    Drain(0);
  }

  void Drain(size_t drained) {
    if (drained > 4 * 1024 * 1024) return Close();
    if (!chunk_) chunk_ = std::make_unique<char[]>(kChunk);
    socket_.async_read_some(net::buffer(chunk_.get(), kChunk),
                            [self = shared_from_this(), drained](beast::error_code ec, size_t n) {
                              if (ec) return self->Close();
                              self->Drain(drained + n);
                            });
  }

  static constexpr size_t kChunk = 64 * 1024;
  HttpServer::Impl& srv_;
  IoLoop& loop_;
  tcp::socket socket_;
  Clock::time_point deadline_ = Clock::time_point::max();
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string peer_;
  std::optional<AddressKey> address_;
  Request req_;
  Dispatch dispatch_;
  std::uint64_t bodyWire_ = 0;  // bytes of the body taken so far, framing included
  bool keepAlive_ = false;
  bool closeAfter_ = false;
  bool replying_ = false;  // a reply to this request has started: a failure can only close
  bool idle_ = false;
  Clock::time_point idleSince_;
  // The reply being written.
  std::string outHead_, outBody_;
  std::shared_ptr<baselib::http::FileBody> file_;
  std::uint64_t fileDone_ = 0;
  std::unique_ptr<char[]> chunk_;
};

void IoLoop::ScheduleSweep() {
  sweep.expires_after(sweepPeriod);
  sweep.async_wait([this](beast::error_code ec) {
    if (ec) return;
    Sweep();
    ScheduleSweep();
  });
}

void IoLoop::CloseIdlest() {
  std::shared_ptr<Connection> oldest;
  Clock::time_point oldestSince = Clock::time_point::max();
  for (auto& weak : connections) {
    auto c = weak.lock();
    Clock::time_point since;
    if (c && c->IdleSince(&since) && since < oldestSince) {
      oldest = std::move(c);
      oldestSince = since;
    }
  }
  if (oldest) oldest->Close();
}

void IoLoop::Sweep() {
  auto now = Clock::now();
  for (size_t i = 0; i < connections.size();) {
    if (auto c = connections[i].lock()) {
      c->CheckDeadline(now);
      ++i;
    } else {
      connections[i] = std::move(connections.back());
      connections.pop_back();
    }
  }
}

}  // namespace

void HttpServer::Impl::Accept() {
  IoLoop& loop = *loops[nextLoop++ % loops.size()];
  acceptor->async_accept(loop.context.get_executor(), [this, &loop](beast::error_code ec, tcp::socket socket) {
    if (stopping.load()) return;
    if (ec) {
      // Out of descriptors and the like: wait a moment instead of spinning.
      if (ec != net::error::operation_aborted) {
        Log("accept failed: ", ec.message());
        auto timer = std::make_shared<net::steady_timer>(loops[0]->context, std::chrono::milliseconds(100));
        timer->async_wait([this, timer](beast::error_code) { Accept(); });
      }
      return;
    }
    try {
      OnAccept(loop, std::move(socket));
    } catch (const std::exception& e) {
      Log("accept failed: ", e.what());
    } catch (...) {
      Log("accept failed");
    }
    Accept();
  });
}

void HttpServer::Impl::OnAccept(IoLoop& loop, tcp::socket socket) {
  SetCloseOnExec(socket.native_handle());
  beast::error_code ec;
  tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return;  // gone already; the socket closes with this scope
  AddressKey key = KeyOf(peer.address());
  if (!AdmitAddress(key, peer.address())) return;
  // Near the cap, keep-alive connections waiting for their next request
  // make room for new clients; at the cap a new one is admitted only when
  // one of them goes for it.
  size_t open = connections.load();
  size_t highWater = opts.maxConnections - std::max<size_t>(1, opts.maxConnections / 10);
  if (open >= highWater) {
    bool shed = ShedIdle();
    if (open >= opts.maxConnections && !shed) return ReleaseAddress(key);
  }
  // The connection lives on its own loop from the start.
  auto connection = std::make_shared<Connection>(*this, loop, std::move(socket), peer, key);
  net::post(loop.context, [connection] { connection->Start(); });
}

bool HttpServer::Impl::AdmitAddress(const AddressKey& key, const net::ip::address& address) {
  std::lock_guard lock(addressMu);
  size_t& count = perAddress[key];
  if (count >= opts.maxConnectionsPerAddress) {
    baselib::network::IpAddress ip{address.is_v4() || address.to_v6().is_v4_mapped(), key};
    if (!opts.uncappedAddresses.Lists(ip)) return false;
  }
  ++count;
  return true;
}

void HttpServer::Impl::ReleaseAddress(const AddressKey& key) {
  std::lock_guard lock(addressMu);
  auto it = perAddress.find(key);
  if (it == perAddress.end()) return;
  if (--it->second == 0) perAddress.erase(it);
}

bool HttpServer::Impl::ShedIdle() {
  IoLoop* best = nullptr;
  size_t most = 0;
  for (auto& loop : loops) {
    size_t idle = loop->idle.load(), pending = loop->shedding.load();
    if (idle > pending && idle - pending > most) {
      most = idle - pending;
      best = loop.get();
    }
  }
  if (!best) return false;
  ++best->shedding;
  net::post(best->context, [best] {
    --best->shedding;
    best->CloseIdlest();
  });
  return true;
}

HttpServer::HttpServer(ServerOptions options, Dispatcher dispatcher)
    : options_(std::move(options)), dispatcher_(std::move(dispatcher)) {}

HttpServer::~HttpServer() { Stop(); }

std::string HttpServer::Start() {
  // A peer that closes early must not end the process with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  // Every connection takes a descriptor: use what the hard limit allows.
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
  }
  size_t ioThreads = options_.ioThreads;
  if (ioThreads == 0) ioThreads = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 8);

  impl_ = std::make_unique<Impl>(options_, dispatcher_, connections_);
  for (size_t i = 0; i < ioThreads; ++i) impl_->loops.push_back(std::make_unique<IoLoop>(SweepPeriod(options_)));
  beast::error_code ec;
  auto address = net::ip::make_address(options_.address, ec);
  if (ec) return "bad listen address " + options_.address + ": " + ec.message();
  tcp::endpoint endpoint(address, options_.port);
  impl_->acceptor = std::make_unique<tcp::acceptor>(impl_->loops[0]->context);
  auto& acceptor = *impl_->acceptor;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) SetCloseOnExec(acceptor.native_handle());
  if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    std::string err = "listen tcp " + options_.address + ":" + std::to_string(options_.port) + ": " + ec.message();
    impl_.reset();
    return err;
  }
  boundPort_ = acceptor.local_endpoint().port();

  impl_->ordinary = std::make_unique<WorkerPool>("ordinary", options_.ordinary.threads, options_.ordinary.queue);
  impl_->modules =
      std::make_unique<WorkerPool>("module-endpoints", options_.moduleEndpoints.threads, options_.moduleEndpoints.queue);
  impl_->payments = std::make_unique<WorkerPool>("payment-endpoints", options_.paymentEndpoints.threads,
                                                 options_.paymentEndpoints.queue);
  impl_->callbacks = std::make_unique<WorkerPool>("callbacks", options_.callbacks.threads, options_.callbacks.queue);
  impl_->Accept();
  for (auto& loop : impl_->loops) {
    loop->ScheduleSweep();
    impl_->threads.emplace_back([io = &loop->context] {
      auto guard = net::make_work_guard(*io);  // idle loops wait for connections
      // Connections catch their own failures; what still escapes ends the
      // step it came from, never the loop or the process.
      while (true) {
        try {
          io->run();
          return;
        } catch (const std::exception& e) {
          Log("I/O thread: ", e.what());
        } catch (...) {
          Log("I/O thread: unknown failure");
        }
      }
    });
  }
  return "";
}

void HttpServer::Wait() {
  if (!impl_) return;
  std::unique_lock<std::mutex> lock(impl_->mu);
  impl_->cv.wait(lock, [this] { return impl_->stopped; });
}

void HttpServer::Stop() {
  if (!impl_ || impl_->stopping.exchange(true)) return;
  net::post(impl_->loops[0]->context, [impl = impl_.get()] {
    beast::error_code ec;
    impl->acceptor->close(ec);
  });
  // Running handlers finish; their replies are dropped with the connections.
  impl_->ordinary->Stop();
  impl_->modules->Stop();
  impl_->payments->Stop();
  impl_->callbacks->Stop();
  for (auto& loop : impl_->loops) loop->context.stop();
  for (auto& t : impl_->threads) t.join();
  impl_->threads.clear();
  impl_->acceptor.reset();
  impl_->loops.clear();  // destroys the pending operations and with them the connections
  {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->stopped = true;
  }
  impl_->cv.notify_all();
}

}  // namespace zdbilling
