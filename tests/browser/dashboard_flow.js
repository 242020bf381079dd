// node dashboard_flow.js <params.json>
// The console's start page for a signed-in administrator in Debian's
// headless chromium: counters, version, the update notice with the market's
// newer versions, then "忽略此版本" (dismiss), and the page again without
// the program's notice. Pages and screenshots go to <dir>.
// params: {base, dir, cookies}.
// Prints one JSON line with what happened; exits 1 on a script error.
const j = require('./journey');
const fs = require('fs');
const path = require('path');

j.journey(async ({ p, out, browser }) => {
  const keep = async (page, name) => {
    fs.writeFileSync(path.join(p.dir, name + '.html'), await page.content());
    await page.screenshot({ path: path.join(p.dir, name + '.png'), fullPage: true });
  };
  const text = async (page, selector) => (await page.textContent(selector)).trim();
  const { page } = await j.openPage(browser, out, { cookies: p.cookies, ownDialogs: true });

  await page.goto(p.base + '/rConsole?c=admin', { waitUntil: 'load' });
  out.title = await page.title();
  out.tickets = await text(page, '#zd-nts');
  out.payouts = await text(page, '#zd-nrp');
  out.held = await text(page, '#zd-ordercount');
  out.version = await text(page, '#zd-version');
  out.sqlWarning = await page.isVisible('#zd-sql-warning');
  out.accountWarning = await page.isVisible('#zd-account-warning');
  out.updateShown = await page.isVisible('#zd-update');
  out.newest = await text(page, '#zd-update-newest');
  out.addons = await page.$$eval('#zd-addon-list li', (items) => items.map((li) => li.textContent.trim()));
  await keep(page, 'dashboard');

  await page.click('#zd-dismiss');
  await page.waitForSelector('#zd-update-msg.zd-ok', { timeout: 10000 });
  out.dismissMessage = await text(page, '#zd-update-msg');
  await keep(page, 'dashboard-dismissed');

  await page.goto(p.base + '/rConsole?c=admin', { waitUntil: 'load' });
  out.updateShownAfter = await page.isVisible('#zd-update');
  out.addonsAfter = await page.$$eval('#zd-addon-list li', (items) => items.length);
  await keep(page, 'dashboard-after');
});
