#pragma once
// Values bound to the "?" placeholders of a statement. The database layer
// alone turns them into statement text (quoted and escaped on the
// connection), so no caller ever splices a value into SQL.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace baselib::mysql {

class Param {
 public:
  enum class Kind { Null, Text, Int, UInt, Real };

  Param(std::nullptr_t) : kind_(Kind::Null) {}
  Param(std::string v) : kind_(Kind::Text), text_(std::move(v)) {}
  Param(std::string_view v) : kind_(Kind::Text), text_(v) {}
  Param(const char* v) : kind_(Kind::Text), text_(v ? v : "") {}
  Param(int v) : kind_(Kind::Int), int_(v) {}
  Param(long v) : kind_(Kind::Int), int_(v) {}
  Param(long long v) : kind_(Kind::Int), int_(v) {}
  Param(unsigned v) : kind_(Kind::UInt), uint_(v) {}
  Param(unsigned long v) : kind_(Kind::UInt), uint_(v) {}
  Param(unsigned long long v) : kind_(Kind::UInt), uint_(v) {}
  Param(double v) : kind_(Kind::Real), real_(v) {}
  Param(bool) = delete;  // say 0 or 1

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  int64_t asInt() const { return int_; }
  uint64_t asUInt() const { return uint_; }
  double asReal() const { return real_; }

 private:
  Kind kind_;
  std::string text_;
  int64_t int_ = 0;
  uint64_t uint_ = 0;
  double real_ = 0;
};

using Params = std::vector<Param>;

// One statement with the values of its placeholders.
struct Statement {
  std::string sql;
  Params params;
};

}  // namespace baselib::mysql
