// Payssion的设置页：这里只列出模块读取的设置项，后台主题的模块设置表单
// 负责显示已保存的值并保存。
(function (settings) {
  if (!settings) { window.alert('当前后台主题没有模块设置表单'); return; }
  settings.form({
    title: "Payssion 设置",
    fields: [
      {"name": "api_key", "label": "API Key"},
      {"name": "secret_key", "label": "Secret Key", "type": "password"},
      {"name": "pm_id", "label": "支付方式（pm_id）", "hint": "Payssion 的支付方式编号，例如 alipay_cn"},
      {"name": "currency", "label": "币种", "type": "select", "options": ["CNY", "USD"]},
      {"name": "paytype", "label": "订单类型编号", "hint": "一个数字，附在订单号之后；不填按 0"}
    ]
  });
})(window.zdModuleSettings);
