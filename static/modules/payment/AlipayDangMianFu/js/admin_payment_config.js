// 支付宝当面付的设置页：这里只列出模块读取的设置项，后台主题的模块设置表单
// 负责显示已保存的值并保存。
(function (settings) {
  if (!settings) { window.alert('当前后台主题没有模块设置表单'); return; }
  settings.form({
    title: "支付宝当面付 设置",
    fields: [
      {"name": "appid", "label": "应用 APPID"},
      {"name": "private_key", "label": "应用私钥（RSA2，PKCS#8）", "type": "textarea", "hint": "粘贴 Base64 私钥，可带或不带 BEGIN/END 行"},
      {"name": "public_key", "label": "支付宝公钥", "type": "textarea", "hint": "粘贴开放平台上的支付宝公钥"}
    ]
  });
})(window.zdModuleSettings);
