// The variable tag: the visitor's login, the site's settings, the program's
// version and the active theme's variables.
#include <ctime>
#include <mutex>

#include <nlohmann/json.hpp>

#include "baselib/common/html_escape.h"
#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_replace.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "baselib/network/remote_ip.h"
#include "web/ZD/app_conf.h"
#include "web/ZD/login_cookie.h"
#include "web/ZD/settings.h"
#include "web/tpEngine/format_text.h"
#include "web/tpEngine/render_context.h"
#include "web/tpEngine/tag_scanner.h"

namespace tpEngine {
namespace {

// Guards g_userData, which SetUserDataSource may replace while requests are being rendered.
std::mutex g_sourceMu;
UserDataSource g_userData;

struct Login {
  std::string id, name, type;
};

// Splits the login text at its dots: "7.anna.2" gives id 7, name anna and type 2. The text "0"
// counts as not signed in and leaves the three fields empty, and parts that are absent stay empty
// too.
Login ReadLogin(RenderContext& ctx) {
  Login login;
  std::string whole = ZD::GetUCS(ctx.w, ctx.r, "zduss", -1);
  if (whole == "0") return login;
  size_t a = whole.find('.');
  login.id = whole.substr(0, a);
  if (a == std::string::npos) return login;
  size_t b = whole.find('.', a + 1);
  login.name = whole.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
  // Text after a third dot is ignored. Without a third dot find returns npos, and the count is
  // still large enough for substr to take everything that remains.
  if (b != std::string::npos) login.type = whole.substr(b + 1, whole.find('.', b + 1) - b - 1);
  return login;
}

// Gives empty text for a visitor who is not signed in and while no source is registered.
std::string UserData(RenderContext& ctx, const std::string& userId) {
  if (userId.empty()) return "";
  UserDataSource source;
  {
    // The source is copied under the lock and called after its release, so a slow source does not
    // hold up other requests and may itself call SetUserDataSource.
    std::lock_guard<std::mutex> lock(g_sourceMu);
    source = g_userData;
  }
  return source ? source(ctx.w, ctx.r, userId) : "";
}

// Gives the theme path without one leading slash and with a closing one: "/templates/a" becomes
// "templates/a/". An empty setting turns into "/" and then into nothing, which selects the default
// path.
std::string TemplatePath() {
  std::string path = baselib::json::GetValue(ZD::ReadConfig("tp_path"), "frontend");
  if (!path.ends_with("/")) path += "/";
  if (path.starts_with("/")) path.erase(0, 1);
  return path.empty() ? "templates/frontend/default/" : path;
}

// The active theme's variables as definition lines ($key="value";).
std::string TemplateConfig(const std::string& format) {
  std::string themeId = baselib::json::GetValue(ZD::ReadConfig("tp_path"), "frontend_theme_id");
  // Without a numeric theme id there is no row to look up, so the database is not asked.
  if (!baselib::common::IsNum(themeId)) return "";
  std::string config = baselib::mysql::SingleValue("SELECT config FROM sysconfig WHERE id=?", {themeId});
  // The last argument turns exceptions off: text that is not JSON gives a discarded value, which
  // is no object, and the stored config is then returned as it stands.
  nlohmann::json parsed = nlohmann::json::parse(config, nullptr, false);
  if (!parsed.is_object()) return config;
  std::string lines;
  for (const auto& [key, value] : parsed.items()) {
    // One value that is not a string makes the whole stored text the result, and the lines built
    // so far are dropped.
    if (!value.is_string()) return config;
    // The standard layout turns key color with value red into $color="red"; and, with the "\r\n"
    // added below, that is the line form template_define reads.
    std::string layout = format.empty() ? "$%s=\"%s\";" : format;
    lines += FormatText(layout, {key, value.get<std::string>()}) + "\r\n";
  }
  return lines;
}

// Finds the value by exact, case-sensitive name. An unknown name gives kVariableNotFound, which
// template_variable compares against to leave that message unformatted.
std::string VariableValue(RenderContext& ctx, const std::string& name, const std::string& format) {
  if (name == "user_id" || name == "user_name" || name == "user_level" || name == "user_data") {
    // The login is read here for the four user names alone, so other variables do not touch the
    // login cookie.
    Login login = ReadLogin(ctx);
    if (name == "user_id") return login.id;
    if (name == "user_name") return login.name;
    if (name == "user_level") return login.type;
    return UserData(ctx, login.id);
  }
  if (name == "user_ip") return baselib::network::RemoteIp(ctx.r);
  if (name == "version") return kVersion;
  // Settings texts land in titles, links and headings: shown as typed,
  // whatever a save path or the settings table let through.
  if (name == "site_url") return baselib::common::StoredTextAsHtml(ZD::ReadConfig("site_url"));
  if (name == "site_name") return baselib::common::StoredTextAsHtml(ZD::ReadConfig("site_name"));
  if (name == "site_email") return baselib::common::StoredTextAsHtml(ZD::ReadConfig("site_mail"));
  if (name == "site_status") return ZD::ReadConfig("site_status");
  if (name == "access_control") return ZD::ReadConfig("access_control");
  if (name == "user_extfield_setting") return ZD::ReadConfig("user_extfield_setting");
  if (name == "news_type") {
    return baselib::mysql::SingleValue("SELECT config FROM sysconfig WHERE type=10 AND ename=? LIMIT 1",
                                       {"news_type"});
  }
  if (name == "server_time") return baselib::common::ConvertToLoaclTimeString();
  if (name == "console_path") return ZD::GetConsoleFilePath();
  // The referral cookie is the visitor's own text: sanitised like any input.
  if (name == "referral_user") return baselib::common::ConvertString(ZD::GetCookieName("referral", ctx.r));
  if (name == "template_path") return TemplatePath();
  if (name == "template_config") return TemplateConfig(format);
  return kVariableNotFound;
}

}  // namespace

// Replaces the source registered before. An empty function is allowed and makes user_data give
// empty text.
void SetUserDataSource(UserDataSource source) {
  std::lock_guard<std::mutex> lock(g_sourceMu);
  g_userData = std::move(source);
}

// Takes the value from VariableValue, applies format, and puts the result into body. Without
// {$variable_value} in body the value replaces the whole tag, and convert is not looked at.
std::string template_variable(RenderContext& ctx, const std::string& body, const std::string& name,
                              const std::string& head) {
  std::string format = smethod_3(head, "format");
  std::string value = VariableValue(ctx, name, format);
  // For template_config the format is the layout of each line and has already been used in
  // TemplateConfig; applying it again would wrap the finished lines once more.
  if (!format.empty() && value != kVariableNotFound && name != "template_config") value = FormatText(format, {value});
  if (body.find("{$variable_value}") == std::string::npos) return value;
  if (!value.empty()) {
    std::string convert = smethod_3(head, "convert");
    // The tests run one after the other, so a convert that names both is encoded first and then
    // decoded.
    if (convert.find("htmlencode") != std::string::npos) value = baselib::common::ConvertString(value);
    if (convert.find("htmldecode") != std::string::npos) value = baselib::common::UnConvertString(value);
  }
  return baselib::common::ReplaceAll(body, "{$variable_value}", value);
}

}  // namespace tpEngine
