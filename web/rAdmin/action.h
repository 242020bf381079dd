#pragma once
// The one entry into the administration console's pages: the console shell
// hands it every administration word. It answers a caller without an
// administrator session with the way to the console's sign-in, and an
// administrator whose group lacks the word's right with a refusal, before
// any page of the word runs.
#include <string>
#include <string_view>

#include "baselib/http/request.h"
#include "baselib/http/response.h"
#include "web/rAdmin/console.h"

namespace rAdmin {

// The page body of word c ("" for a word outside the console's table or a
// word whose page writes its own reply), or "-1|not isAdmin", or
// "-1|No administrative privileges!"; the refusals write their script first.
std::string Action(const std::string& c, baselib::http::ResponseWriter& w, baselib::http::Request& r);

// One row of the console's table: the word, its form (nullptr while the
// word has no page yet: it then shows an empty page) and the rights key
// CheckAdmin tests ("modules" is narrowed by the request's mt).
struct ConsoleWord {
  std::string_view word;
  FormFn form;
  std::string_view right;
};

// The word's row; nullptr for a word outside the table.
const ConsoleWord* FindConsoleWord(std::string_view c);

// True for the 28 words of the console's table.
bool IsConsoleWord(const std::string& c);

}  // namespace rAdmin
