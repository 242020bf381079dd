#pragma once
// HTTP header fields: names compared without regard to case, order kept.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace baselib::http {

bool EqualsIgnoreCase(std::string_view a, std::string_view b);

class Headers {
 public:
  // The first value of the name, or "".
  std::string Get(std::string_view name) const;
  // Every value of the name, in order.
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  // Replaces every value of the name by one.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& All() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

}  // namespace baselib::http
