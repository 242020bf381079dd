#include "tevra/randstr.h"

#include "baselib/common/random.h"

namespace tevra {

static_assert(kTokenAlphabet.size() == 64, "Randstr picks a letter with six random bits");

std::string Randstr(size_t n) {
  // With 64 letters the low six bits of a random byte choose one uniformly,
  // so the whole text takes one read of the random source: a module makes
  // its token at every start.
  std::string text(n, '\0');
  baselib::common::RandomBytes(text.data(), n);
  for (char& c : text) c = kTokenAlphabet[static_cast<unsigned char>(c) & 63];
  return text;
}

}  // namespace tevra
