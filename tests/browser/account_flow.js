// node account_flow.js <params.json>
// Walks a signed-in customer's account pages in Debian's headless chromium:
// dashboard -> money journal -> one top-up record -> profile (a save with a
// wrong and then the right current password) -> API key switched on.
// Every page's HTML is kept as <dir>/<name>.html for the test to search, with
// a screenshot beside it.
// params: {base, dir, cookies, topUp, password}.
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

  await page.goto(p.base + '/rConsole?c=index', { waitUntil: 'load' });
  out.dashboardBalance = await text(page, '#zd-dash-balance');
  out.dashboardName = await text(page, '#zd-dash-name');
  out.typeRows = await page.$$eval('#zd-dash-types tr', (rows) => rows.map((r) => Array.from(r.cells).map((c) => c.textContent.trim())));
  await keep(page, 'dashboard');

  await page.goto(p.base + '/rConsole?c=transaction', { waitUntil: 'load' });
  out.journalCount = await text(page, '#zd-tr-count');
  out.journalRows = await page.$$eval('#zd-tr-list tbody tr', (rows) => rows.length);
  await keep(page, 'transactions');
  await page.goto(p.base + '/rConsole?c=transaction&page=2', { waitUntil: 'load' });
  await Promise.all([page.waitForURL(/show=view/, { timeout: 10000 }), page.click('#zd-tr-list a:text("' + p.topUp + '")')]);
  out.recordType = await text(page, '#zd-tv-table td[name=type]');
  out.recordMethod = await text(page, '#zd-tv-table td[name=pmname]');
  await keep(page, 'record');

  await page.goto(p.base + '/rConsole?c=userinfo', { waitUntil: 'load' });
  out.profileUser = await text(page, '#zd-ui-username');
  await page.fill('#zd-ui-name', '安娜');
  await page.fill('#zd-ui-password', 'not-my-password');
  await page.click('#zd-ui-save button[type=submit]');
  await page.waitForSelector('#zd-ui-save .zd-msg.zd-err', { timeout: 10000 });
  out.wrongPasswordMessage = await text(page, '#zd-ui-save .zd-msg');
  await page.fill('#zd-ui-password', p.password);
  await page.click('#zd-ui-save button[type=submit]');
  await page.waitForSelector('#zd-ui-save .zd-msg.zd-ok', { timeout: 10000 });
  out.saveMessage = await text(page, '#zd-ui-save .zd-msg');

  await page.click('#zd-ui-api-enable');
  await page.waitForSelector('#zd-ui-api .zd-msg.zd-ok', { timeout: 10000 });
  out.apiMessage = await text(page, '#zd-ui-api .zd-msg');
  out.apiState = await text(page, '#zd-ui-api-state');
  await keep(page, 'profile');
  await page.goto(p.base + '/rConsole?c=userinfo', { waitUntil: 'load' });
  out.apiStateAfterReload = await text(page, '#zd-ui-api-state');
  out.nameAfterReload = await page.inputValue('#zd-ui-name');
  await keep(page, 'profile-reloaded');
});
