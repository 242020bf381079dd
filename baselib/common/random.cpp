#include "baselib/common/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "baselib/common/log.h"

namespace baselib::common {
namespace {

// Draws at or above this are rejected: below it every result of a draw
// modulo n is equally likely.
uint64_t UnbiasedLimit(uint64_t n) { return UINT64_MAX - (UINT64_MAX % n); }

}  // namespace

void RandomBytes(void* out, size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Without a random source no code or key can be made safely.
      LogLine("getrandom failed; stopping");
      std::abort();
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
}

uint64_t RandomBelow(uint64_t n) {
  if (n <= 1) return 0;
  const uint64_t limit = UnbiasedLimit(n);
  for (;;) {
    uint64_t v;
    RandomBytes(&v, sizeof v);
    if (v < limit) return v % n;
  }
}

std::string RandomFromAlphabet(std::string_view alphabet, size_t length) {
  std::string out;
  if (alphabet.empty()) return out;
  out.reserve(length);
  const uint64_t n = alphabet.size();
  const uint64_t limit = UnbiasedLimit(n);
  // The draws of the whole text from one read of the random source (a
  // token of 32 characters took 32 system calls); a rejected draw, as in
  // RandomBelow, is made up by another read.
  std::vector<uint64_t> draws;
  while (out.size() < length) {
    draws.resize(length - out.size());
    RandomBytes(draws.data(), draws.size() * sizeof(uint64_t));
    for (uint64_t v : draws) {
      if (v < limit) out.push_back(alphabet[v % n]);
    }
  }
  return out;
}

}  // namespace baselib::common
