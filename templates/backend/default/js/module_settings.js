/* 模块设置表单。点击“配置”时向模块要它的设置页脚本；脚本用
 * zdModuleSettings.form({title, fields}) 说明模块读取哪些设置项，这里显示
 * 表单、填入已保存的值，保存时把整份设置（JSON）交给控制台。
 * fields: {name, label, type: text|password|textarea|select, options, hint} */
(function (window, $) {
  'use strict';

  var current = null; // {card, mt, at, id}

  function show(box, text) { box.text(text).removeClass('zd-ok').addClass('zd-err').show(); }

  function panel(card) {
    var box = card.find('.zd-module-settings');
    if (!box.length) box = $('<div class="zd-module-settings" role="region"></div>').insertBefore(card.find('#moduleDescription'));
    return box;
  }

  // A failure the console wrote into the description box, in the theme's words.
  function sayDescription(card) {
    card.find('#moduleDescription strong, #zerdakio p').each(function () { $(this).text(zd.say($(this).text())); });
  }

  function open(card, mt, at, id) {
    current = { card: card, mt: mt, at: at, id: id };
    panel(card).empty();
    card.find('#moduleDescription, #zerdakio').empty();
    $.get('?c=modules', { at: at, mt: mt, id: id, subaction: 'load_param' }, null, 'text')
      .done(function (text) {
        var reply = zd.parse(text);
        if (reply.kind === 'error') { show(card.find('[data-zd-list-msg]'), zd.say(reply.message)); return; }
        if (reply.kind === 'script') { zd.handle(text); return; }
        try { $.globalEval(text); } catch (e) { card.find('[data-zd-list-msg]').text(String(e)).addClass('zd-err').show(); }
        sayDescription(card);
      })
      .fail(function () { zd.handle('', { box: card.find('[data-zd-list-msg]') }); });
  }

  function fieldInput(f) {
    if (f.type === 'textarea') return $('<textarea rows="4"></textarea>');
    if (f.type === 'select') {
      var select = $('<select></select>');
      $.each(f.options || [], function (i, o) { $('<option>').val(o).text(o).appendTo(select); });
      return select;
    }
    return $('<input>').attr('type', f.type === 'password' ? 'password' : 'text').attr('autocomplete', 'off');
  }

  // Settings are read by the modules as plain texts between quotes: one
  // line each, without surrounding blanks.
  function clean(value) { return $.trim(String(value == null ? '' : value).replace(/[\r\n\t]+/g, '')); }

  function form(spec) {
    if (!current) return;
    var ctx = current, box = panel(ctx.card).empty();
    var f = $('<form class="zd-settings-form"></form>').appendTo(box);
    $('<h3></h3>').text(spec.title || '模块设置').appendTo(f);
    var inputs = {};
    $.each(spec.fields || [], function (i, field) {
      var label = $('<label class="zd-field"></label>').appendTo(f);
      $('<span class="zd-field-name"></span>').text(field.label || field.name).appendTo(label);
      inputs[field.name] = fieldInput(field).attr('name', field.name).appendTo(label);
      if (field.hint) $('<small class="zd-note"></small>').text(field.hint).appendTo(label);
    });
    var buttons = $('<p class="zd-actions"></p>').appendTo(f);
    $('<button type="submit" class="zd-btn">保存设置</button>').appendTo(buttons);
    $('<button type="button" class="zd-btn zd-light">关闭</button>').appendTo(buttons).on('click', function () { box.empty(); });
    var msg = $('<p class="zd-msg"></p>').appendTo(f);
    var stored = {};

    $.get('?c=modules', { at: 'read_module_config', mt: ctx.mt, id: ctx.id }, null, 'text').done(function (text) {
      var reply = zd.parse(text);
      if (reply.kind === 'error') { show(msg, zd.say(reply.message)); return; }
      if (reply.kind !== 'ok') { zd.handle(text, { box: msg }); return; }
      var answer = {};
      try { answer = JSON.parse(reply.data || '{}') || {}; } catch (e) { answer = {}; }
      stored = answer.config || {};
      // Stored keys and passwords never come back to the page: their field
      // stays empty and says so, and saving it empty keeps the stored value.
      var secret = {};
      $.each(answer.stored || [], function (i, name) { secret[name] = true; });
      $.each(inputs, function (name, input) {
        if (secret[name]) { input.val('').attr('placeholder', '已保存，留空则保持不变'); return; }
        if (!Object.prototype.hasOwnProperty.call(stored, name)) return;
        if (input.is('select') && !input.find('option').filter(function () { return this.value === String(stored[name]); }).length) {
          $('<option>').val(stored[name]).text(stored[name]).appendTo(input);
        }
        input.val(String(stored[name]));
      });
      f.attr('data-zd-loaded', '1');
    });

    f.on('submit', function (e) {
      e.preventDefault();
      // Members the form does not show are kept as they were stored.
      var config = $.extend({}, stored);
      $.each(inputs, function (name, input) { config[name] = clean(input.val()); });
      zd.post('?c=modules', { at: 'upload_module_config', mt: ctx.mt, moduleID: ctx.id, moduleConfig: JSON.stringify(config) },
        { box: msg, okText: '设置已保存', ok: function () { stored = config; } });
    });
  }

  window.zdModuleSettings = { open: open, form: form };
})(window, jQuery);
