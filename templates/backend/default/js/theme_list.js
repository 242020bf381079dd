/* The theme list of the console's two theme pages (ftheme, btheme). */
// Every stored text goes in as text.
function zdThemePage(word) {
  'use strict';
  var $ = jQuery;
  var themes = zd.data('zd-theme-data', []) || [];
  if ($('#zd-theme-updates').attr('data-updates') === '1') $('#zd-theme-updates').prop('hidden', false);
  var body = $('#zd-theme-list tbody');
  $.each($.isArray(themes) ? themes : [], function (i, t) {
    var value = t.value && typeof t.value === 'object' ? t.value : {};
    var active = String(t.status) === '1';
    var row = $('<tr>').attr('data-id', t.id);
    row.append($('<td>').text(t.id), $('<td>').text(t.name || ''), $('<td>').text(value.path || ''),
               $('<td>').text(active ? '使用中' : '未启用'));
    var cell = $('<td>');
    if (!active) cell.append($('<button type="button" class="zd-btn zd-light zd-activate">').text('启用'));
    body.append(row.append(cell));
  });
  body.on('click', '.zd-activate', function () {
    var id = $(this).closest('tr').attr('data-id');
    zd.post('?c=' + word, { at: 'active', id: id }, {
      box: $('#zd-theme-msg'), okText: '主题已启用',
      ok: function () { window.location.reload(); }
    });
  });
}
