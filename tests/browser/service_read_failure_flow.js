// node service_read_failure_flow.js <params.json>
// The console's service list in Debian's headless chromium when the stored
// record behind a row's edit button cannot be read: the administrator clicks
// the button as usual; the page says the database's error and opens no
// editor, never "服务不存在".
// params: {base, dir, cookies, serviceId, userId}.
// Prints one JSON line with what the page showed; exits 1 on a script error.
const j = require('./journey');
const path = require('path');

j.journey(async ({ p, out, browser }) => {
  const { page } = await j.openPage(browser, out, { cookies: p.cookies, ownDialogs: true, height: 1200 });
  page.on('dialog', (d) => { out.dialogs.push(d.message()); d.accept(); });

  await page.goto(p.base + '/rConsole?c=service&userid=' + p.userId, { waitUntil: 'load', timeout: 20000 });
  out.rows = await page.$$eval('#zd-service-list tbody tr', (rs) => rs.map((r) => r.id));
  await page.click('#tr' + p.serviceId + ' td[name=mbtn] button:first-child');
  for (let i = 0; i < 100 && out.dialogs.length === 0; i++) await page.waitForTimeout(100);
  await page.waitForTimeout(300);  // anything else the click would show
  const form = '#zd-service-edit';
  out.editorId = await page.inputValue(form + ' [name=id]');
  out.message = await page.$$eval('.zd-msg', (ms) => ms.map((m) => m.textContent.trim()).filter((t) => t).join('|'));
  await page.screenshot({ path: path.join(p.dir, 'service-read-failure.png'), fullPage: true });
});
