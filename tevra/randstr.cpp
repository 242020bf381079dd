#include "tevra/randstr.h"

#include "baselib/common/random.h"

namespace tevra {

std::string Randstr(size_t n) { return baselib::common::RandomFromAlphabet(kTokenAlphabet, n); }

}  // namespace tevra
