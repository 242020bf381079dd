#include <functional>

#include "baselib/json/number_format.h"
#include "baselib/jsonpath/jsonpath.h"
#include "baselib/jsonpath/scan.h"

namespace baselib::jsonpath {
namespace {

using detail::NumberRule;
using detail::Piece;

// Nesting that Value() follows; deeper levels give nothing, so a hostile text
// cannot exhaust the stack.
constexpr int kMaxValueDepth = 200;

// Reads the values of an array or object raw text one after the other, up to
// the first closing bracket met between values. Nothing when the text does not
// open with the expected bracket.
void Split(std::string_view raw, char open, const std::function<void(const Piece&)>& each) {
  size_t i = detail::SkipBlanks(raw, 0);
  if (i >= raw.size() || raw[i] != open) return;
  ++i;
  while (i < raw.size()) {
    char c = raw[i];
    if (c == ']' || c == '}') return;
    if (!detail::IsValueStart(c)) {
      ++i;
      continue;
    }
    Piece p = detail::ReadValue(raw, i, NumberRule::Loose);
    each(p);
    i = p.end;
  }
}

// Elements keep their offset in the text that this result was taken from.
Result Member(const Piece& p, const Result& parent) {
  Result r = detail::ToResult(p, parent.Raw);
  r.Index += parent.Index;
  return r;
}

AnyValue ValueAt(const Result& r, int depth) {
  switch (r.Type) {
    case TypeString: return AnyValue{r.Str};
    case TypeNumber: return AnyValue{r.Num};
    case TypeTrue: return AnyValue{true};
    case TypeFalse: return AnyValue{false};
    case TypeJSON: break;
    default: return AnyValue{};
  }
  if (depth >= kMaxValueDepth) return AnyValue{};
  size_t i = detail::SkipBlanks(r.Raw, 0);
  if (i < r.Raw.size() && r.Raw[i] == '{') {
    std::map<std::string, AnyValue> m;
    for (auto& [key, member] : r.Map()) m[key] = ValueAt(member, depth + 1);
    return AnyValue{std::move(m)};
  }
  if (i < r.Raw.size() && r.Raw[i] == '[') {
    std::vector<AnyValue> list;
    for (const Result& e : r.Array()) list.push_back(ValueAt(e, depth + 1));
    return AnyValue{std::move(list)};
  }
  return AnyValue{};
}

}  // namespace

Result Parse(std::string_view json) {
  Result r;
  size_t i = detail::SkipBlanks(json, 0);
  if (i >= json.size()) return r;
  char c = json[i];
  if (c == '{' || c == '[') {
    // The whole rest: splitting and Get find the value's end themselves.
    r.Type = TypeJSON;
    r.Raw = std::string(json.substr(i));
    r.Index = static_cast<int64_t>(i);
    return r;
  }
  if (!detail::IsValueStart(c)) return r;
  return detail::ToResult(detail::ReadValue(json, i, NumberRule::Loose), json);
}

std::string Result::String() const {
  switch (Type) {
    case TypeFalse: return "false";
    case TypeTrue: return "true";
    case TypeNumber: return baselib::json::FormatPlain(Num);
    case TypeString: return Str;
    case TypeJSON: return Raw;
    default: return "";
  }
}

std::vector<Result> Result::Array() const {
  std::vector<Result> out;
  if (Type == TypeNull) return out;
  if (Type != TypeJSON) {
    out.push_back(*this);
    return out;
  }
  Split(Raw, '[', [&](const Piece& p) { out.push_back(Member(p, *this)); });
  return out;
}

std::map<std::string, Result> Result::Map() const {
  std::map<std::string, Result> out;
  if (Type != TypeJSON) return out;
  bool haveKey = false;
  std::string key;
  Split(Raw, '{', [&](const Piece& p) {
    if (!haveKey) {
      key = p.type == TypeString ? detail::StringValue(p.raw) : std::string();
      haveKey = true;
      return;
    }
    out.insert_or_assign(key, Member(p, *this));  // a later key replaces an earlier one
    haveKey = false;
  });
  return out;
}

bool Result::IsArray() const { return Type == TypeJSON && !Raw.empty() && Raw[0] == '['; }

bool Result::IsObject() const { return Type == TypeJSON && !Raw.empty() && Raw[0] == '{'; }

bool Result::Exists() const { return Type != TypeNull || !Raw.empty(); }

AnyValue Result::Value() const { return ValueAt(*this, 0); }

}  // namespace baselib::jsonpath
