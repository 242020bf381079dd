/*
 * Sends one request over a fresh connection and blocks until the reply, an error or the time-out.
 * Both senders chain asynchronous Beast operations and run them on the calling thread with a local
 * io_context, because the stream's time-out acts on asynchronous operations only. The handlers
 * refer to local variables, which stay valid since run() returns only when no handler is left.
 */
#include "tests/support/http_client.h"

#include <cctype>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace zdtest {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

std::string HttpReply::Header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (beast::iequals(k, name)) return v;
  }
  return "";
}

std::vector<std::string> HttpReply::Headers(const std::string& name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : headers) {
    if (beast::iequals(k, name)) out.push_back(v);
  }
  return out;
}

namespace {

bool SameNameIgnoringCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  // Both must end together, so a name that is only the beginning of the other does not match.
  return i == a.size() && b[i] == '\0';
}

}  // namespace

bool NamesSource(const std::string& headerName) {
  return SameNameIgnoringCase(headerName, "Sec-Fetch-Site") || SameNameIgnoringCase(headerName, "Origin") ||
         SameNameIgnoringCase(headerName, "Referer");
}

HttpCall Call(std::string method, std::string target, std::vector<std::pair<std::string, std::string>> headers,
              std::string body, std::string host) {
  HttpCall c;
  c.method = std::move(method);
  c.target = std::move(target);
  c.headers = std::move(headers);
  c.body = std::move(body);
  c.host = std::move(host);
  // Only GET and HEAD get the default; a POST goes out with just the headers the caller gave.
  if (c.method == "GET" || c.method == "HEAD") {
    bool sourceNamed = false;
    for (const auto& [name, value] : c.headers) sourceNamed |= NamesSource(name);
    if (!sourceNamed) c.headers.emplace_back("Sec-Fetch-Site", "same-origin");
  }
  return c;
}

HttpReply SendHttp(unsigned short port, const HttpCall& call, std::chrono::milliseconds timeout) {
  HttpReply reply;
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  // Set once, so the one deadline covers connecting, writing and reading together.
  stream.expires_after(timeout);
  beast::error_code ec;
  http::request<http::string_body> req{http::string_to_verb(call.method), call.target, 11};
  // A method Beast has no verb for is sent by its own text.
  if (req.method() == http::verb::unknown) req.method_string(call.method);
  if (!call.host.empty()) req.set(http::field::host, call.host);
  // insert keeps repeated names, where set would replace the earlier one, so a test can send the
  // same header twice.
  for (const auto& [k, v] : call.headers) req.insert(k, v);
  req.body() = call.body;
  if (!call.body.empty()) req.prepare_payload();
  req.keep_alive(false);

  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  // The reply to a HEAD may carry a Content-Length with no body after it; without skip the parser
  // would wait for those bytes.
  if (call.method == "HEAD") parser.skip(true);
  beast::flat_buffer buffer;
  stream.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), [&](beast::error_code e) {
    if (e) {
      ec = e;
      return;
    }
    http::async_write(stream, req, [&](beast::error_code e2, size_t) {
      if (e2) {
        ec = e2;
        return;
      }
      http::async_read(stream, buffer, parser, [&](beast::error_code e3, size_t) { ec = e3; });
    });
  });
  ioc.run();
  // An error at any step ends the chain and leaves status at 0 with the reason in error.
  if (ec) {
    reply.error = ec.message();
    return reply;
  }
  auto& res = parser.get();
  reply.status = static_cast<int>(res.result_int());
  for (const auto& f : res) reply.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  reply.body = std::move(res.body());
  return reply;
}

std::string SendRaw(unsigned short port, const std::string& bytes, bool* closed, std::chrono::milliseconds timeout) {
  net::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.expires_after(timeout);
  std::string received;
  bool sawEnd = false;
  char buf[4096];
  // Each completed read starts the next one, until an error, the server's close or the deadline
  // ends the chain.
  std::function<void()> readMore = [&] {
    stream.async_read_some(net::buffer(buf), [&](beast::error_code e, size_t n) {
      received.append(buf, n);
      if (e) {
        // Only an end of stream or a reset counts as closed by the server; after a time-out, or
        // when connecting failed, closed is false.
        sawEnd = e == net::error::eof || e == net::error::connection_reset;
        return;
      }
      readMore();
    });
  };
  stream.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), [&](beast::error_code e) {
    if (e) return;
    // Reading starts without waiting for the write to finish, so an answer or a close that comes
    // before all bytes are sent is still seen.
    net::async_write(stream, net::buffer(bytes), [&](beast::error_code, size_t) {});
    readMore();
  });
  ioc.run();
  if (closed) *closed = sawEnd;
  return received;
}

}  // namespace zdtest
