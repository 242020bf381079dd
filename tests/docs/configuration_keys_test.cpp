// docs/configuration.md is the one place a seller looks up a [listen] key:
// every key the programs read stands there in exactly one table row, every
// row names a key some program reads, and no other page repeats the table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void CollectMatches(const std::string& text, const std::regex& pattern, std::set<std::string>& into) {
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) into.insert((*it)[1]);
}

// The [listen] keys the sources read: through the INI reader with the section
// named at the call, or through the cached getters of web/ZD/app_conf.cpp,
// which name only the key.
std::set<std::string> KeysReadByCode() {
  static const std::regex withSection(R"re("listen",\s*"([A-Za-z0-9_]+)")re");
  static const std::regex cachedGetter(R"re(Cached\("[^"]*",\s*"([A-Za-z0-9_]+)")re");
  static const std::regex countGetter(R"re(PositiveNumber\("([A-Za-z0-9_]+)")re");
  std::set<std::string> keys;
  for (const char* folder : {"baselib", "web", "zdbilling", "modules", "tevra"}) {
    for (const auto& e : fs::recursive_directory_iterator(fs::path(zdtest::SourceDir()) / folder)) {
      const auto ext = e.path().extension();
      if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      const std::string text = ReadAll(e.path());
      CollectMatches(text, withSection, keys);
      if (e.path().filename() == "app_conf.cpp") {
        CollectMatches(text, cachedGetter, keys);
        CollectMatches(text, countGetter, keys);
      }
    }
  }
  return keys;
}

// Key -> number of table rows naming it (a row's first cell holds the key in
// backticks; one row may name several keys) in the text's "## [listen]"
// section.
std::map<std::string, int> ListenRows(const std::string& page) {
  std::map<std::string, int> rows;
  const size_t start = page.find("\n## [listen]");
  if (start == std::string::npos) return rows;
  const size_t stop = page.find("\n## ", start + 1);
  const std::string section = page.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
  static const std::regex row(R"(\n\|([^|\n]*)\|)");
  static const std::regex key("`([A-Za-z0-9_]+)`");
  for (std::sregex_iterator it(section.begin(), section.end(), row), end; it != end; ++it) {
    const std::string cell = (*it)[1];
    for (std::sregex_iterator k(cell.begin(), cell.end(), key); k != end; ++k) ++rows[(*k)[1]];
  }
  return rows;
}

TEST(ConfigurationDocs, EveryListenKeyTheCodeReadsHasExactlyOneRow) {
  const std::set<std::string> read = KeysReadByCode();
  ASSERT_GT(read.size(), 10u) << "the key scan found too little: has the reading code moved?";
  const auto rows = ListenRows(ReadAll(fs::path(zdtest::SourceDir()) / "docs" / "configuration.md"));
  for (const auto& k : read) {
    auto it = rows.find(k);
    EXPECT_TRUE(it != rows.end() && it->second == 1)
        << "[listen] " << k << " is read by the code but has " << (it == rows.end() ? 0 : it->second)
        << " rows in docs/configuration.md";
  }
  for (const auto& [k, n] : rows) {
    EXPECT_TRUE(read.count(k)) << "docs/configuration.md documents [listen] " << k << ", which no program reads";
  }
}

// Other pages link to the reference instead of copying its rows: no table
// row of the README or another page names a [listen] key, so a key is
// described in one place only.
TEST(ConfigurationDocs, NoOtherPageHasATableRowForAListenKey) {
  const std::set<std::string> read = KeysReadByCode();
  std::vector<fs::path> pages{fs::path(zdtest::SourceDir()) / "README.md"};
  for (const auto& e : fs::directory_iterator(fs::path(zdtest::SourceDir()) / "docs")) {
    if (e.path().extension() == ".md" && e.path().filename() != "configuration.md") pages.push_back(e.path());
  }
  static const std::regex key("`([A-Za-z0-9_]+)`");
  for (const auto& page : pages) {
    std::ifstream in(page);
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("|")) continue;
      for (std::sregex_iterator it(line.begin(), line.end(), key), end; it != end; ++it) {
        EXPECT_FALSE(read.count((*it)[1])) << page.filename() << " has a table row naming [listen] " << (*it)[1]
                                           << ": " << line;
      }
    }
  }
}

}  // namespace
