#pragma once
// The HTTP/1.1 server: Boost.Beast on Asio for the sockets, our Request and
// ResponseWriter for the handlers. A few I/O threads read and write; every
// handler runs on one of the worker pools (see Lane). Each request passes
// through these limits: the header block, a body limit chosen from the head
// (refused early on Content-Length, counted for chunked bodies), deadlines for
// the header, the body, the write and the idle keep-alive wait, and caps on
// open connections, in all and per peer address. An idle or slow client costs
// a socket, never a thread. Framing is read strictly: a Transfer-Encoding
// other than one "chunked", a second Host or conflicting lengths get 400 and
// the connection closes; the framing of a chunked body (size lines,
// extensions, trailers) counts against the body's limit too. An exception
// while a connection is served closes that connection (after a 500 when no
// reply has started), never the process.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "baselib/http/request.h"
#include "baselib/http/response.h"
#include "baselib/network/remote_ip.h"
#include "zdbilling/worker_pool.h"

namespace zdbilling {

using Handler = std::function<void(baselib::http::ResponseWriter&, baselib::http::Request&)>;

// Which pool runs a handler. A module call goes request -> bridge -> module
// endpoint -> module program -> callback into this server, all at once; each
// step has its own pool, so none waits for a thread its own caller holds.
enum class Lane {
  // On the I/O thread: answers that wait for nothing but the local disk
  // (redirects, 404, static files). A thread hand-off would double their cost.
  Inline,
  Ordinary,        // pages, forms, the reseller API, task URLs
  ModuleEndpoint,   // the product, SMS and certification endpoints that run a module program
  PaymentEndpoint,  // the public payment endpoints (gateway notifications): a bounded share of their own
  Callback,         // module callbacks
};

// Answers a request from memory when it can, without waiting for anything
// (a cached page); false lets the handler run on its lane's pool.
using MemoryAnswer = std::function<bool(baselib::http::ResponseWriter&, baselib::http::Request&)>;

// What the router decides from the request head, before the body is read.
struct Dispatch {
  Handler handler;
  // A route's own handler, borrowed from the route table (which outlives
  // the server) so that no request copies it; used in place of handler.
  const Handler* routeHandler = nullptr;
  const MemoryAnswer* fromMemory = nullptr;  // borrowed from the route, like routeHandler
  Lane lane = Lane::Ordinary;
  // Chooses the lane once the body and its form are read, from the values
  // the handler itself will read; borrowed from the route. Null: lane.
  const std::function<Lane(const baselib::http::Request&)>* laneByForm = nullptr;
  size_t bodyLimit = 0;  // bytes the body may have

  Lane LaneFor(const baselib::http::Request& r) const { return laneByForm ? (*laneByForm)(r) : lane; }

  void Run(baselib::http::ResponseWriter& w, baselib::http::Request& r) const {
    const Handler& h = routeHandler ? *routeHandler : handler;
    if (h) h(w, r);
  }
};

// Given the head (method, target, path, host, headers; no body or form yet),
// chooses the handler; it may fill req.vars.
using Dispatcher = std::function<Dispatch(baselib::http::Request& req)>;

struct PoolSize {
  size_t threads;
  size_t queue;
};

struct ServerOptions {
  std::string address = "0.0.0.0";
  unsigned short port = 80;  // 0: the system picks one (see HttpServer::port)
  size_t ioThreads = 0;      // 0: from the number of processors (2 to 8)
  size_t maxConnections = 10000;
  // Open connections one peer address may hold; past it a new connection
  // from that address is closed at once. Addresses the list names are exempt
  // (reverse proxies carry many clients); loopback only when listed.
  size_t maxConnectionsPerAddress = 256;
  baselib::network::TrustedProxies uncappedAddresses;
  size_t headerLimit = 8 * 1024;
  // The most unread input a connection holds: a chunk-size line or trailer
  // block that does not end within it is refused (413).
  size_t readBufferLimit = 64 * 1024;
  std::chrono::milliseconds headerTimeout{15000};  // the whole header block of a request
  std::chrono::milliseconds bodyTimeout{60000};    // the whole body
  std::chrono::milliseconds idleTimeout{60000};    // keep-alive wait for the next request
  std::chrono::milliseconds writeTimeout{60000};   // the whole reply
  std::chrono::milliseconds lingerTimeout{1000};   // reading what a refused client still sends
  PoolSize ordinary{64, 1024};
  PoolSize moduleEndpoints{32, 256};
  PoolSize paymentEndpoints{8, 64};
  PoolSize callbacks{32, 1024};
};

class HttpServer {
 public:
  HttpServer(ServerOptions options, Dispatcher dispatcher);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds, listens and starts the threads; returns "" or the error text.
  std::string Start();
  // The bound port (after Start; the chosen one when options.port was 0).
  unsigned short port() const { return boundPort_; }
  // Blocks until Stop is called from another thread.
  void Wait();
  // Stops listening, lets running handlers finish, closes every connection.
  void Stop();

  size_t openConnections() const { return connections_.load(); }

  struct Impl;

 private:
  ServerOptions options_;
  Dispatcher dispatcher_;
  std::atomic<size_t> connections_{0};
  unsigned short boundPort_ = 0;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zdbilling
