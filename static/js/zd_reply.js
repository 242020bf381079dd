/* Reply conventions of the console, the client area and /process:
 *   "0" or "0|data"   success (data may be an address to open)
 *   "-1|message"      failure, the message is shown
 *   "<script>..."     a script the server wants run (sign-in redirect, alert)
 * Forms marked data-zd-form post through zd.submit and show the outcome in
 * their .zd-msg element; with data-zd-follow, a success opens the address
 * the reply carries. Messages go through the theme's word list (zd.say). */
(function (window, $) {
  'use strict';

  function parse(text) {
    text = String(text == null ? '' : text);
    var trimmed = $.trim(text);
    if (trimmed.indexOf('<script') === 0 || trimmed.indexOf('<SCRIPT') === 0) return { kind: 'script', text: text };
    if (trimmed === '0') return { kind: 'ok', data: '' };
    if (trimmed.indexOf('0|') === 0) return { kind: 'ok', data: trimmed.substring(2) };
    if (trimmed.indexOf('-1|') === 0) return { kind: 'error', message: trimmed.substring(3) };
    return { kind: 'other', text: text };
  }

  // Runs the scripts of a reply (jQuery evaluates them when appended).
  function runScript(text) { $('body').append(text); }

  // A same-site address only: a path, a query, or an address on this host
  // (a scheme may be left out: "host/path" as the sign-in redirect sends it).
  function sameSite(url) {
    if (!url) return '';
    if (url.charAt(0) === '?') return url;
    if (url.charAt(0) === '/' && url.charAt(1) !== '/' && url.charAt(1) !== '\\') return url;
    var a = document.createElement('a');
    a.href = /^[a-z][a-z0-9+.-]*:\/\//i.test(url) ? url : '//' + url.replace(/^[\/\\]+/, '');
    if (a.protocol !== 'http:' && a.protocol !== 'https:') return '';
    return a.host === window.location.host ? a.href : '';
  }

  // The page's own words come from its theme (a JSON object in
  // <script type="application/json" id="zd-labels">), so that a theme is
  // translated in its own files: ok, failed, network (with "{status}").
  function label(name) { return data('zd-labels', {})[name] || ''; }

  function show(box, text, ok) {
    if (!box || !box.length) { if (!ok && text) window.alert(text); return; }
    box.text(text).removeClass('zd-ok zd-err').addClass(ok ? 'zd-ok' : 'zd-err').show();
  }

  // The theme's word list for the replies: the server's texts stay as they
  // are on the wire and the theme shows each known one in its own language.
  // A page holds any number of lists, <script type="application/json"
  // id="zd-messages"> in a section, or class="zd-messages" (the frame's list
  // for every page of its area); a later list wins over an earlier one, so a
  // section can word a reply its own way. zd.say(text) is the one lookup
  // every page script uses for a text it shows.
  function words() {
    var all = {};
    $('script[type="application/json"]#zd-messages, script[type="application/json"].zd-messages').each(function () {
      try { $.extend(all, JSON.parse(this.textContent)); } catch (e) { /* a broken list words nothing */ }
    });
    return all;
  }

  function say(message) {
    var text = $.trim(String(message == null ? '' : message));
    var known = words();
    if (Object.prototype.hasOwnProperty.call(known, text)) return known[text];
    // A reply that carries a value ("... [1.2.3.4] ...") is worded by its
    // list entry with "{}" in the value's place.
    for (var key in known) {
      var at = key.indexOf('{}');
      if (at < 0 || !Object.prototype.hasOwnProperty.call(known, key)) continue;
      var head = key.substring(0, at), tail = key.substring(at + 2);
      if (text.length >= head.length + tail.length && text.indexOf(head) === 0 &&
          text.substring(text.length - tail.length) === tail) {
        return known[key].replace('{}', text.substring(head.length, text.length - tail.length));
      }
    }
    return text;
  }

  // Handles one reply; options: box (jQuery element for messages), ok(data), okText, next (address).
  function handle(text, options) {
    options = options || {};
    var r = parse(text);
    if (r.kind === 'script') { runScript(r.text); return r; }
    if (r.kind === 'ok') {
      show(options.box, options.okText || label('ok'), true);
      if (options.ok) options.ok(r.data);
      var next = sameSite(options.next);
      if (next) window.location.href = next;
      return r;
    }
    if (r.kind === 'error') { show(options.box, say(r.message), false); return r; }
    show(options.box, say(r.text) || label('failed'), false);
    return r;
  }

  function post(url, data, options) {
    return $.ajax({ url: url, type: 'POST', data: data, dataType: 'text' })
      .done(function (text) { handle(text, options); })
      .fail(function (xhr) { show((options || {}).box, label('network').replace('{status}', xhr.status), false); });
  }

  function submit(form) {
    var $form = $(form);
    post($form.attr('action'), $form.serialize(), {
      box: $form.find('.zd-msg'),
      okText: $form.data('zd-ok') || label('ok'),
      // data-zd-follow: the success reply's data is the address to open.
      ok: $form.is('[data-zd-follow]') ? function (to) { var next = sameSite(to); if (next) window.location.href = next; } : null,
      next: $form.find('[name="zd_next"]').val() || $form.data('zd-next')
    }).always(function () {
      // A captcha answers one attempt: draw the next one for the next try.
      $form.find('img.zd-captcha[src]').trigger('click');
      $form.find('input[name="vcode_graph"]').val('');
    });
  }

  // JSON data that the server put into <script type="application/json" id=...>.
  function data(id, fallback) {
    var el = document.getElementById(id);
    if (!el) return fallback;
    try { return JSON.parse(el.textContent); } catch (e) { return fallback; }
  }

  window.zd = { parse: parse, handle: handle, post: post, submit: submit, data: data, sameSite: sameSite, say: say };

  $(function () {
    $(document).on('submit', 'form[data-zd-form]', function (e) { e.preventDefault(); submit(this); });
    // Menus: an entry with a child list opens and closes it.
    $(document).on('click', '.zd-side li.lis > a.as', function (e) {
      var sub = $(this).siblings('ul');
      if (sub.length && sub.children('li').length) { e.preventDefault(); $(this).parent().toggleClass('open'); }
    });
    $(document).on('click', '.zd-menu-toggle', function () { $('body').toggleClass('zd-side-open'); });
    // Tab strips: <nav class="zd-tabs" data-on="x"> marks its <a data-tab="x">.
    $('.zd-tabs[data-on]').each(function () {
      var on = $(this).attr('data-on');
      $(this).find('a[data-tab]').filter(function () { return $(this).attr('data-tab') === on; }).addClass('zd-on');
    });
    // Captcha images: a click draws a new one.
    $(document).on('click', 'img.zd-captcha', function () {
      var src = $(this).attr('src').replace(/&_=\d+$/, '');
      $(this).attr('src', src + '&_=' + new Date().getTime());
    });
  });
})(window, jQuery);
