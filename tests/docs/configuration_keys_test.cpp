// docs/configuration.md is the one place a seller looks up a [listen] key:
// every key the programs read stands there in exactly one table row, every
// row names a key some program reads, and no other page has a table row for
// one.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Every first group of pattern in text.
std::vector<std::string> Matches(const std::string& text, const RE2& pattern) {
  std::vector<std::string> found;
  re2::StringPiece rest(text);
  std::string one;
  while (RE2::FindAndConsume(&rest, pattern, &one)) found.push_back(one);
  return found;
}

// The [listen] keys the sources read: through the INI reader with the section
// named at the call, or through the cached getters of web/ZD/app_conf.cpp,
// which name only the key.
std::set<std::string> KeysReadByCode() {
  static const RE2 withSection(R"re("listen",\s*"([A-Za-z0-9_]+)")re");
  static const RE2 cachedGetter(R"re(Cached\("[^"]*",\s*"([A-Za-z0-9_]+)")re");
  static const RE2 countGetter(R"re(PositiveNumber\("([A-Za-z0-9_]+)")re");
  std::set<std::string> keys;
  for (const char* folder : {"baselib", "web", "zdbilling", "modules", "tevra"}) {
    for (const auto& e : fs::recursive_directory_iterator(fs::path(zdtest::SourceDir()) / folder)) {
      const auto ext = e.path().extension();
      if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      const std::string text = ReadAll(e.path());
      for (const auto& k : Matches(text, withSection)) keys.insert(k);
      if (e.path().filename() == "app_conf.cpp") {
        for (const auto& k : Matches(text, cachedGetter)) keys.insert(k);
        for (const auto& k : Matches(text, countGetter)) keys.insert(k);
      }
    }
  }
  return keys;
}

// Key -> number of table rows naming it in their first cell (in backticks;
// one row may name several keys), in the page's "## [listen]" section.
std::map<std::string, int> ListenRows(const std::string& page) {
  std::map<std::string, int> rows;
  const size_t start = page.find("\n## [listen]");
  if (start == std::string::npos) return rows;
  const size_t stop = page.find("\n## ", start + 1);
  const std::string section = page.substr(start, stop == std::string::npos ? std::string::npos : stop - start);
  static const RE2 firstCell(R"(\n\|([^|\n]*)\|)");
  static const RE2 key("`([A-Za-z0-9_]+)`");
  for (const auto& cell : Matches(section, firstCell)) {
    for (const auto& k : Matches(cell, key)) ++rows[k];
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

// Other pages link to the reference instead of copying its rows, so each key
// is described in one place only.
TEST(ConfigurationDocs, NoOtherPageHasATableRowForAListenKey) {
  const std::set<std::string> read = KeysReadByCode();
  std::vector<fs::path> pages{fs::path(zdtest::SourceDir()) / "README.md"};
  for (const auto& e : fs::directory_iterator(fs::path(zdtest::SourceDir()) / "docs")) {
    if (e.path().extension() == ".md" && e.path().filename() != "configuration.md") pages.push_back(e.path());
  }
  static const RE2 key("`([A-Za-z0-9_]+)`");
  for (const auto& page : pages) {
    std::ifstream in(page);
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("|")) continue;
      for (const auto& k : Matches(line, key)) {
        EXPECT_FALSE(read.count(k)) << page.filename() << " has a table row naming [listen] " << k << ": " << line;
      }
    }
  }
}

}  // namespace
