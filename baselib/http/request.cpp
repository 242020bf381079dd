/*
 * Looks up form, query and cookie values in the maps of an already filled Request. The form
 * readers share First, which hides the difference between a missing name and one without values;
 * where both sources are read, the body takes precedence.
 */
#include "baselib/http/request.h"

namespace baselib::http {
namespace {

// The pointer refers into the map and holds just while that entry is unchanged.
const std::string* First(const Values& values, std::string_view name) {
  auto it = values.find(std::string(name));
  if (it == values.end() || it->second.empty()) return nullptr;
  return &it->second.front();
}

}  // namespace

std::string Request::FormValue(std::string_view name) const {
  // Presence decides, not content: an empty "a" in the body hides a=1 in the query.
  if (const std::string* v = First(postForm, name)) return *v;
  if (const std::string* v = First(query, name)) return *v;
  return "";
}

std::string Request::PostFormValue(std::string_view name) const {
  const std::string* v = First(postForm, name);
  return v ? *v : "";
}

std::string Request::QueryValue(std::string_view name) const {
  const std::string* v = First(query, name);
  return v ? *v : "";
}

bool Request::HasFormValue(std::string_view name) const {
  return First(postForm, name) || First(query, name);
}

std::string Request::Cookie(std::string_view name) const {
  auto it = cookies.find(std::string(name));
  return it == cookies.end() ? "" : it->second;
}

bool Request::HasCookie(std::string_view name) const { return cookies.count(std::string(name)) > 0; }

std::map<std::string, std::string> Request::FormMap() const {
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : query) {
    if (!v.empty()) out[k] = v.front();
  }
  // Running after the query loop lets body values overwrite query values of the same name.
  for (const auto& [k, v] : postForm) {
    if (!v.empty()) out[k] = v.front();
  }
  return out;
}

}  // namespace baselib::http
