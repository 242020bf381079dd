/*
 * Renders a theme file by running its text through a fixed series of tag passes. RenderPage makes
 * one RenderContext per call, and RenderWithin reads the file and has smethod_1 replace the tags
 * of one type after another through smethod_2. File tags come back into RenderWithin with the same
 * context, which is how included files share definitions and the depth count. Problems with
 * reading a file become text in the result together with the notFound flag.
 */
#include "web/tpEngine/template_parser.h"

#include <array>
#include <mutex>

#include "baselib/common/file_beneath.h"
#include "baselib/common/text_case.h"
#include "baselib/common/text_replace.h"
#include "baselib/json/json.h"
#include "web/ZD/settings.h"
#include "web/tpEngine/render_context.h"
#include "web/tpEngine/tag_scanner.h"

namespace tpEngine {
namespace {

using baselib::common::ReplaceAll;

// The last line takes whatever type is left, which is define as long as kPasses holds the five
// names below. A new pass needs its own branch above it.
std::string smethod_2(RenderContext& ctx, const Tag& tag, const std::string& type, const std::string& name,
                      const std::string& page) {
  if (type == "file") return template_File(ctx, tag.body, name, page);
  if (type == "request") return template_Requst(ctx, tag.body, name, tag.head);
  if (type == "variable") return template_variable(ctx, tag.body, name, tag.head);
  if (type == "database") return template_database(ctx, tag.body, name, tag.head);
  return template_define(ctx, tag.body);
}

}  // namespace

// A repeated name keeps its place in the list and takes the new value, so the latest definition
// wins.
void RenderContext::Define(const std::string& name, const std::string& value) {
  for (auto& [n, v] : definitions) {
    if (n == name) {
      v = value;
      return;
    }
  }
  definitions.emplace_back(name, value);
}

// The name's beginning alone decides, so a define tag's entry that starts with "pages" is dropped
// as well.
void RenderContext::RemovePagers() {
  std::erase_if(definitions, [](const auto& d) { return d.first.starts_with("pages"); });
}

void RenderContext::SubstituteDefinitions(std::string& text) const {
  if (!enableDefine || text.find("{$define_") == std::string::npos) return;
  // Runs in stored order on the text as changed so far, so a value that holds the placeholder of a
  // later definition has that one filled too.
  for (const auto& [name, value] : definitions) text = ReplaceAll(text, "{$define_" + name + "_value}", value);
}

// Works from the list of tags found at the start while text changes underneath. Tags are therefore
// located again by their full wording, as the offsets stop fitting after the first replacement of
// a different length.
bool smethod_1(RenderContext& ctx, std::string& text, const std::string& type, const std::string& page) {
  std::vector<Tag> tags = FindTags(text);
  if (tags.empty()) return false;
  for (const Tag& tag : tags) {
    if (baselib::common::ToLowerSimple(smethod_3(tag.head, "type")) != type) continue;
    std::string name = smethod_3(tag.head, "name");
    // A name is needed for define tags too, although template_define is not given it; a tag
    // without one stays in the text.
    if (name.empty()) continue;
    // An identical tag earlier in the list has already replaced this one.
    if (text.find(tag.whole) == std::string::npos) continue;
    std::string replacement = smethod_2(ctx, tag, type, name, page);
    text = ReplaceAll(text, tag.whole, replacement);
  }
  // Runs after each pass that found tags, so definitions made by an included file are filled in
  // the including page as early as its file pass.
  ctx.SubstituteDefinitions(text);
  return true;
}

RenderResult RenderWithin(RenderContext& ctx, const std::string& page) {
  RenderResult result;
  if (ctx.themeDir.empty()) {
    result.text = kTemplateNotFound;
    result.notFound = true;
    return result;
  }
  // Every file is read beneath the theme folder: a name that would leave it
  // (a file tag's "../", a link to elsewhere, a NUL from the address) finds
  // nothing there, so it renders as a missing file.
  using baselib::common::BeneathResult;
  baselib::common::BeneathText read = baselib::common::ReadFileBeneath(ctx.themeDir, page);
  if (read.result == BeneathResult::Missing) {
    // Stays set when the theme's 404 page renders well, so the caller can still tell that the page
    // asked for was missing.
    result.notFound = true;
    read = baselib::common::ReadFileBeneath(ctx.themeDir, "404.html");
    if (read.result == BeneathResult::Missing) {
      result.text = kTemplateNotFound;
      return result;
    }
  }
  if (read.result != BeneathResult::Opened) {
    result.text = "Template file not found,Error! Error " + read.error;
    result.notFound = true;
    return result;
  }
  ctx.RemovePagers();
  std::string text = std::move(read.text);
  // The order matters. Request values have to be in place before a database tag's attributes are
  // read, and pagers have to be stored before define tags switch the placeholders on. Each pass
  // scans anew, so a tag left behind by an outer tag of an earlier type is found by its own pass.
  static const std::array<std::string, 5> kPasses = {"file", "request", "variable", "database", "define"};
  for (const std::string& pass : kPasses) {
    // False means that no complete tag of whatever type is left, so the remaining passes would
    // find nothing.
    if (!smethod_1(ctx, text, pass, page)) break;
  }
  result.text = std::move(text);
  return result;
}

std::string ThemeDirectory() {
  std::string dir = baselib::json::GetValue(ZD::ReadConfig("tp_path"), "frontend");
  if (dir.starts_with("/")) {
    size_t from = dir.find_first_not_of('/');
    if (from == std::string::npos) return "";
    // Cuts the slashes off both ends: "//templates/a//" becomes "templates/a", and the closing
    // slash is added back below. A setting of slashes alone has already returned empty, which
    // RenderWithin reports as a missing template.
    dir = dir.substr(from, dir.find_last_not_of('/') - from + 1);
  }
  // An empty setting would name the file system's root: no theme at all.
  if (dir.empty()) return "";
  if (!dir.ends_with("/")) dir += "/";
  return dir;
}

RenderResult RenderPage(const std::string& page, baselib::http::ResponseWriter& w, baselib::http::Request& r) {
  // A fresh context for each call starts with no definitions and depth 0, so nothing carries over
  // from one request to the next.
  RenderContext ctx(w, r, ThemeDirectory());
  return RenderWithin(ctx, page);
}

std::string TemplateParser(const std::string& page, baselib::http::ResponseWriter& w, baselib::http::Request& r) {
  return RenderPage(page, w, r).text;
}

}  // namespace tpEngine
