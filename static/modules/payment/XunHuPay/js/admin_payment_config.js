// 虎皮椒支付的设置页：这里只列出模块读取的设置项，后台主题的模块设置表单
// 负责显示已保存的值并保存。
(function (settings) {
  if (!settings) { window.alert('当前后台主题没有模块设置表单'); return; }
  settings.form({
    title: "虎皮椒支付 设置",
    fields: [
      {"name": "appid", "label": "APPID"},
      {"name": "appsecret", "label": "APPSECRET", "type": "password"},
      {"name": "paytype", "label": "订单类型编号", "hint": "一个数字，附在订单号之后；不填按 0"}
    ]
  });
})(window.zdModuleSettings);
