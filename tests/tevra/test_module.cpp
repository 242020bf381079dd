// A module program for tests, built on the module half. Its object is named
// after its program file, so a copy or link under bin/<Name> is the module
// <Name>. How it behaves comes from the first line of "<program>.mode"
// next to it, else from TEVRA_TEST_MODE, else "answer":
//   answer           replies "0|" + the received map as JSON
//   silent           announces nothing
//   exit-zero        ends at once with status 0
//   exit-at-once     ends at once with status 3
//   early-ready      announces ready before its token
//   malformed-ready  announces "proto=udp addr=x"
//   empty-addr       announces "proto=tcp addr="
//   fatal            announces a fatal line and stays
//   ignore-exit      a hand-written server that ignores TevraRpc.Exit; it
//                    prints "calling <method>" on each call and answers
//                    after the map's "delay_ms" (default 0)
//   garbage-reply    the same server answering every call with bytes that
//                    are no frame
//   half-reply       the same server writing half of its answer, then
//                    ending
//   big-lines        writes a 100 KB line on both streams, then answers
//   slow             answers after the map's "delay_ms" (default 3000); with
//                    a "say" in the map it prints "begin <say>" before the
//                    wait and "end <say>" after it
//   action-error     its Action fails with an error text
//   die-in-action    ends with status 7 inside its Action
//   reply:<text>     replies <text> exactly
//   actions:<json>   replies the object's member named by the map's
//                    "action" (a text), else as "answer"; a member named
//                    "<action>/quoteOnly=<value>" wins when the map's
//                    quoteOnly has that value
//   callback         posts the map's "callback_body" (a url-encoded form) to
//                    http://127.0.0.1:<callback_port><callback_path> with Host
//                    <callback_host>, as a module calls back into the server,
//                    and replies "0|" + JSON of "n" (from the map), the
//                    callback's "status" and its "reply" body
// Every start appends a line to "<program>.starts" when that file exists, so
// that a test can count how often a module program was started.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "baselib/common/write_all.h"
#include "tevra/header_block.h"
#include "tevra/module_server.h"
#include "tevra/randstr.h"
#include "tevra/stream_reader.h"

namespace {

std::string g_mode;

std::string ReadMode(const std::string& program) {
  std::ifstream in(program + ".mode");
  std::string line;
  if (in && std::getline(in, line) && !line.empty()) return line;
  const char* env = std::getenv("TEVRA_TEST_MODE");
  return env && *env ? env : "answer";
}

std::string EchoReply(const tevra::StringMap& args) {
  nlohmann::json j = args;
  return "0|" + j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string Arg(const tevra::StringMap& args, const std::string& key) {
  auto it = args.find(key);
  return it == args.end() ? std::string() : it->second;
}

// One HTTP/1.1 POST on loopback; the status code and body of the answer
// (status 0 when the exchange failed).
std::pair<int, std::string> PostBack(const tevra::StringMap& args) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(static_cast<uint16_t>(std::atoi(Arg(args, "callback_port").c_str())));
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (fd >= 0) ::close(fd);
    return {0, "connect failed"};
  }
  const std::string body = Arg(args, "callback_body");
  baselib::common::WriteAll(fd, "POST " + Arg(args, "callback_path") + " HTTP/1.1\r\nHost: " + Arg(args, "callback_host") +
                   "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
  std::string answer;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) answer.append(chunk, static_cast<size_t>(n));
  ::close(fd);
  size_t space = answer.find(' ');
  size_t bodyAt = answer.find("\r\n\r\n");
  if (space == std::string::npos || bodyAt == std::string::npos) return {0, answer};
  return {std::atoi(answer.c_str() + space + 1), answer.substr(bodyAt + 4)};
}

std::string Action(const tevra::StringMap& args, std::string& reply) {
  if (g_mode == "callback") {
    auto [status, body] = PostBack(args);
    nlohmann::json j = {{"n", Arg(args, "n")}, {"status", std::to_string(status)}, {"reply", body}};
    reply = "0|" + j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return {};
  }
  if (g_mode == "action-error") return "the test module refuses this call";
  if (g_mode == "die-in-action") std::_Exit(7);
  if (g_mode.starts_with("reply:")) {
    reply = g_mode.substr(6);
    return {};
  }
  if (g_mode.starts_with("actions:")) {
    auto table = nlohmann::json::parse(g_mode.substr(8), nullptr, false);
    std::string action = Arg(args, "action");
    if (const std::string quoted = action + "/quoteOnly=" + Arg(args, "quoteOnly");
        table.is_object() && table.contains(quoted) && table[quoted].is_string()) {
      action = quoted;
    }
    if (table.is_object() && table.contains(action) && table[action].is_string()) {
      reply = table[action].get<std::string>();
      return {};
    }
  }
  if (g_mode == "slow") {
    auto it = args.find("delay_ms");
    int ms = it == args.end() ? 3000 : std::atoi(it->second.c_str());
    const std::string say = Arg(args, "say");
    if (!say.empty()) baselib::common::WriteAll(STDOUT_FILENO, "begin " + say + "\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    if (!say.empty()) baselib::common::WriteAll(STDOUT_FILENO, "end " + say + "\n");
  }
  reply = EchoReply(args);
  return {};
}

void Line(const std::string& key, const std::string& value) {
  baselib::common::WriteAll(STDOUT_FILENO, tevra::Config().prefix + ": " + key + ": " + value + "\n");
}

// Puts a filter between the module half and the real standard output that
// rewrites the announcement lines the way the mode wants.
void RelayAnnouncements() {
  int realOut = ::dup(STDOUT_FILENO);
  int p[2];
  if (realOut < 0 || ::pipe(p) != 0) std::_Exit(90);
  ::dup2(p[1], STDOUT_FILENO);
  ::close(p[1]);
  std::thread([in = p[0], realOut] {
    const std::string prefix = tevra::Config().prefix;
    std::string buf, heldToken;
    char chunk[4096];
    for (;;) {
      ssize_t n = ::read(in, chunk, sizeof chunk);
      if (n <= 0) return;
      buf.append(chunk, static_cast<size_t>(n));
      size_t nl;
      while ((nl = buf.find('\n')) != std::string::npos) {
        std::string line = buf.substr(0, nl + 1);
        buf.erase(0, nl + 1);
        bool isToken = line.rfind(prefix + ": auth-token: ", 0) == 0;
        bool isReady = line.rfind(prefix + ": ready: ", 0) == 0;
        if (g_mode == "early-ready" && isToken) {
          heldToken = line;
          continue;
        }
        if (isReady && g_mode == "early-ready") line += heldToken;
        if (isReady && g_mode == "malformed-ready") line = prefix + ": ready: proto=udp addr=x\n";
        if (isReady && g_mode == "empty-addr") line = prefix + ": ready: proto=tcp addr=\n";
        baselib::common::WriteAll(realOut, line);
      }
    }
  }).detach();
}

// A server written by hand on the shared frames, because the module half
// always obeys TevraRpc.Exit.
int ServeIgnoringExit() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof sa;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    return 1;
  }
  const std::string token = tevra::Randstr(tevra::kTokenLength);
  Line("objects", "TevraRpc, test");
  Line("auth-token", token);
  Line("ready", "proto=tcp addr=127.0.0.1:" + std::to_string(ntohs(sa.sin_port)));
  for (;;) {
    int c = ::accept(fd, nullptr, nullptr);
    if (c < 0) continue;
    std::thread([c, token] {
      tevra::StreamReader reader(c);
      std::string block, error;
      if (reader.ReadHeaderBlock(block).empty() &&
          tevra::TokenMatches(tevra::ParseHeaderBlock(block)["Auth-Token"], token)) {
        tevra::Message req;
        while (reader.NextFrame(req, error) == tevra::StreamReader::Result::kOk) {
          if (req.method == "TevraRpc.Exit") continue;
          tevra::Message resp;
          resp.method = req.method;
          resp.seq = req.seq;
          if (g_mode == "garbage-reply") {
            baselib::common::WriteAll(c, std::string("\xff\xff\xff\xffnot a frame at all\n", 23));
            continue;
          }
          if (g_mode == "half-reply") {
            std::string frame = tevra::EncodeFrame(resp);
            baselib::common::WriteAll(c, frame.substr(0, frame.size() / 2));
            std::_Exit(0);
          }
          if (const auto* m = std::get_if<tevra::StringMap>(&req.value)) {
            // Says when it has a call, so that a test can stop it mid-call.
            baselib::common::WriteAll(STDOUT_FILENO, "calling " + req.method + "\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(Arg(*m, "delay_ms").c_str())));
            resp.value = EchoReply(*m);
          }
          baselib::common::WriteAll(c, tevra::EncodeFrame(resp));
        }
      }
      // Keeps the connection open: this module does not go away by itself.
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }).detach();
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = argc > 0 ? argv[0] : "TestModule";
  g_mode = ReadMode(program);
  if (std::ifstream(program + ".starts")) std::ofstream(program + ".starts", std::ios::app) << "started\n";
  tevra::ParseOptions(argc, argv);

  if (g_mode == "exit-zero") return 0;
  if (g_mode == "exit-at-once") return 3;
  if (g_mode == "silent") {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  if (g_mode == "fatal") {
    Line("fatal", "err-test: the test module gives up");
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  if (g_mode == "ignore-exit" || g_mode == "garbage-reply" || g_mode == "half-reply") return ServeIgnoringExit();
  if (g_mode == "big-lines") {
    std::string big(100 * 1000, 'x');
    baselib::common::WriteAll(STDOUT_FILENO, big + "\n");
    baselib::common::WriteAll(STDERR_FILENO, big + "\n");
  }
  if (g_mode == "early-ready" || g_mode == "malformed-ready" || g_mode == "empty-addr") RelayAnnouncements();

  size_t slash = program.rfind('/');
  tevra::Register(slash == std::string::npos ? program : program.substr(slash + 1), Action);
  tevra::Run(argc, argv);
  return 0;
}
