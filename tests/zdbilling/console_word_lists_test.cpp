// The console theme's word lists: every list a console page carries (the
// frame's class="zd-messages" and a section's id="zd-messages") is valid JSON.
// The frame's list words the replies every page may show; a page's section
// may word a reply for its own context (a later list wins in zd.say: "Invalid
// ID" reads 服务不存在 on the service page), but the module and market pages
// keep the frame's wording, so a module's reply reads the same wherever the
// module is configured.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/browser.h"
#include "tests/support/test_env.h"

namespace zdbilling {
namespace {

namespace fs = std::filesystem;

constexpr char kListOpen[] = "<script type=\"application/json\"";

// Each word list of a template text: the JSON between the opening tag of a
// zd-messages script and its </script>.
std::vector<std::string> WordLists(const std::string& text) {
  std::vector<std::string> lists;
  for (size_t at = text.find(kListOpen); at != std::string::npos; at = text.find(kListOpen, at + 1)) {
    const size_t tagEnd = text.find('>', at);
    if (tagEnd == std::string::npos) break;
    if (text.substr(at, tagEnd - at).find("zd-messages") == std::string::npos) continue;
    const size_t close = text.find("</script>", tagEnd);
    if (close == std::string::npos) break;
    lists.push_back(text.substr(tagEnd + 1, close - tagEnd - 1));
  }
  return lists;
}

// The pages where a module is configured or installed.
bool IsModulePage(const std::string& file) {
  return file == "admin_modules.html" || file == "admin_module_kinds.html" || file == "admin_market.html" ||
         file == "js/module_settings.js";
}

TEST(ConsoleWordListsTest, EveryReplyHasOneWordingInTheConsoleTheme) {
  const fs::path theme = zdtest::SourceDir() + "/templates/backend/default";
  std::map<std::string, std::pair<std::string, std::string>> wording;  // reply -> {words, file}
  int lists = 0;
  for (const auto& entry : fs::recursive_directory_iterator(theme)) {
    if (!entry.is_regular_file()) continue;
    const std::string ext = entry.path().extension().string();
    if (ext != ".html" && ext != ".js") continue;
    const std::string file = entry.path().lexically_relative(theme).string();
    for (const std::string& text : WordLists(zdtest::ReadWholeFile(entry.path().string()))) {
      ++lists;
      nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
      ASSERT_TRUE(list.is_object()) << file << ": " << text;
      for (const auto& [reply, words] : list.items()) {
        auto [it, fresh] = wording.emplace(reply, std::make_pair(words.get<std::string>(), file));
        const bool modulePage = IsModulePage(file) || IsModulePage(it->second.second);
        EXPECT_TRUE(fresh || it->second.first == words || !modulePage)
            << "\"" << reply << "\": \"" << it->second.first << "\" in " << it->second.second << ", \"" << words
            << "\" in " << file;
      }
    }
  }
  EXPECT_GE(lists, 2);
  // The module pages' replies are worded by the console frame's list.
  for (const char* reply : {"Module does not exist", "Select the applicable product type", "Script file not found!",
                            "Invalid sign|{}", "Can not delete modules with product existing"}) {
    EXPECT_EQ(wording.count(reply), 1u) << reply;
    if (wording.count(reply)) {
      EXPECT_EQ(wording[reply].second, "zerdak.html") << reply;
    }
  }
}

}  // namespace
}  // namespace zdbilling
