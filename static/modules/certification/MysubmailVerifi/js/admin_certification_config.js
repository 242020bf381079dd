// 赛邮实名认证的设置页：这里只列出模块读取的设置项，后台主题的模块设置表单
// 负责显示已保存的值并保存。
(function (settings) {
  if (!settings) { window.alert('当前后台主题没有模块设置表单'); return; }
  settings.form({
    title: "赛邮实名认证 设置",
    fields: [
      {"name": "apiURL", "label": "接口地址", "hint": "实名认证接口的完整地址（含 https://）"},
      {"name": "appID", "label": "APPID"},
      {"name": "appKEY", "label": "APPKEY", "type": "password"}
    ]
  });
})(window.zdModuleSettings);
