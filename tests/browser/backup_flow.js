// node backup_flow.js <params.json>
// The console's backup page and the structure update in Debian's headless
// chromium, as an administrator uses them: a backup now, the automatic
// backup settings saved, a restore and a deletion from the list (every
// confirmation accepted), then the structure update's button.
// params: {base, dir, cookies, keepDays}.
// Prints one JSON line with what the pages showed; exits 1 on a script error.
const j = require('./journey');
const path = require('path');

j.journey(async ({ p, out, browser }) => {
  const { page } = await j.openPage(browser, out, { cookies: p.cookies, ownDialogs: true });
  page.on('dialog', (d) => { out.dialogs.push(d.message()); d.accept(); });
  const rows = '#zd-backup-list tbody tr';
  const names = () => page.$$eval(rows + ' td[name=name]', (cs) => cs.map((c) => c.textContent));

  await page.goto(p.base + '/rConsole?c=backup', { waitUntil: 'load', timeout: 20000 });
  out.before = await names();
  await Promise.all([page.waitForNavigation({ timeout: 30000 }), page.click('#zd-backup-add')]);
  await page.waitForSelector(rows, { timeout: 15000 });
  out.afterAdd = await names();
  out.sizes = await page.$$eval(rows + ' td[name=size]', (cs) => cs.map((c) => c.textContent));
  await page.screenshot({ path: path.join(p.dir, 'backup.png'), fullPage: true });

  await page.selectOption('#zd-backup-enabled', '1');
  await page.fill('#zd-backup-autoclear', String(p.keepDays));
  await page.click('#zd-backup-setting button[type=submit]');
  await page.waitForSelector('#zd-backup-setting .zd-msg.zd-ok', { timeout: 15000 });

  await page.click(rows + ':first-child td[name=mbtn] button:nth-of-type(1)');
  await page.waitForSelector('#zd-backup-msg.zd-ok', { timeout: 30000 });
  out.restoreMessage = (await page.textContent('#zd-backup-msg')).trim();
  await page.click(rows + ':first-child td[name=mbtn] button:nth-of-type(2)');
  await page.waitForFunction((sel) => document.querySelectorAll(sel).length === 0, rows, { timeout: 15000 });
  out.afterDelete = await names();

  await page.goto(p.base + '/rConsole?c=vupdate', { waitUntil: 'load', timeout: 20000 });
  await page.click('#zd-vupdate button[type=submit]');
  await page.waitForSelector('#zd-vupdate .zd-msg.zd-ok', { timeout: 30000 });
  out.updateShown = true;
});
