#include "baselib/zd/ini_file.h"

#include <ini.h>

#include <cerrno>
#include <cstring>

namespace baselib::zd {
namespace {

int OnEntry(void* user, const char* section, const char* name, const char* value) {
  auto* file = static_cast<IniFile*>(user);
  // A bare "[section]" line reaches us with name == nullptr when
  // INI_CALL_HANDLER_ON_NEW_SECTION is on; record the section either way.
  file->Put(section ? section : "", name ? name : "", value ? value : "");
  return 1;
}

}  // namespace

std::string IniFile::Load(const std::string& path) {
  sections_.clear();
  int rc = ini_parse(path.c_str(), OnEntry, this);
  if (rc == -1) return "open " + path + ": " + std::strerror(errno ? errno : ENOENT);
  if (rc == -2) return "read " + path + ": out of memory";
  if (rc > 0) return "parse " + path + ": error on line " + std::to_string(rc);
  return "";
}

void IniFile::Put(const std::string& section, const std::string& key, const std::string& value) {
  Section* target = nullptr;
  for (auto& [name, entries] : sections_) {
    if (name == section) target = &entries;
  }
  if (!target) {
    sections_.emplace_back(section, Section{});
    target = &sections_.back().second;
  }
  if (key.empty()) return;
  for (auto& [k, v] : *target) {
    if (k == key) {  // a repeated key: the later line wins
      v = value;
      return;
    }
  }
  target->emplace_back(key, value);
}

bool IniFile::HasSection(const std::string& name) const { return GetSection(name) != nullptr; }

const IniFile::Section* IniFile::GetSection(const std::string& name) const {
  for (const auto& [n, entries] : sections_) {
    if (n == name) return &entries;
  }
  return nullptr;
}

bool IniFile::Has(const std::string& section, const std::string& key) const {
  const Section* s = GetSection(section);
  if (!s) return false;
  for (const auto& [k, v] : *s) {
    if (k == key) return true;
  }
  return false;
}

std::string IniFile::Get(const std::string& section, const std::string& key,
                         const std::string& fallback) const {
  const Section* s = GetSection(section);
  if (!s) return fallback;
  for (const auto& [k, v] : *s) {
    if (k == key) return v;
  }
  return fallback;
}

}  // namespace baselib::zd
