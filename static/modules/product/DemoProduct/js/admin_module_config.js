// DemoProduct的设置页：这里只列出模块读取的设置项，后台主题的模块设置表单
// 负责显示已保存的值并保存。
(function (settings) {
  if (!settings) { window.alert('当前后台主题没有模块设置表单'); return; }
  settings.form({
    title: "DemoProduct 设置",
    fields: [
      {"name": "agent_domain", "label": "上游面板地址", "hint": "只在转售上游面板的产品时填写，例如 https://panel.example.com；留空时由本模块自己开通"},
      {"name": "agent_userid", "label": "上游用户 ID"},
      {"name": "agent_apikey", "label": "上游 API 密钥", "type": "password"}
    ]
  });
})(window.zdModuleSettings);
