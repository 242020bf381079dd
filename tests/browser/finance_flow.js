// node finance_flow.js <params.json>
// The client's finance page in Debian's headless chromium: the balance, the
// payment methods, a top-up that brings the payment address, and a gift
// card redeemed into the balance. Screenshots of each step land in dir.
// params: {base, dir, cookies, amount, cardcode}.
// Prints one JSON line with what the page showed; exits 1 on a script error.
const j = require('./journey');
const path = require('path');

j.journey(async ({ p, out, browser }) => {
  const context = await browser.newContext();
  await context.addCookies(p.cookies);
  const page = await context.newPage();
  // The payment address opens in a window of its own: the gateway is not
  // part of this test.
  context.on('page', (other) => { if (other !== page) other.close().catch(() => {}); });
  page.on('pageerror', (e) => out.errors.push('pageerror: ' + e.message));
  page.on('console', (m) => { if (m.type() === 'error') out.errors.push('console: ' + m.text()); });

  await page.goto(p.base + '/rConsole?c=finance', { waitUntil: 'load', timeout: 20000 });
  await page.waitForSelector('#zd-topup-pmid option', { state: 'attached', timeout: 10000 });
  out.balance = (await page.textContent('#zd-balance')).trim();
  out.methods = await page.$$eval('#zd-topup-pmid option', (os) => os.map((o) => o.textContent));
  await page.screenshot({ path: path.join(p.dir, '1-finance.png'), fullPage: true });

  await page.fill('#zd-topup-amount', p.amount);
  await page.click('#zd-topup-go');
  await page.waitForSelector('#zd-topup-pay:not(.zd-hidden)', { timeout: 15000 });
  out.payLink = await page.getAttribute('#zd-topup-link', 'href');
  out.topupMessage = (await page.textContent('#zd-topup .zd-msg')).trim();
  await page.screenshot({ path: path.join(p.dir, '2-topup.png'), fullPage: true });

  await page.fill('#zd-cardcode', p.cardcode);
  await page.click('#zd-cardpay button[type=submit]');
  await page.waitForSelector('#zd-cardpay .zd-msg.zd-ok', { timeout: 10000 });
  out.cardMessage = (await page.textContent('#zd-cardpay .zd-msg')).trim();
  await page.screenshot({ path: path.join(p.dir, '3-card.png'), fullPage: true });
  await page.waitForFunction(() => document.querySelector('#zd-balance') &&
    document.readyState === 'complete', null, { timeout: 10000 });
  await page.waitForTimeout(2000);  // the page reloads with the new balance
  out.balanceAfterCard = (await page.textContent('#zd-balance')).trim();
  await page.screenshot({ path: path.join(p.dir, '4-balance.png'), fullPage: true });
});
