#pragma once
// An INI file read whole: sections and their keys in file order.
// Reading is done by libinih's C parser with a handler of ours.
#include <string>
#include <utility>
#include <vector>

namespace baselib::zd {

class IniFile {
 public:
  using Section = std::vector<std::pair<std::string, std::string>>;

  // Reads the file; returns an empty text on success, else the error text.
  std::string Load(const std::string& path);

  bool HasSection(const std::string& name) const;
  // The keys of a section in file order; nullptr when the section is absent.
  const Section* GetSection(const std::string& name) const;
  // The value of section.key, or fallback when either is absent.
  std::string Get(const std::string& section, const std::string& key,
                  const std::string& fallback = "") const;
  bool Has(const std::string& section, const std::string& key) const;

  // Used by the parser's handler.
  void Put(const std::string& section, const std::string& key, const std::string& value);

 private:
  std::vector<std::pair<std::string, Section>> sections_;
};

}  // namespace baselib::zd
