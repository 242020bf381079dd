// The server core through real sockets on 127.0.0.1: limits, deadlines,
// worker pools and the request/reply model.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "tests/support/http_client.h"
#include "zdbilling/local_server.h"

namespace zdbilling {
namespace {

using baselib::http::Request;
using baselib::http::ResponseWriter;
using namespace std::chrono_literals;

// A router with a few test handlers on fixed paths.
Router TestRouter(std::function<void(ResponseWriter&, Request&)> slow = nullptr) {
  Router router;
  Route echo;
  echo.path = "/echo";
  // The body limit tests rest on this number: a declared length of 1001 and a chunked body of 1200
  // bytes are both refused, while the small bodies elsewhere pass.
  echo.bodyLimit = 1000;
  echo.handler = [](ResponseWriter& w, Request& r) {
    baselib::http::CookieSpec cookie;
    cookie.name = "a";
    cookie.value = "1";
    w.SetCookie(cookie);
    // Only the name changes, so both cookies carry the value 1. The model test expects two
    // separate Set-Cookie headers, not one overwriting the other.
    cookie.name = "b";
    w.SetCookie(cookie);
    w.Write("m=" + r.method + " x=" + r.FormValue("x") + " c=" + r.Cookie("c") + " len=" + std::to_string(r.body.size()));
    if (!r.files.empty()) w.Write(" file=" + r.files[0].fileName + ":" + r.files[0].data);
  };
  router.Add(echo);
  Route slowRoute;
  slowRoute.path = "/slow";
  // Tests that pass no function register this route with an empty handler, so they must not
  // request /slow.
  slowRoute.handler = slow;
  router.Add(slowRoute);
  Route bad;
  bad.path = "/throw";
  bad.handler = [](ResponseWriter& w, Request&) {
    // Set before the throw on purpose: the test expects the 500 reply to carry no X-Evil header
    // from the handler that failed.
    w.SetHeader("X-Evil", "a\r\nSet-Cookie: injected=1");
    throw std::runtime_error("boom");
  };
  router.Add(bad);
  Route inject;
  inject.path = "/inject";
  inject.handler = [](ResponseWriter& w, Request&) {
    // The value holds a line break followed by text that would read as a second header line if
    // written out as it is. The test expects neither X-Evil nor a Set-Cookie header in the reply,
    // while the body still arrives with status 200.
    w.SetHeader("X-Evil", "a\r\nSet-Cookie: injected=1");
    w.Write("<p>hi</p>");
  };
  router.Add(inject);
  Route big;  // a reply far larger than the socket buffers
  big.path = "/big";
  big.handler = [](ResponseWriter& w, Request&) { w.Write(std::string(32 * 1024 * 1024, 'b')); };
  router.Add(big);
  return router;
}

TEST(Server, RequestAndReplyModel) {
  LocalServer server(TestRouter());
  ASSERT_EQ(server.error(), "");
  zdtest::HttpReply r = zdtest::SendHttp(
      server.port(), zdtest::Call("POST", "/echo?x=q",
                                  {{"Content-Type", "application/x-www-form-urlencoded"}, {"Cookie", "c=7"}}, "x=body"));
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.status, 200);
  // x is sent twice, as q in the query and as body in the form, and the form value wins. len is 6
  // because r.body still holds the raw form text "x=body" after it was parsed.
  EXPECT_EQ(r.body, "m=POST x=body c=7 len=6");
  EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.Headers("Set-Cookie").size(), 2u);
  EXPECT_NE(r.Header("Date"), "");

  std::string body = "--B\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nmp\r\n"
                     "--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.txt\"\r\n\r\nDATA\r\n--B--\r\n";
  r = zdtest::SendHttp(server.port(),
                       zdtest::Call("POST", "/echo", {{"Content-Type", "multipart/form-data; boundary=B"}}, body, "h"));
  // The plain part becomes a form value and the part with a filename becomes an entry in r.files.
  // len counts the whole raw body, boundary lines and part headers included, and c is empty
  // because no cookie was sent.
  EXPECT_EQ(r.body, "m=POST x=mp c= len=" + std::to_string(body.size()) + " file=a.txt:DATA");

  // HEAD: the headers of GET, no body.
  r = zdtest::SendHttp(server.port(), zdtest::Call("HEAD", "/echo"));
  EXPECT_EQ(r.status, 200);
  // The handler runs and sees the method HEAD, so the length is that of "m=HEAD x= c= len=0", 18
  // bytes. The same text for a GET would be one byte shorter.
  EXPECT_EQ(r.Header("Content-Length"), "18");
  EXPECT_EQ(r.body, "");

  r = zdtest::SendHttp(server.port(), zdtest::Call("GET", "/throw"));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.Header("X-Evil"), "");

  r = zdtest::SendHttp(server.port(), zdtest::Call("GET", "/inject"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("X-Evil"), "");
  EXPECT_TRUE(r.Headers("Set-Cookie").empty());
  // The handler sets no type, so it is chosen from the content: this body starts with a tag and
  // gets text/html, while the plain text of /echo gets text/plain.
  EXPECT_EQ(r.Header("Content-Type"), "text/html; charset=utf-8");
}

TEST(Server, KeepAliveExpectContinueAndMalformedRequests) {
  LocalServer server(TestRouter());
  bool closed = false;
  // Both requests go out in one write. The first has no Connection header, which in HTTP/1.1 keeps
  // the connection open, so the second must be answered on the same connection before its own
  // Connection: close ends it.
  std::string out = zdtest::SendRaw(server.port(),
                                    "GET /echo?x=1 HTTP/1.1\r\nHost: h\r\n\r\n"
                                    "GET /echo?x=2 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
                                    &closed);
  EXPECT_NE(out.find("x=1"), std::string::npos);
  EXPECT_NE(out.find("x=2"), std::string::npos);
  EXPECT_TRUE(closed);

  out = zdtest::SendRaw(server.port(),
                        "POST /echo HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nConnection: close\r\n"
                        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\nx=5",
                        &closed);
  // The interim 100 reply must come first and be followed directly by the final status line, even
  // though the body was sent together with the headers.
  EXPECT_TRUE(out.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK")) << out;
  EXPECT_NE(out.find("x=5"), std::string::npos);

  // %zz is not a valid percent escape, so the path cannot be decoded. The server must also close,
  // although the request did not ask for that.
  out = zdtest::SendRaw(server.port(), "GET /bad%zz HTTP/1.1\r\nHost: h\r\n\r\n", &closed);
  EXPECT_TRUE(out.starts_with("HTTP/1.1 400")) << out;
  EXPECT_TRUE(closed);

  std::string huge = "GET /echo HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n";
  out = zdtest::SendRaw(server.port(), huge, &closed);
  // The default options are in use here, and a single header value of 9000 bytes is enough to pass
  // their header limit. The failure text is cut to 40 characters to keep the log short.
  EXPECT_TRUE(out.starts_with("HTTP/1.1 431")) << out.substr(0, 40);
  EXPECT_TRUE(closed);
}

TEST(Server, OverLimitBodiesGet413AndTheConnectionCloses) {
  LocalServer server(TestRouter());
  bool closed = false;
  // Refused on Content-Length alone, before any body byte is read.
  std::string out = zdtest::SendRaw(server.port(),
                                    "POST /echo HTTP/1.1\r\nHost: h\r\nContent-Length: 1001\r\n\r\n", &closed);
  EXPECT_TRUE(out.starts_with("HTTP/1.1 413")) << out;
  // The connection cannot be reused after a refusal: body bytes still on their way would otherwise
  // be read as the start of the next request.
  EXPECT_TRUE(closed);

  // Expect: 100-continue over the limit: no 100, just 413.
  out = zdtest::SendRaw(server.port(),
                        "POST /echo HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 5000\r\n\r\n", &closed);
  EXPECT_TRUE(out.starts_with("HTTP/1.1 413")) << out;
  EXPECT_TRUE(closed);

  // Chunked: counted as it arrives.
  std::string chunked = "POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Chunk sizes are hexadecimal, and 190 is 400 bytes. Two chunks make 800 and fit the limit of
  // 1000; the third brings the total to 1200, so the refusal can only come from counting during
  // the read.
  for (int i = 0; i < 3; ++i) chunked += "190\r\n" + std::string(400, 'z') + "\r\n";
  chunked += "0\r\n\r\n";
  out = zdtest::SendRaw(server.port(), chunked, &closed);
  EXPECT_TRUE(out.starts_with("HTTP/1.1 413")) << out;
  EXPECT_TRUE(closed);

  // Within the limit, chunked works.
  out = zdtest::SendRaw(server.port(),
                        "POST /echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                        "5\r\nabcde\r\n0\r\n\r\n",
                        &closed);
  EXPECT_NE(out.find("len=5"), std::string::npos) << out;
}

TEST(Server, DrippingHeaderIsCutAtTheDeadline) {
  ServerOptions options = LocalServerOptions();
  // The deadline has to cover the header as a whole. Bytes arrive 20ms apart, so a timeout
  // restarted by each byte would never reach 300ms and the request would get through.
  options.headerTimeout = 300ms;
  LocalServer server(TestRouter(), options);
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket socket(ioc);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), server.port()});
  std::string request = "GET /echo HTTP/1.1\r\nHost: h\r\nX-Slow: " + std::string(200, 'a') + "\r\n\r\n";
  bool cut = false;
  auto start = std::chrono::steady_clock::now();
  for (char c : request) {
    boost::system::error_code ec;
    boost::asio::write(socket, boost::asio::buffer(&c, 1), ec);
    if (ec) {
      cut = true;
      break;
    }
    // The server closing shows as a readable end of stream.
    if (socket.available(ec) == 0 && !ec) {
      // available() is 0 both when nothing has arrived and when the server has closed. A
      // non-blocking read tells them apart: would_block means still open, any other error means
      // closed. Blocking mode is restored for the next write.
      socket.non_blocking(true);
      char b;
      socket.read_some(boost::asio::buffer(&b, 1), ec);
      socket.non_blocking(false);
      if (ec && ec != boost::asio::error::would_block) {
        cut = true;
        break;
      }
    }
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(cut) << "the whole dripped header was accepted";
  // The header is 241 bytes, so sending all of it takes at least 4.8 seconds. Ending within 3
  // seconds shows the cut came well before the end of the header.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(Server, FiveHundredIdleConnectionsDoNotStopANormalRequest) {
  ServerOptions options = LocalServerOptions();
  // Long enough that the header deadline does not clear away the idle connections while the test
  // is still counting on them.
  options.headerTimeout = 60s;
  LocalServer server(TestRouter(), options);
  boost::asio::io_context ioc;
  std::vector<boost::asio::ip::tcp::socket> idle;
  for (int i = 0; i < 500; ++i) {
    idle.emplace_back(ioc);
    // From four addresses: one address alone holds at most 256 connections.
    idle.back().open(boost::asio::ip::tcp::v4());
    idle.back().bind({boost::asio::ip::make_address("127.0.1." + std::to_string(1 + i % 4)), 0});
    idle.back().connect({boost::asio::ip::make_address("127.0.0.1"), server.port()});
  }
  // Half of them have sent part of a header.
  for (size_t i = 0; i < idle.size(); i += 2) boost::asio::write(idle[i], boost::asio::buffer(std::string("GET /e")));
  zdtest::HttpReply r = zdtest::SendHttp(server.port(), zdtest::Call("GET", "/echo?x=ok"), 1000ms);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.status, 200);
  EXPECT_GE(server.server().openConnections(), 500u);
}

TEST(Server, HundredConcurrentRequestsToABlockingHandlerAllComplete) {
  std::atomic<int> running{0}, peak{0};
  auto slow = [&](ResponseWriter& w, Request&) {
    int now = ++running;
    int seen = peak.load();
    // Raises peak to now unless another thread has already stored more. A failed exchange reloads
    // seen with the current peak, so the loop ends once the peak is at least now.
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(100ms);
    --running;
    w.Write("done");
  };
  ServerOptions options = LocalServerOptions();
  // Sixteen workers and 200 waiting places: of 100 requests, 16 run and up to 84 wait, so none is
  // refused. At 100ms each this takes about seven rounds, far below the 30s client timeout.
  options.ordinary = {16, 200};
  LocalServer server(TestRouter(slow), options);
  std::vector<std::future<zdtest::HttpReply>> replies;
  for (int i = 0; i < 100; ++i) {
    replies.push_back(std::async(std::launch::async, [&] { return zdtest::SendHttp(server.port(), zdtest::Call("GET", "/slow"), 30s); }));
  }
  int done = 0;
  for (auto& f : replies) {
    zdtest::HttpReply r = f.get();
    if (r.status == 200 && r.body == "done") ++done;
  }
  EXPECT_EQ(done, 100);
  EXPECT_LE(peak.load(), 16);
}

TEST(Server, AFullPoolAnswers503AndLeavesTheOtherLanesServing) {
  const Lane lanes[] = {Lane::Ordinary, Lane::ModuleEndpoint, Lane::PaymentEndpoint, Lane::Callback};
  auto laneName = [](Lane l) { return "lane " + std::to_string(static_cast<int>(l)); };
  for (Lane full : lanes) {
    SCOPED_TRACE(laneName(full));
    std::promise<void> release;
    // Shared, because two handlers wait on the same release. These objects are declared before the
    // server, so they outlive it; the handlers hold references to them.
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> entered{0};
    // /on/<lane>: answers at once, except on the lane being filled, where
    // it waits until released.
    Router router;
    for (Lane lane : lanes) {
      Route route;
      route.path = "/on/" + std::to_string(static_cast<int>(lane));
      route.lane = lane;
      // lane is copied because the loop variable is gone by the time a request runs the handler.
      route.handler = [&, lane, full](ResponseWriter& w, Request&) {
        if (lane == full) {
          ++entered;
          released.wait();
        }
        w.Write("served");
      };
      router.Add(route);
    }
    Route inlineRoute;
    inlineRoute.path = "/inline";
    inlineRoute.lane = Lane::Inline;
    inlineRoute.handler = [](ResponseWriter& w, Request&) { w.Write("served"); };
    router.Add(inlineRoute);
    ServerOptions options = LocalServerOptions();
    // Two workers and no waiting places for each of the four pools, so a third request to a busy
    // pool is refused at once instead of being queued.
    options.ordinary = options.moduleEndpoints = options.paymentEndpoints = options.callbacks = {2, 0};
    LocalServer server(std::move(router), options);
    const std::string fullPath = "/on/" + std::to_string(static_cast<int>(full));
    std::vector<std::future<zdtest::HttpReply>> holders;
    // Two requests take the pool's two workers. A pool just started may not
    // have its workers waiting yet and refuse one: it is sent again.
    for (int i = 0; i < 2; ++i) {
      holders.push_back(std::async(std::launch::async, [&] {
        for (;;) {
          zdtest::HttpReply r = zdtest::SendHttp(server.port(), zdtest::Call("GET", fullPath));
          if (r.status != 503) return r;
          std::this_thread::sleep_for(5ms);
        }
      }));
    }
    while (entered.load() < 2) std::this_thread::sleep_for(5ms);

    // Both workers are known to be inside the handler by now, since entered has reached 2, so this
    // refusal is due to a full pool and not to a slow start.
    zdtest::HttpReply busy = zdtest::SendHttp(server.port(), zdtest::Call("GET", fullPath));
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.Header("Retry-After"), "1");
    // Every other lane still answers while this pool is full.
    for (Lane other : lanes) {
      if (other == full) continue;
      zdtest::HttpReply r = zdtest::SendHttp(server.port(), zdtest::Call("GET", "/on/" + std::to_string(static_cast<int>(other))));
      EXPECT_EQ(r.status, 200) << laneName(other);
      EXPECT_EQ(r.body, "served") << laneName(other);
    }
    EXPECT_EQ(zdtest::SendHttp(server.port(), zdtest::Call("GET", "/inline")).status, 200);
    // The checks above are EXPECT and not ASSERT, so a failed one still reaches this line and the
    // held handlers are let go before their replies are collected.
    release.set_value();
    for (auto& h : holders) EXPECT_EQ(h.get().status, 200);
  }
}

TEST(Server, AnswersFromMemoryNeedNoWorker) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> entered{0};
  Router router;
  Route slow;
  slow.path = "/page";
  slow.handler = [&](ResponseWriter& w, Request&) {
    ++entered;
    released.wait();
    w.Write("from the handler");
  };
  // Answers when the query asks for it; throws when asked to.
  slow.fromMemory = [](ResponseWriter& w, Request& r) {
    if (r.FormValue("m") == "throw") throw std::runtime_error("broken cache");
    // Returning false passes the request on to the ordinary handler, which needs a worker. That is
    // why m=0 gets 503 while the only worker is held.
    if (r.FormValue("m") != "1") return false;
    w.SetHeader("Content-Type", "text/html");
    w.Write("from memory");
    return true;
  };
  router.Add(slow);
  ServerOptions options = LocalServerOptions();
  options.ordinary = {1, 0};
  LocalServer server(std::move(router), options);
  auto first = std::async(std::launch::async, [&] { return zdtest::SendHttp(server.port(), zdtest::Call("GET", "/page")); });
  while (entered.load() == 0) std::this_thread::sleep_for(5ms);

  // The only worker is taken: memory answers still come, the rest is refused.
  zdtest::HttpReply r = zdtest::SendHttp(server.port(), zdtest::Call("GET", "/page?m=1"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "from memory");
  EXPECT_EQ(r.Header("Content-Type"), "text/html");
  EXPECT_EQ(zdtest::SendHttp(server.port(), zdtest::Call("GET", "/page?m=0")).status, 503);
  r = zdtest::SendHttp(server.port(), zdtest::Call("GET", "/page?m=throw"));
  // An exception from fromMemory ends the request with 500. Had it fallen through to the handler,
  // the busy pool would have answered 503.
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "500 Internal Server Error");
  release.set_value();
  EXPECT_EQ(first.get().body, "from the handler");
}

TEST(Server, IdleAndStalledConnectionsAreClosedAtTheirDeadlines) {
  ServerOptions options = LocalServerOptions();
  // Each deadline has its own connection below: the idle limit ends the one that goes silent after
  // its reply, the write limit ends the one that does not read.
  options.idleTimeout = 300ms;
  options.writeTimeout = 300ms;
  LocalServer server(TestRouter(), options);
  boost::asio::io_context ioc;

  // Kept alive after a reply, then silent.
  boost::asio::ip::tcp::socket idle(ioc);
  idle.connect({boost::asio::ip::make_address("127.0.0.1"), server.port()});
  boost::asio::write(idle, boost::asio::buffer(std::string("GET /echo HTTP/1.1\r\nHost: h\r\n\r\n")));
  // A client that asks for a large reply and never reads it.
  boost::asio::ip::tcp::socket stalled(ioc);
  stalled.connect({boost::asio::ip::make_address("127.0.0.1"), server.port()});
  // A small receive buffer on the client fills quickly, so the server's write of the 32 MiB reply
  // stays blocked until its deadline.
  stalled.set_option(boost::asio::socket_base::receive_buffer_size(4096));
  boost::asio::write(stalled, boost::asio::buffer(std::string("GET /big HTTP/1.1\r\nHost: h\r\n\r\n")));

  auto start = std::chrono::steady_clock::now();
  while (server.server().openConnections() > 0 && std::chrono::steady_clock::now() - start < 5s) {
    std::this_thread::sleep_for(20ms);
  }
  // Zero means both connections are gone. The loop above gives up after 5 seconds, so a connection
  // that is never closed fails here instead of hanging the test.
  EXPECT_EQ(server.server().openConnections(), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // The idle one got its reply before it was closed.
  std::string got;
  boost::system::error_code ec;
  char buf[4096];
  while (!ec) got.append(buf, idle.read_some(boost::asio::buffer(buf), ec));
  EXPECT_TRUE(got.starts_with("HTTP/1.1 200")) << got;
  // End of file, as opposed to a reset, shows that the server closed in an orderly way and the
  // reply waiting in the client's buffer was not lost.
  EXPECT_EQ(ec, boost::asio::error::eof);
}

}  // namespace
}  // namespace zdbilling
