#pragma once
// What one rendering carries through its passes and included files: the
// definitions and pager entries it made. Kept per rendering so that
// visitors rendering at the same time never see each other's pagers or
// definitions.
#include <string>
#include <utility>
#include <vector>

#include "baselib/http/request.h"
#include "baselib/http/response.h"
#include "web/tpEngine/template_parser.h"

namespace tpEngine {

struct RenderContext {
  RenderContext(baselib::http::ResponseWriter& writer, baselib::http::Request& request, std::string dir)
      : w(writer), r(request), themeDir(std::move(dir)) {}

  baselib::http::ResponseWriter& w;
  baselib::http::Request& r;
  std::string themeDir;
  // Definition names with their values, in the order first stored.
  std::vector<std::pair<std::string, std::string>> definitions;
  // Set once a define tag stored a definition: only then are the
  // "{$define_..._value}" placeholders filled.
  bool enableDefine = false;
  int depth = 0;

  void Define(const std::string& name, const std::string& value);
  // Drops the pager entries ("pages" + page name): each file's rendering
  // starts without them and its database tags make them again.
  void RemovePagers();
  // Fills every definition placeholder of text.
  void SubstituteDefinitions(std::string& text) const;
};

// Renders page inside an ongoing rendering (the page itself or an include).
RenderResult RenderWithin(RenderContext& ctx, const std::string& page);

// One pass: replaces every tag of `type` in text. False when the text holds
// no tag at all (rendering then ends).
bool smethod_1(RenderContext& ctx, std::string& text, const std::string& type, const std::string& page);

// The tag handlers: each gives the text that replaces the whole tag.
std::string template_File(RenderContext& ctx, const std::string& body, const std::string& name,
                          const std::string& page);
std::string template_Requst(RenderContext& ctx, const std::string& body, const std::string& name,
                            const std::string& head);
std::string template_variable(RenderContext& ctx, const std::string& body, const std::string& name,
                              const std::string& head);
std::string template_database(RenderContext& ctx, const std::string& body, const std::string& name,
                              const std::string& head);
std::string template_define(RenderContext& ctx, const std::string& body);

}  // namespace tpEngine
