/*
 * Gives blocking calls with time limits on top of Asio's asynchronous operations. Each network
 * operation goes through Impl::Step, which runs the private io_context until the operation's
 * handler has fired or the limit is over. Dial opens the socket, StartTls may then lay a TLS
 * stream over that same socket, and Write and ReadLine use the stream when it exists, else the
 * bare socket. Bytes that arrive behind a line wait in a buffer for the next ReadLine. Errors are
 * returned as texts, with empty meaning success.
 */
#include "baselib/mailer/connection.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

namespace baselib::mailer {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {
// Bounds what a peer can make ReadLine store while it sends no LF.
constexpr size_t kMaxLine = 64 * 1024;
}

struct Connection::Impl {
  explicit Impl(std::chrono::milliseconds limit) : stepLimit(limit) {}

  // Runs one asynchronous operation to completion or until the limit. An
  // overrun closes the socket so that the operation ends, and counts as a
  // time-out.
  template <typename Start>
  error_code Step(Start start, std::chrono::milliseconds limit) {
    // The handler writes to these two locals by reference, so Step must not return while the
    // operation is still pending.
    bool done = false;
    error_code result;
    // A context that has run out of work stays stopped; without the restart the next run would
    // return at once and look like a time-out.
    io.restart();
    start([&](const error_code& ec) {
      result = ec;
      done = true;
    });
    io.run_for(limit);
    if (!done) {
      error_code ignored;
      // Cancelling and closing make the pending operation finish with an error. The second run
      // then delivers its handler while done, result and the caller's buffers still exist. That
      // late result is dropped, and the caller sees timed_out.
      resolver.cancel();
      socket.close(ignored);
      io.restart();
      io.run();
      return asio::error::timed_out;
    }
    return result;
  }

  // Declared first and so destroyed last: the resolver, the socket and the TLS stream all depend
  // on it.
  asio::io_context io;
  tcp::resolver resolver{io};
  tcp::socket socket{io};
  std::unique_ptr<asio::ssl::context> ctx;
  // Refers to the socket above and does not own it. Null means plain text; IsTls, Write and
  // ReadLine all decide by this pointer.
  std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls;
  std::chrono::milliseconds stepLimit;
  std::string buffered;  // bytes read past the last line
  bool peerClosed = false;
};

namespace {

std::string Describe(const error_code& ec) {
  if (ec == asio::error::timed_out) return "i/o timeout";
  return ec.message();
}

// The ways a vanished peer shows up: an orderly end, a TCP end without the TLS closing message, a
// reset, or a write to a closed pipe.
bool IsEndOfStream(const error_code& ec) {
  return ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ||
         ec == asio::error::connection_reset || ec == asio::error::broken_pipe;
}

}  // namespace

Connection::Connection(std::chrono::milliseconds stepLimit) : impl_(std::make_unique<Impl>(stepLimit)) {}

Connection::~Connection() { Close(); }

// Resolving and connecting share one budget: with a limit of 10 s and a lookup of 3 s, about 7 s
// are left for the connect.
std::string Connection::Dial(const std::string& host, int port, std::chrono::milliseconds connectLimit) {
  const std::string address = host + ":" + std::to_string(port);
  if (port < 0 || port > 65535) return "dial tcp " + address + ": invalid port";
  auto deadline = std::chrono::steady_clock::now() + connectLimit;
  tcp::resolver::results_type endpoints;
  error_code ec = impl_->Step(
      [&](auto done) {
        // done is captured by copy because this lambda's parameter is gone by the time the handler
        // runs; endpoints may be a reference since Step waits for the handler.
        impl_->resolver.async_resolve(host, std::to_string(port), [&, done](const error_code& e, auto results) {
          endpoints = results;
          done(e);
        });
      },
      connectLimit);
  if (ec) return "dial tcp " + address + ": " + Describe(ec);
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return "dial tcp " + address + ": i/o timeout";
  ec = impl_->Step(
      [&](auto done) {
        // Tries the resolved endpoints one after another until one accepts; the remaining time
        // covers all of them together.
        asio::async_connect(impl_->socket, endpoints, [done](const error_code& e, const tcp::endpoint&) { done(e); });
      },
      left);
  if (ec) return "dial tcp " + address + ": " + Describe(ec);
  return {};
}

// The name to check is the serverName argument; config.ServerName is not read here. After a failed
// handshake tls is null again, but the socket stays open unless the step timed out, so closing it
// is left to the caller.
std::string Connection::StartTls(const TLSConfig& config, const std::string& serverName) {
  // Whatever the peer sent in the clear behind the line that agreed to the
  // handshake was never protected: read as the first reply after TLS, it
  // would let anyone on the path answer for the server.
  impl_->buffered.clear();
  error_code ec;
  impl_->ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(impl_->ctx->native_handle(), TLS1_2_VERSION);
  // An OpenSSL client does not insist on a valid certificate by default; without this line the
  // handshake would accept one that fails verification.
  impl_->ctx->set_verify_mode(asio::ssl::verify_peer);
  // One or the other: a configured CA file replaces the system's store and does not add to it.
  if (!config.CAFile.empty()) {
    impl_->ctx->load_verify_file(config.CAFile, ec);
    if (ec) return "tls: cannot load CA file " + config.CAFile + ": " + ec.message();
  } else {
    impl_->ctx->set_default_verify_paths(ec);
    if (ec) return "tls: cannot load the system's trusted certificates: " + ec.message();
  }
  impl_->tls = std::make_unique<asio::ssl::stream<tcp::socket&>>(impl_->socket, *impl_->ctx);
  SSL* ssl = impl_->tls->native_handle();
  error_code notIp;
  asio::ip::make_address(serverName, notIp);
  // An address literal is compared with the certificate's IP entries and sends no server name,
  // since that TLS extension carries only DNS names. Other names are both sent and checked.
  if (!notIp) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), serverName.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, serverName.c_str());
    SSL_set1_host(ssl, serverName.c_str());
  }
  ec = impl_->Step(
      [&](auto done) { impl_->tls->async_handshake(asio::ssl::stream_base::client, done); }, impl_->stepLimit);
  if (ec) {
    std::string text = "tls: " + Describe(ec);
    // Must be read before the reset below, which frees ssl.
    long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) text += " (" + std::string(X509_verify_cert_error_string(verify)) + ")";
    impl_->tls.reset();
    return text;
  }
  return {};
}

bool Connection::IsTls() const { return impl_->tls != nullptr; }

// async_write finishes only when all of data is sent or an error occurs, so the one step limit
// covers the whole text. The bytes are not copied, which works because the call blocks until then.
std::string Connection::Write(std::string_view data) {
  if (!impl_->socket.is_open()) return "write: connection closed";
  error_code ec = impl_->Step(
      [&](auto done) {
        auto handler = [done](const error_code& e, size_t) { done(e); };
        if (impl_->tls) {
          asio::async_write(*impl_->tls, asio::buffer(data.data(), data.size()), handler);
        } else {
          asio::async_write(impl_->socket, asio::buffer(data.data(), data.size()), handler);
        }
      },
      impl_->stepLimit);
  if (ec) {
    if (IsEndOfStream(ec)) impl_->peerClosed = true;
    return "write: " + Describe(ec);
  }
  return {};
}

std::string Connection::ReadLine(std::string& line) {
  // One deadline for the whole line, however it arrives.
  auto deadline = std::chrono::steady_clock::now() + impl_->stepLimit;
  while (true) {
    // The buffer is searched before the network is used. After "250-a\r\n250 b\r\n" arrives in one
    // read, the first call returns "250-a" and the second returns "250 b" without reading.
    size_t lf = impl_->buffered.find('\n');
    if (lf != std::string::npos) {
      size_t end = lf > 0 && impl_->buffered[lf - 1] == '\r' ? lf - 1 : lf;
      line = impl_->buffered.substr(0, end);
      impl_->buffered.erase(0, lf + 1);
      return {};
    }
    // Reached only when the buffer holds no LF, so many short lines together do not trip it.
    if (impl_->buffered.size() > kMaxLine) return "read: reply line too long";
    if (!impl_->socket.is_open()) return "read: connection closed";
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Even a used-up deadline leaves one short try, which can still pick up bytes that have
    // already arrived.
    if (left.count() <= 0) left = std::chrono::milliseconds(1);
    char buf[4096];
    size_t got = 0;
    error_code ec = impl_->Step(
        [&](auto done) {
          auto handler = [&got, done](const error_code& e, size_t n) {
            got = n;
            done(e);
          };
          if (impl_->tls) {
            impl_->tls->async_read_some(asio::buffer(buf), handler);
          } else {
            impl_->socket.async_read_some(asio::buffer(buf), handler);
          }
        },
        left);
    // Appended before the error is looked at, so bytes delivered together with an error are kept.
    // An unfinished line at the end of the stream stays in the buffer and is not returned.
    impl_->buffered.append(buf, got);
    if (ec) {
      if (IsEndOfStream(ec)) {
        impl_->peerClosed = true;
        return "EOF: the server closed the connection";
      }
      return "read: " + Describe(ec);
    }
  }
}

bool Connection::PeerClosed() const { return impl_->peerClosed; }

// Can be called repeatedly, as the destructor does after an explicit Close, because the error of
// closing is ignored. The TLS stream is dropped without a closing message to the peer. Lines
// already buffered can still be read.
void Connection::Close() {
  error_code ignored;
  impl_->tls.reset();
  impl_->socket.close(ignored);
}

}  // namespace baselib::mailer
