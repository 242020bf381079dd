/* 回复文字的本主题译文：页面里 <script type="application/json" id="zd-messages">
 * 列出系统回复（英文原文）和要显示的文字。找不到整句时，按“|”或“:”之前的
 * 部分查找，后面的细节原样附上（如 "Invalid sign|7"、"Post Zerdak Error:..."）。 */
(function (window) {
  'use strict';

  function has(words, key) { return Object.prototype.hasOwnProperty.call(words, key); }

  function say(message) {
    message = String(message == null ? '' : message);
    var words = window.zd ? window.zd.data('zd-messages', {}) : {};
    if (has(words, message)) return words[message];
    var bar = message.indexOf('|');
    if (bar > 0 && has(words, message.substring(0, bar))) return words[message.substring(0, bar)];
    var colon = message.indexOf(':');
    if (colon > 0 && has(words, message.substring(0, colon))) {
      return words[message.substring(0, colon)] + message.substring(colon + 1);
    }
    return message;
  }

  window.zdWords = { say: say };
})(window);
