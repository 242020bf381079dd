// The console's list filters: a request's values read by Text/Number/Id,
// dates and times turned into seconds, stored text shown, the where-clause
// a list builds from filter values, the page number and the pager's address.
// The input is an url-encoded form (the first line) and free text (the rest).
// A where-clause must never carry a value itself: only its placeholders.
#include <cstdlib>
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/url_encoding.h"
#include "fuzz/fuzz_input.h"
#include "web/rAdmin/console.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest = zdfuzz::AsText(data, size);
  std::string_view form = zdfuzz::TakeLine(rest);
  baselib::http::Request r;
  (void)baselib::http::DecodeUrlEncoded(form, r.query);
  std::string text(rest);

  std::string name = rAdmin::Text(r, "name");
  (void)rAdmin::Text(r, "name", 8);
  std::string number = rAdmin::Number(r, "amount");
  std::string id = rAdmin::Id(r, "id");
  (void)rAdmin::TimeSeconds(text);
  (void)rAdmin::DaySeconds(text, 86400);
  (void)rAdmin::Shown(text);

  rAdmin::Condition where;
  where.Numeric("userid", number).Like("name", name).Equal("code", text).Numeric("id", id, "");
  where.Test("time > ?", {text});
  const std::string& sql = where.sql();
  size_t marks = 0;
  for (char ch : sql) marks += ch == '?';
  if (marks != where.params().size()) std::abort();
  for (char ch : sql) {
    // Only the form's own column names, operators and placeholders.
    if (ch == '\'' || ch == '"' || ch == ';' || ch == '\\' || ch == '%') std::abort();
  }

  (void)rAdmin::PageOf(r, static_cast<int64_t>(size) * 7);
  (void)rAdmin::PageOf(static_cast<int64_t>(std::strtoll(text.c_str(), nullptr, 10)), static_cast<int64_t>(size));
  (void)rAdmin::PagerUrl(name, {{"name", name}, {"code", text}});
  return 0;
}
