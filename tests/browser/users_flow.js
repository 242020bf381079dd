// node users_flow.js <params.json>
// The console's user pages in Debian's headless chromium, as an
// administrator uses them: sign in as a customer from the user list, look
// at the client area, come back through its button, then change the
// customer's balance and edit a user group through the pages' own forms
// (every confirmation accepted). Screenshots of each step land in dir.
// params: {base, dir, cookies, userId, balance}.
// Prints one JSON line with what the pages showed; exits 1 on a script error.
const j = require('./journey');
const path = require('path');

j.journey(async ({ p, out, browser }) => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  // Host-only cookies, as the server's own Set-Cookie makes them, so that
  // the cookies it sets later replace these.
  await context.addCookies(p.cookies.map((c) => ({ name: c.name, value: c.value, url: p.base })));
  const page = await context.newPage();
  page.on('pageerror', (e) => out.errors.push('pageerror: ' + e.message));
  page.on('console', (m) => { if (m.type() === 'error') out.errors.push('console: ' + m.text()); });
  page.on('dialog', (d) => { out.dialogs.push(d.message()); d.accept(); });
  const row = '#zd-user-list tr#tr' + p.userId;

  await page.goto(p.base + '/rConsole?c=user', { waitUntil: 'load', timeout: 20000 });
  out.listTitle = await page.title();
  out.rows = await page.$$eval('#zd-user-list tbody tr', (rs) => rs.map((r) => r.id));
  await page.screenshot({ path: path.join(p.dir, 'user-list.png'), fullPage: true });

  // There: the client area of the customer, with the way back offered.
  await Promise.all([
    page.waitForURL((u) => !u.search.includes('c=user'), { timeout: 20000 }),
    page.click(row + ' button.zd-login2'),
  ]);
  await page.waitForSelector('#zd-lus-back', { state: 'visible', timeout: 20000 });
  out.clientTitle = await page.title();
  await page.screenshot({ path: path.join(p.dir, 'user-impersonated.png'), fullPage: true });

  // And back: the console's user list again.
  await Promise.all([
    page.waitForURL((u) => u.search.includes('c=user'), { timeout: 20000 }),
    page.click('#zd-lus-back'),
  ]);
  await page.waitForSelector('#zd-user-list', { timeout: 20000 });
  out.backTitle = await page.title();
  out.backUrl = page.url();
  out.cookies = (await context.cookies()).map((c) => c.name).sort();
  await page.screenshot({ path: path.join(p.dir, 'user-back.png'), fullPage: true });

  // The balance form of the row.
  await page.click(row + ' button.zd-balance');
  await page.fill('#zd-user-balance [name=balance]', p.balance);
  await page.fill('#zd-user-balance [name=remark]', '补偿');
  await page.click('#zd-user-balance button[type=submit]');
  await page.waitForSelector('#zd-user-balance .zd-msg.zd-ok', { timeout: 15000 });
  out.balanceMessage = (await page.textContent('#zd-user-balance .zd-msg')).trim();
  await page.screenshot({ path: path.join(p.dir, 'user-balance.png'), fullPage: true });

  // A customer group: its editor loads the group and saves a switch.
  await page.goto(p.base + '/rConsole?c=usertype', { waitUntil: 'load', timeout: 20000 });
  await page.click('#zd-usertype-list tr#tr0 button.zd-edit');
  await page.waitForSelector('#zd-usertype-edit:not(.zd-hidden)', { timeout: 15000 });
  out.groupName = await page.inputValue('#zd-usertype-edit [name=name]');
  await page.check('#zd-usertype-edit [name=config_tk_checkcode]');
  await page.click('#zd-usertype-edit button[type=submit]');
  await page.waitForSelector('#zd-usertype-edit .zd-msg.zd-ok', { timeout: 15000 });
  await page.screenshot({ path: path.join(p.dir, 'usertype-edit.png'), fullPage: true });
});
