// node system_log_flow.js <params.json>
// The console's clean-up, operation log, deletion log and payment log pages
// in Debian's headless chromium, as an administrator uses them: a clean-up
// of old rows, and one row deleted from each list with its button (every
// confirmation accepted). Screenshots of each step land in dir.
// params: {base, dir, cookies, days, items}.
// Prints one JSON line with what the pages showed; exits 1 on a script error.
const j = require('./journey');
const path = require('path');

j.journey(async ({ p, out, browser }) => {
  const { page } = await j.openPage(browser, out, { cookies: p.cookies, ownDialogs: true });
  page.on('dialog', (d) => { out.dialogs.push(d.message()); d.accept(); });

  await page.goto(p.base + '/rConsole?c=clear', { waitUntil: 'load', timeout: 20000 });
  await page.fill('#zd-clear-days', String(p.days));
  for (const item of p.items) await page.check('#zd-clear input[name=dt][value=' + item + ']');
  await page.click('#zd-clear button[type=submit]');
  await page.waitForSelector('#zd-clear .zd-msg.zd-ok', { timeout: 15000 });
  out.clearMessage = (await page.textContent('#zd-clear .zd-msg')).trim();
  await page.screenshot({ path: path.join(p.dir, 'clear.png'), fullPage: true });

  for (const list of [{ name: 'log', rows: '#zd-log-list tbody tr', msg: '#zd-log-msg' },
                      { name: 'dellog', rows: '#zd-dellog-list tbody tr', msg: '#zd-dellog-msg' },
                      { name: 'paylog', rows: '#zd-paylog-list tbody tr', msg: '#zd-paylog-msg' }]) {
    await page.goto(p.base + '/rConsole?c=' + list.name, { waitUntil: 'load', timeout: 20000 });
    const before = await page.$$eval(list.rows, (rs) => rs.map((r) => r.id));
    await page.screenshot({ path: path.join(p.dir, list.name + '.png'), fullPage: true });
    const shown = { before };
    if (before.length) {
      await page.click(list.rows + ':first-child td[name=mbtn] button');
      await page.waitForSelector(list.msg + '.zd-ok', { timeout: 15000 });
      shown.after = await page.$$eval(list.rows, (rs) => rs.map((r) => r.id));
      shown.message = (await page.textContent(list.msg)).trim();
    }
    out[list.name] = shown;
  }
});
