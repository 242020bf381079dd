#pragma once
// Finds the template tags of a theme file:
//   <!--zerdak_template ATTRIBUTES-->BODY<!--/zerdak_template-->
// The opening part lies on one line and ends at its first "-->"; the body
// runs to the first closing part after it. Tags are found left to right and
// never overlap; an opening part without a closing part is plain text.
// A linear scanner, so a theme file of any size cannot make it backtrack.
#include <string>
#include <string_view>
#include <vector>

namespace tpEngine {

struct Tag {
  size_t begin = 0;   // offset of "<!--zerdak_template" in the text
  size_t end = 0;     // offset just past the closing part
  std::string whole;  // opening part, body and closing part
  std::string head;   // opening part up to (not including) its "-->"
  std::string body;
};

std::vector<Tag> FindTags(std::string_view text);

// The attribute reader: the value of ` name="..."` or, when there is no such
// text, of ` name='...'`; empty when absent, empty or unterminated. Only the
// first occurrence counts and names are matched in the letter case written.
std::string smethod_3(std::string_view head, std::string_view name);

}  // namespace tpEngine
