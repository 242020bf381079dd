#include "baselib/jsonpath/component.h"

#include <cstdint>

#include "baselib/jsonpath/scan.h"

namespace baselib::jsonpath::detail {
namespace {

bool EndsQueryPath(char c) {
  return static_cast<unsigned char>(c) <= ' ' || c == '!' || c == '%' || c == '<' || c == '=' || c == '>' ||
         c == ']';
}

// Reads the query behind "#[" (path starts with it); returns the position
// right after its closing "]", or the path's end when it is never closed.
size_t ReadQuery(std::string_view path, Query& q) {
  size_t n = path.size();
  size_t i = SkipBlanks(path, 2);
  size_t start = i;
  while (i < n && !EndsQueryPath(path[i])) ++i;
  q.path = path.substr(start, i - start);
  i = SkipBlanks(path, i);
  if (i >= n) return n;  // no operator: nothing satisfies it
  char c = path[i];
  if (c == ']') {
    q.op = "]";  // a query without operator: nothing satisfies it
    return i + 1;
  }
  if ((c == '!' || c == '<' || c == '>') && i + 1 < n && path[i + 1] == '=') {
    q.op = path.substr(i, 2);
    i += 2;
  } else if (c == '=' && i + 1 < n && path[i + 1] == '=') {
    q.op = "=";
    i += 2;
  } else {
    q.op = std::string(1, c);
    ++i;
  }
  i = SkipBlanks(path, i);
  start = i;
  bool closed = false;
  while (i < n) {
    if (path[i] == '"') {
      i = StringEnd(path, i);
      continue;
    }
    if (path[i] == ']') {
      closed = true;
      break;
    }
    ++i;
  }
  std::string_view v = path.substr(start, i - start);
  while (!v.empty() && static_cast<unsigned char>(v.back()) <= ' ') v.remove_suffix(1);
  // Quotes around the value go; what is between them stays as written.
  if (v.size() > 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  q.value = v;
  return closed ? i + 1 : n;
}

bool ParseElementNumber(std::string_view s, size_t& out) {
  if (s.empty()) return false;
  size_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    size_t d = static_cast<size_t>(c - '0');
    if (v > (SIZE_MAX - d) / 10) return false;  // no array has that many elements
    v = v * 10 + d;
  }
  out = v;
  return true;
}

}  // namespace

ObjectComponent CutObjectComponent(std::string_view path) {
  ObjectComponent c;
  size_t i = 0;
  for (; i < path.size(); ++i) {
    char ch = path[i];
    if (ch == '\\') {
      if (i + 1 < path.size()) c.key.push_back(path[++i]);
      continue;
    }
    if (ch == '.') break;
    if (ch == '*' || ch == '?') c.pattern = true;
    c.key.push_back(ch);
  }
  if (i < path.size()) c.rest = path.substr(i + 1);
  return c;
}

ArrayComponent CutArrayComponent(std::string_view path) {
  ArrayComponent c;
  if (path.size() >= 2 && path[0] == '#' && path[1] == '[') {
    size_t after = ReadQuery(path, c.query);
    c.kind = ArrayComponent::FirstMatch;
    if (after < path.size() && path[after] == '#') {
      c.kind = ArrayComponent::AllMatches;
      ++after;
    }
    if (after < path.size()) {
      if (path[after] == '.') {
        c.rest = path.substr(after + 1);
      } else {
        c.kind = ArrayComponent::None;  // something else stands behind the query
      }
    }
    return c;
  }
  size_t dot = path.find('.');
  std::string_view part = path.substr(0, dot);
  if (dot != std::string_view::npos) c.rest = path.substr(dot + 1);
  if (part == "#") {
    c.kind = c.rest.empty() ? ArrayComponent::Count : ArrayComponent::Gather;
  } else if (ParseElementNumber(part, c.element)) {
    c.kind = ArrayComponent::Element;
  }
  return c;
}

}  // namespace baselib::jsonpath::detail
