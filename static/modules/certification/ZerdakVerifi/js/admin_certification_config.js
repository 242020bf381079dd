// 官方实名认证的设置页：这里只列出模块读取的设置项，后台主题的模块设置表单
// 负责显示已保存的值并保存。
(function (settings) {
  if (!settings) { window.alert('当前后台主题没有模块设置表单'); return; }
  settings.form({
    title: "官方实名认证 设置",
    fields: [
      {"name": "api_userid", "label": "用户 ID"},
      {"name": "api_key", "label": "API 密钥", "type": "password"}
    ]
  });
})(window.zdModuleSettings);
