// The panel is the module's own page part: it speaks the customer's
// language of the default theme and talks to the client area's module
// action. An upgrade is quoted first (the client area answers the amount it
// would take now), shown, and carried out only when the customer confirms.
#include "modules/DemoProduct/panel.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "baselib/common/html_escape.h"
#include "baselib/common/patterns.h"
#include "modules/common/json_member.h"
#include "modules/common/request_frame.h"

namespace demo {
namespace {

using modules::common::Get;
using modules::common::JsonMember;

std::string StatusName(const std::string& status) {
  if (status == "active") return "运行中";
  if (status == "ordered") return "等待开通";
  if (status == "suspended") return "已暂停";
  return status;
}

// The unit of the service's cycle, from the service row the panel is sent.
std::string UnitName(const Args& args) {
  auto rows = nlohmann::json::parse(Get(args, "serviceData"), nullptr, false);
  std::string unit;
  if (rows.is_array() && !rows.empty() && rows[0].is_object() && rows[0].contains("time_cycle") &&
      rows[0]["time_cycle"].is_string()) {
    unit = rows[0]["time_cycle"].get<std::string>();
  }
  return unit == "1" ? "天" : unit == "2" ? "小时" : "月";
}

// The script of the upgrade: ask the client area for the price, show it,
// carry the upgrade out on confirmation. The words of the replies come
// from the page's own word list (zd.handle).
constexpr const char* kUpgradeScript = R"JS(<script>
(function ($) {
  var panel = $('#demo-panel'), sid = String(panel.data('service')), msg = $('#demo-upgrade-msg'), charge = '';
  function ask(extra) {
    return $.ajax({ url: window.location.pathname + '?c=module', type: 'POST', dataType: 'text',
                    data: $.extend({ action: 'upgrade_service', serviceid: sid, show: 'text' }, extra) })
      .fail(function (x) { msg.text('请求失败（' + x.status + '）').removeClass('zd-ok').addClass('zd-err').show(); });
  }
  $('#demo-upgrade-quote').on('click', function () {
    msg.hide();
    ask({ quoteOnly: '1' }).done(function (text) {
      var r = zd.parse(text);
      if (r.kind !== 'ok') { zd.handle(text, { box: msg }); return; }
      var quote = {};
      try { quote = JSON.parse(r.data); } catch (e) { quote = {}; }
      charge = quote.charge || '';
      $('#demo-upgrade-charge').text(charge);
      $('#demo-upgrade-name').text(quote.serviceName || '');
      $('#demo-upgrade-offer').removeClass('zd-hidden');
    });
  });
  $('#demo-upgrade-confirm').on('click', function () {
    var button = $(this).prop('disabled', true);
    ask({}).done(function (text) {
      zd.handle(text, { box: msg, okText: '升级成功，已从余额扣除 ' + charge + ' 元',
                        ok: function () { $('#demo-upgrade-offer').addClass('zd-hidden'); } });
    }).always(function () { button.prop('disabled', false); });
  });
})(jQuery);
</script>)JS";

}  // namespace

std::string Panel(const Args& args, long long id, const Instance& instance) {
  using baselib::common::HtmlEscape;
  auto member = [&instance](const char* key) {
    auto it = instance.find(key);
    return it == instance.end() ? std::string() : it->second;
  };
  std::string serviceId = Get(args, "serviceID");
  if (!baselib::common::IsNumber(serviceId)) serviceId = "0";
  std::string html = "<div class=\"demo-panel\" id=\"demo-panel\" data-service=\"" + serviceId + "\">";
  html += "<h3>实例信息</h3><dl class=\"zd-detail\"><dt>实例编号</dt><dd>" + std::to_string(id) + "</dd><dt>实例名称</dt><dd>" +
          HtmlEscape(member("name")) + "</dd><dt>运行状态</dt><dd id=\"demo-status\">" +
          HtmlEscape(StatusName(member("status"))) + "</dd></dl>";
  const std::string unitPrice = JsonMember(Get(args, "productConfig"), "upgradeUnitPrice");
  // A product without an upgrade price offers no upgrade.
  if (baselib::common::IsNum(unitPrice) && std::strtod(unitPrice.c_str(), nullptr) > 0) {
    html += "<div class=\"demo-upgrade\"><h3>升级服务</h3><p>升级单价：<b>" + HtmlEscape(unitPrice) + "</b> 元/" +
            UnitName(args) + "，按服务剩余时间计费，从余额扣除。</p>"
            "<button type=\"button\" class=\"zd-btn\" id=\"demo-upgrade-quote\">查看升级价格</button>"
            "<div class=\"zd-hidden\" id=\"demo-upgrade-offer\"><p>升级后名称：<span id=\"demo-upgrade-name\"></span></p>"
            "<p>升级费用：<b id=\"demo-upgrade-charge\"></b> 元</p>"
            "<button type=\"button\" class=\"zd-btn\" id=\"demo-upgrade-confirm\">确认升级并支付</button></div>"
            "<div class=\"zd-msg\" id=\"demo-upgrade-msg\"></div></div>";
    html += kUpgradeScript;
  }
  return html + "</div>";
}

}  // namespace demo
