// node service_flow.js <params.json>
// The console's service list in Debian's headless chromium, as an
// administrator uses it: the list with hostile stored texts, the row's edit
// button filling the edit form, the times typed in, and the save.
// params: {base, dir, cookies, serviceId, times: {time, stime, etime}}.
// Prints one JSON line with what the page showed; exits 1 on a script error.
const j = require('./journey');
const path = require('path');

j.journey(async ({ p, out, browser }) => {
  const { page } = await j.openPage(browser, out, { cookies: p.cookies, ownDialogs: true, height: 1200 });
  page.on('dialog', (d) => { out.dialogs.push(d.message()); d.accept(); });

  await page.goto(p.base + '/rConsole?c=service&userid=' + p.userId, { waitUntil: 'load', timeout: 20000 });
  out.rows = await page.$$eval('#zd-service-list tbody tr', (rs) => rs.map((r) => r.id));
  out.injected = await page.$$eval('#zd-service-list img, #zd-service-list script', (es) => es.length);
  await page.screenshot({ path: path.join(p.dir, 'service-list.png'), fullPage: true });

  await page.click('#tr' + p.serviceId + ' td[name=mbtn] button:first-child');
  const form = '#zd-service-edit';
  out.filled = {};
  for (const name of ['id', 'userid', 'pid', 'ssid', 'ssname', 'ssip', 'ssips', 'name', 'price', 'label', 'status']) {
    out.filled[name] = await page.inputValue(form + ' [name=' + name + ']');
  }
  for (const [name, value] of Object.entries(p.times)) await page.fill(form + ' [name=' + name + ']', value);
  await page.click(form + ' button[type=submit]');
  await page.waitForSelector(form + ' .zd-msg.zd-ok, ' + form + ' .zd-msg.zd-err', { timeout: 15000 });
  out.saved = (await page.textContent(form + ' .zd-msg')).trim();
  out.savedOk = await page.$eval(form + ' .zd-msg', (e) => e.classList.contains('zd-ok'));
  await page.screenshot({ path: path.join(p.dir, 'service-edit.png'), fullPage: true });
});
