// The three default themes (front site, client area, console) speak one
// language: every label a visitor reads is Chinese and stands in the theme's
// own files. A theme is translated by copying its folder, so a label written
// elsewhere, or left in English, would escape the translation.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<fs::path> ThemePages() {
  std::vector<fs::path> pages;
  for (const char* theme : {"frontend", "backend", "backend_c"}) {
    const fs::path folder = fs::path(zdtest::SourceDir()) / "templates" / theme / "default";
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
      if (e.is_regular_file() && e.path().extension() == ".html") pages.push_back(e.path());
    }
  }
  return pages;
}

// The text with every piece from `open` to the next `close` (both included)
// replaced by a blank.
std::string Without(std::string text, const std::string& open, const std::string& close) {
  for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at)) {
    size_t stop = text.find(close, at + open.size());
    text.replace(at, stop == std::string::npos ? std::string::npos : stop + close.size() - at, " ");
  }
  return text;
}

// The values of the text's `<lead>value"` pieces (lead: ` title="`, ...).
std::vector<std::string> QuotedValues(const std::string& text, const std::string& lead) {
  std::vector<std::string> values;
  for (size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at + 1)) {
    size_t from = at + lead.size();
    size_t stop = text.find('"', from);
    if (stop != std::string::npos) values.push_back(text.substr(from, stop - from));
  }
  return values;
}

// What a visitor reads: the text between tags and the attributes shown as
// text, without scripts, comments, entities and placeholders; and the values
// of define tags ($tagline="..."), which pages show.
std::vector<std::string> ReadableTexts(std::string html) {
  std::vector<std::string> texts;
  // A define tag's body is "$name=\"value\";" between two comments.
  for (size_t at = html.find("-->$"); at != std::string::npos; at = html.find("-->$", at + 1)) {
    size_t open = html.find("=\"", at);
    size_t close = open == std::string::npos ? std::string::npos : html.find("\";", open + 2);
    if (close == std::string::npos) continue;
    texts.push_back(html.substr(open + 2, close - open - 2));
    html.replace(at + 3, close + 2 - (at + 3), " ");
  }
  html = Without(Without(Without(html, "<script", "</script>"), "<style", "</style>"), "<!--", "-->");
  for (const char* attribute : {" title=\"", " alt=\"", " aria-label=\"", " placeholder=\"", " data-zd-ok=\""}) {
    for (std::string& value : QuotedValues(html, attribute)) texts.push_back(std::move(value));
  }
  texts.push_back(Without(html, "<", ">"));
  for (std::string& t : texts) t = Without(Without(t, "{$", "}"), "&", ";");
  return texts;
}

// The runs of two or more ASCII letters in the text.
std::vector<std::string> LatinWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text + " ") {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      word.push_back(c);
      continue;
    }
    if (word.size() >= 2) words.push_back(word);
    word.clear();
  }
  return words;
}

// Whether the UTF-8 text holds a character of the CJK blocks U+4E00..U+9FFF.
bool HasChinese(const std::string& text) {
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b >= 0xE4 && b <= 0xE9 && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) return true;
  }
  return false;
}

TEST(DefaultThemes, EveryReadableWordIsChinese) {
  // Names are not translated: the program's own name, and "JS" as the
  // technical word of the script plug-ins (JS插件), stay as they are.
  auto isName = [](const std::string& word) { return word == "zdbilling" || word == "JS"; };
  std::vector<fs::path> pages = ThemePages();
  ASSERT_GE(pages.size(), 15u);
  for (const fs::path& page : pages) {
    for (const std::string& text : ReadableTexts(ReadAll(page))) {
      for (const std::string& word : LatinWords(text)) {
        EXPECT_TRUE(isName(word)) << page << ": " << word << " in \"" << text << "\"";
      }
    }
  }
}

TEST(DefaultThemes, PagesDeclareChineseAndNoFixedConsolePath) {
  for (const fs::path& page : ThemePages()) {
    std::string html = ReadAll(page);
    // The console lives wherever ConsolePath puts it: pages take it from
    // {$zerdak_consolePath} or the console_path variable.
    EXPECT_EQ(html.find("/rConsole"), std::string::npos) << page;
    size_t at = html.find("<html");
    if (at == std::string::npos) continue;  // a part included by other pages
    EXPECT_EQ(html.substr(at, 19), "<html lang=\"zh-CN\">") << page;
  }
}

TEST(DefaultThemes, SharedScriptsAndStylesCarryNoLabels) {
  // The console and client themes share /static: its words would stay
  // untranslated in a copied theme, so they come from the theme's zd-labels.
  for (const char* shared : {"static/js/zd_reply.js", "static/css/zd.css"}) {
    std::string text = ReadAll(fs::path(zdtest::SourceDir()) / shared);
    ASSERT_FALSE(text.empty()) << shared;
    EXPECT_FALSE(HasChinese(text)) << shared;
  }
  for (const char* frame : {"backend/default/zerdak.html", "backend_c/default/zerdak_c.html",
                            "backend_c/default/client.html"}) {
    std::string html = ReadAll(fs::path(zdtest::SourceDir()) / "templates" / frame);
    EXPECT_NE(html.find("<script type=\"application/json\" id=\"zd-labels\">{\"ok\":"), std::string::npos) << frame;
  }
}

}  // namespace
