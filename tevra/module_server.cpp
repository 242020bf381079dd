#include "baselib/common/write_all.h"
#include "tevra/module_server.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "tevra/header_block.h"
#include "tevra/listen.h"
#include "tevra/randstr.h"
#include "tevra/stream_reader.h"

namespace tevra {

using baselib::common::WriteAll;
namespace {

constexpr const char* kControlObject = "TevraRpc";
const std::string kExitMethod = std::string(kControlObject) + ".Exit";

struct RegisteredObject {
  std::string name;
  ActionFunc action;
};

// One per module process. The token, the options and the objects are
// written before serving starts and only read afterwards.
struct rpcServer {
  std::string secret = Randstr(kTokenLength);
  std::vector<RegisteredObject> objs{{kControlObject, nullptr}};
  ModuleConfig conf;
  bool parsed = false;
  bool acceptFailuresFatal = false;
  std::atomic<bool> running{false};
};

rpcServer& Server() {
  static rpcServer server;
  return server;
}

// One announcement line, written in one unbuffered write.
void Announce(const std::string& key, const std::string& value) {
  std::string line = Server().conf.prefix + ": " + key + ": " + value + "\n";
  WriteAll(STDOUT_FILENO, line);
}

// How long a connection may take to present its header block. The host
// sends it with the connect; connections are served one after the other, so
// a peer that connects and says nothing must not hold the host's out.
constexpr int kHeaderSeconds = 2;

void SetReadTimeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

Message Dispatch(const Message& req) {
  Message resp;
  resp.method = req.method;
  resp.seq = req.seq;
  if (req.method == kExitMethod) {
    const auto* status = std::get_if<int64_t>(&req.value);
    if (!status) {
      resp.error = "the argument of " + req.method + " must be an integer";
      return resp;
    }
    // Ends without a reply: the host sees the connection close. No call
    // is running (they are answered one at a time), so none is cut short.
    std::_Exit(static_cast<int>(*status));
  }
  for (const RegisteredObject& o : Server().objs) {
    if (!o.action || req.method != o.name + ".Action") continue;
    const auto* args = std::get_if<StringMap>(&req.value);
    if (!args) {
      resp.error = "the argument of " + req.method + " must be a text map";
      return resp;
    }
    std::string reply;
    resp.error = o.action(*args, reply);
    resp.value = std::move(reply);
    return resp;
  }
  resp.error = "unknown method " + req.method;
  return resp;
}

void Respond(int fd, const Message& req) {
  Message resp = Dispatch(req);
  std::string error;
  std::string frame = EncodeFrame(resp, &error);
  if (frame.empty()) {
    resp.value = std::monostate{};
    resp.error = error;
    frame = EncodeFrame(resp);
  }
  WriteAll(fd, frame);
}

void serveConn(int fd) {
  StreamReader reader(fd);
  std::string block;
  SetReadTimeout(fd, kHeaderSeconds);
  std::string error = reader.ReadHeaderBlock(block);
  SetReadTimeout(fd, 0);
  if (!error.empty()) {
    Announce("error", error);
    return;
  }
  auto headers = ParseHeaderBlock(block);
  auto token = headers.find("Auth-Token");
  // A wrong or missing token gets no byte back.
  if (token == headers.end() || !TokenMatches(token->second, Server().secret)) return;
  // The calls are answered here, one after the other in the order they
  // came. A module process serves one request of the host, which sends one
  // call and ends the process once it has the answer: a thread per call
  // cost every process the thread's start (a stack, a heap arena) and
  // bought nothing. A call that comes while another runs waits in the
  // socket; replies carry the request's number all the same.
  for (;;) {
    Message req;
    if (reader.NextFrame(req, error) != StreamReader::Result::kOk) break;
    Respond(fd, req);
  }
}

std::string JoinedObjectNames() {
  std::string out;
  for (const RegisteredObject& o : Server().objs) {
    if (!out.empty()) out += ", ";
    out += o.name;
  }
  return out;
}

}  // namespace

void Register(const std::string& name, ActionFunc action) {
  if (Server().running) {
    static const char kText[] = "Do not call Register after Run\n";
    (void)!::write(STDERR_FILENO, kText, sizeof kText - 1);
    std::abort();
  }
  Server().objs.push_back({name, std::move(action)});
}

void ParseOptions(int argc, char** argv) {
  rpcServer& s = Server();
  if (s.parsed) return;
  s.parsed = true;
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::string program = argc > 0 ? argv[0] : "module";
  std::string message;
  switch (ParseModuleOptions(args, program, s.conf, message)) {
    case OptionsResult::kOk:
      return;
    case OptionsResult::kHelp:
      std::fputs(message.c_str(), stderr);
      std::exit(0);
    case OptionsResult::kBad:
      std::fputs(message.c_str(), stderr);
      std::exit(2);
  }
}

void SetAcceptFailuresFatal(bool on) { Server().acceptFailuresFatal = on; }

const ModuleConfig& Config() { return Server().conf; }

std::string Run(int argc, char** argv) {
  ParseOptions(argc, argv);
  rpcServer& s = Server();
  s.running = true;
  // A host that goes away must not kill the module in the middle of a reply.
  std::signal(SIGPIPE, SIG_IGN);
  Announce("objects", JoinedObjectNames());

  std::unique_ptr<ListenStrategy> strategy;
  if (s.conf.proto == "tcp") {
    strategy = std::make_unique<TcpStrategy>();
  } else {
    s.conf.proto = "unix";
    strategy = std::make_unique<UnixStrategy>(s.conf.unixdir);
  }
  int listener = -1;
  std::string error;
  for (int i = 0; i < strategy->Retries() && listener < 0; ++i) {
    s.conf.addr = strategy->NextAddr();
    listener = strategy->Listen(s.conf.addr, error);
  }
  if (listener < 0) {
    Announce("fatal", "err-connection-failed: Could not connect in " + std::to_string(strategy->Retries()) +
                          " attemps, using " + s.conf.proto + " protocol");
    return error;
  }
  Announce("auth-token", s.secret);
  Announce("ready", "proto=" + s.conf.proto + " addr=" + s.conf.addr);
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      int e = errno;
      if (s.acceptFailuresFatal) Announce("fatal", std::string("err-http-serve: ") + std::strerror(e));
      // Out of descriptors or an aborted handshake: keep serving.
      if (e == EMFILE || e == ENFILE) ::usleep(10000);
      continue;
    }
    // A module process serves one host: its connection is served here,
    // without a thread of its own, and the next one accepted once it ends.
    serveConn(fd);
    ::close(fd);
  }
}

}  // namespace tevra
