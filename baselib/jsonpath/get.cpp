// Get: one forward scan of the text along a dotted path.
//
// At an object a component names a key (or is a "*"/"?" pattern); at an array
// it is an element number, "#" (the count), "#.rest" (rest gathered from every
// element), "#[path op value]" (the first object element passing the test) or
// "#[...]#" (all of them). A path starting with ".." treats the whole text as a
// sequence of values. The first hit in document order wins.
#include <string>

#include "baselib/json/number_format.h"
#include "baselib/jsonpath/component.h"
#include "baselib/jsonpath/jsonpath.h"
#include "baselib/jsonpath/pattern.h"
#include "baselib/jsonpath/scan.h"

namespace baselib::jsonpath {
namespace {

using detail::ArrayComponent;
using detail::NumberRule;
using detail::Piece;

// Nesting of path steps and sub-queries. Real paths are a few components
// deep; the limit keeps hostile paths and texts from exhausting the stack.
constexpr int kMaxDepth = 200;

struct Scan {
  std::string_view base;  // the queried text: Index is counted from its start
  int depth = 0;
};

bool ObjectStep(Scan& sc, std::string_view s, size_t& i, std::string_view path, Result& out);
bool ArrayStep(Scan& sc, std::string_view s, size_t& i, std::string_view path, Result& out);

bool IsContainer(const Piece& p) { return p.type == TypeJSON; }

// Applies path to the object or array opening at s[i]; on a miss i ends right
// behind it.
bool Descend(Scan& sc, std::string_view s, size_t& i, std::string_view path, Result& out) {
  if (sc.depth >= kMaxDepth) {
    i = detail::BracketEnd(s, i);
    return false;
  }
  ++sc.depth;
  bool object = s[i] == '{';
  ++i;
  bool found = object ? ObjectStep(sc, s, i, path, out) : ArrayStep(sc, s, i, path, out);
  --sc.depth;
  return found;
}

// Get on a piece of the queried text (an element), keeping offsets relative
// to the whole text.
Result SubGet(Scan& sc, std::string_view text, std::string_view path) {
  Result out;
  size_t i = text.find_first_of("{[");
  if (i == std::string_view::npos) return out;
  Descend(sc, text, i, path, out);
  return out;
}

// The key's text: a view of the raw text unless it holds escapes.
std::string_view KeyText(std::string_view raw, std::string& buf) {
  std::string_view body = detail::StringBody(raw);
  if (body.find('\\') == std::string_view::npos) return body;
  buf = detail::StringValue(raw);
  return buf;
}

bool ObjectStep(Scan& sc, std::string_view s, size_t& i, std::string_view path, Result& out) {
  detail::ObjectComponent c = detail::CutObjectComponent(path);
  std::string buf;
  while (true) {
    while (i < s.size() && s[i] != '"' && s[i] != '}') ++i;
    if (i >= s.size()) return false;
    if (s[i] == '}') {
      ++i;
      return false;
    }
    Piece key = detail::ReadValue(s, i, NumberRule::Path);
    i = key.end;
    std::string_view text = KeyText(key.raw, buf);
    bool match = c.pattern ? MatchPattern(c.key, text) : text == c.key;
    while (i < s.size() && !detail::IsValueStart(s[i])) ++i;
    if (i >= s.size()) return false;
    if (match && c.rest.empty()) {
      Piece v = detail::ReadValue(s, i, NumberRule::Path);
      i = v.end;
      out = detail::ToResult(v, sc.base);
      return true;
    }
    if (match && (s[i] == '{' || s[i] == '[')) {
      if (Descend(sc, s, i, c.rest, out)) return true;
      continue;
    }
    i = detail::ReadValue(s, i, NumberRule::Path).end;
  }
}

// Whether an element's value at the query path passes the test.
bool Satisfies(const Result& r, const detail::Query& q) {
  const std::string& op = q.op;
  std::string_view v = q.value;
  switch (r.Type) {
    case TypeString: {
      std::string_view s = r.Str;
      if (op == "=") return s == v;
      if (op == "!=") return s != v;
      if (op == "<") return s < v;
      if (op == "<=") return s <= v;
      if (op == ">") return s > v;
      if (op == ">=") return s >= v;
      if (op == "%") return MatchPattern(v, s);
      return false;
    }
    case TypeNumber: {
      double n = detail::ReadNumber(v);
      if (op == "=") return r.Num == n;
      if (op == "!=") return r.Num != n;
      if (op == "<") return r.Num < n;
      if (op == "<=") return r.Num <= n;
      if (op == ">") return r.Num > n;
      if (op == ">=") return r.Num >= n;
      return false;
    }
    case TypeTrue:
      if (op == "=") return v == "true";
      if (op == "!=") return v != "true";
      if (op == ">") return v == "false";
      return op == ">=";
    case TypeFalse:
      if (op == "=") return v == "false";
      if (op == "!=") return v != "false";
      if (op == "<") return v == "true";
      return op == "<=";
    default:
      return false;
  }
}

Result Built(Type type, std::string raw) {
  Result r;
  r.Type = type;
  r.Raw = std::move(raw);
  return r;
}

bool ArrayStep(Scan& sc, std::string_view s, size_t& i, std::string_view path, Result& out) {
  ArrayComponent c = detail::CutArrayComponent(path);
  size_t count = 0;
  std::string gathered;  // raw texts joined by ","
  bool anyGathered = false;
  bool anySatisfied = false;
  auto gather = [&](const std::string& raw) {
    if (anyGathered) gathered.push_back(',');
    gathered += raw;
    anyGathered = true;
  };
  while (true) {
    while (i < s.size() && s[i] != ']' && !detail::IsValueStart(s[i])) ++i;
    if (i >= s.size()) break;  // the end of the text closes the array
    if (s[i] == ']') {
      ++i;
      break;
    }
    Piece v = detail::ReadValue(s, i, NumberRule::Path);
    size_t n = count++;
    switch (c.kind) {
      case ArrayComponent::Element:
        if (n != c.element) break;
        if (c.rest.empty()) {
          i = v.end;
          out = detail::ToResult(v, sc.base);
          return true;
        }
        if (IsContainer(v)) {
          if (Descend(sc, s, i, c.rest, out)) return true;
          continue;
        }
        break;
      case ArrayComponent::Gather:
        if (IsContainer(v) && sc.depth < kMaxDepth) {
          ++sc.depth;
          Result r = SubGet(sc, v.raw, c.rest);
          --sc.depth;
          if (r.Exists()) gather(r.Raw);
        }
        break;
      case ArrayComponent::FirstMatch:
      case ArrayComponent::AllMatches: {
        if (v.raw[0] != '{' || sc.depth >= kMaxDepth) break;
        ++sc.depth;
        bool ok = Satisfies(SubGet(sc, v.raw, c.query.path), c.query);
        Result r;
        if (ok) r = c.rest.empty() ? detail::ToResult(v, sc.base) : SubGet(sc, v.raw, c.rest);
        --sc.depth;
        if (!ok) break;
        if (c.kind == ArrayComponent::FirstMatch) {
          i = v.end;
          out = std::move(r);
          return true;
        }
        anySatisfied = true;
        if (r.Exists()) gather(r.Raw);
        break;
      }
      default:
        break;
    }
    i = v.end;
  }
  switch (c.kind) {
    case ArrayComponent::Count:
      out = Built(TypeNumber, baselib::json::FormatPlain(static_cast<double>(count)));
      out.Num = static_cast<double>(count);
      return true;
    case ArrayComponent::Gather:
      out = Built(TypeJSON, "[" + gathered + "]");
      return true;
    case ArrayComponent::AllMatches:
      if (!anySatisfied) return false;
      out = Built(TypeJSON, "[" + gathered + "]");
      return true;
    default:
      return false;
  }
}

}  // namespace

Result Get(std::string_view json, std::string_view path) {
  Scan sc{json, 0};
  Result out;
  if (path.size() >= 2 && path[0] == '.' && path[1] == '.') {
    size_t i = 0;
    ArrayStep(sc, json, i, path.substr(2), out);
    return out;
  }
  size_t i = json.find_first_of("{[");
  if (i == std::string_view::npos) return out;
  Descend(sc, json, i, path, out);
  return out;
}

Result Result::Get(std::string_view path) const { return jsonpath::Get(Raw, path); }

}  // namespace baselib::jsonpath
