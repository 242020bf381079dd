/* What the console's page scripts share beyond the reply conventions of
 * zd_reply.js: reading the data endpoint, showing stored texts in editing
 * fields, time fields, confirmed actions, and the pager in the theme's words.
 * Every word shown comes from the theme (zd-pager-words, the page's own
 * labels), so a translated theme needs no change here. */
(function (window, $) {
  'use strict';

  // What the input sanitiser put in place of characters and keywords, and
  // what was typed (the server's UnConvertString does the same for lists).
  var SANITISED = [['；', ';'], ['＄', '$'], ['％', '%'], ['/﹡', '/*'], ['Ｄelete', 'delete'], ['Ｓelect', 'select'],
    ['Ｕpdate', 'update'], ['Ｉnsert', 'insert'], ['Ｆrom', 'from'], ['Ｗhere', 'where'], ['ＸＰ_', 'xp_'],
    ['Ｅxec', 'exec'], ['Ｔruncate', 'truncate'], ['Ｄrop', 'drop'], ['Ａlert', 'alert'], ['Ｃhar', 'char'],
    ['ｕpdate', 'update']];

  // Stored texts keep their HTML characters escaped and their keywords
  // defused: an editing field shows them as typed (parsed as an inert
  // document, never run), and saving them sanitises them the same way again.
  function typed(stored) {
    if (stored === undefined || stored === null) return '';
    var text = new DOMParser().parseFromString('<body>' + String(stored), 'text/html').body.textContent;
    for (var i = 0; i < SANITISED.length; i++) text = text.split(SANITISED[i][0]).join(SANITISED[i][1]);
    return text;
  }

  // A JSON member that may arrive as an object or as its text.
  function obj(v) {
    if (v && typeof v === 'object') return v;
    try { return JSON.parse(v || '{}') || {}; } catch (e) { return {}; }
  }

  // Rows of the console's data endpoint (?c=ajax&dt=...&a=true): an array,
  // empty when there are none or the reply is no list; a failed read is
  // rejected with the reply's message (after it was shown).
  function rows(query) {
    return $.ajax({ url: '?c=ajax&a=true&' + query, type: 'GET', dataType: 'text' }).then(function (text) {
      // A read that failed is said, in the theme's words, and no list is
      // given: an empty one would show as "there is none".
      var reply = zd.parse(text);
      if (reply.kind === 'error') {
        window.alert(zd.say(reply.message));
        return $.Deferred().reject(reply.message).promise();
      }
      var list = [];
      try { list = JSON.parse(text || '[]'); } catch (e) { list = []; }
      if (!Array.isArray(list)) return [];
      return list.filter(function (r) { return r && typeof r === 'object' && r.isEmpty !== 'true'; });
    }, function () { return $.Deferred().resolve([]).promise(); });
  }

  function pad(n) { return (n < 10 ? '0' : '') + n; }

  // Unix seconds as the local "YYYY-MM-DD hh:mm:ss" the forms take.
  function timeText(seconds) {
    var n = parseInt(seconds, 10);
    if (!(n > 0)) return '';
    var d = new Date(n * 1000);
    return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()) + ' ' + pad(d.getHours()) + ':' +
      pad(d.getMinutes()) + ':' + pad(d.getSeconds());
  }
  function dayText(seconds) { return timeText(seconds).substring(0, 10); }

  // A datetime-local field's value ("YYYY-MM-DDThh:mm" or with seconds) as
  // the forms take it, and back.
  function fromLocalInput(value) {
    if (!value) return '';
    var t = String(value).replace('T', ' ');
    return t.length === 16 ? t + ':00' : t.substring(0, 19);
  }
  function toLocalInput(text) { return text ? String(text).replace(' ', 'T') : ''; }

  // Asks first, then posts; a success shows okText in box and reloads the
  // page so that the list shows the change.
  function confirmPost(question, url, data, box, okText) {
    if (question && !window.confirm(question)) return;
    zd.post(url, data, { box: box, okText: okText, ok: reloadSoon });
  }
  function reloadSoon() { window.setTimeout(function () { window.location.reload(); }, 700); }

  // A list's cell written as joined values ("a_b_c"): its parts, the middle
  // one keeping any "_" of its own when the outer parts are fixed.
  function parts(text, first, last) {
    var all = String(text).split('_');
    if (all.length <= first + last) return all;
    var middle = all.slice(first, all.length - last).join('_');
    return all.slice(0, first).concat([middle], all.slice(all.length - last));
  }

  // Options of a <select> from rows: value and label taken by the functions.
  function fill(select, list, value, label) {
    var $s = $(select);
    $.each(list, function (i, r) { $('<option>').val(value(r)).text(label(r)).appendTo($s); });
    return $s;
  }

  window.zdc = { typed: typed, obj: obj, rows: rows, timeText: timeText, dayText: dayText,
    fromLocalInput: fromLocalInput, toLocalInput: toLocalInput, confirmPost: confirmPost, reloadSoon: reloadSoon,
    parts: parts, fill: fill };

  $(function () {
    // The pager's links in the theme's words.
    var words = zd.data('zd-pager-words', {});
    $('.zd-main a.first, .zd-main a.previous, .zd-main a.next, .zd-main a.last').each(function () {
      var name = this.className.split(' ')[0];
      if (words[name]) $(this).text(words[name]);
    });
  });
})(window, jQuery);
