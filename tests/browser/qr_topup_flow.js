// node qr_topup_flow.js <params.json>
// A top-up by QR code on the client's finance page in Debian's headless
// chromium: the payer asks for a top-up and sees the code to scan; once the
// gateway has notified, the page's poll shows the credit.
// params: {base, dir, cookies, amount}. Writes notify.flag into dir when the
// code is shown and waits for the test to book the payment.
// Prints one JSON line with what the page showed; exits 1 on a script error.
const j = require('./journey');
const fs = require('fs');
const path = require('path');

j.journey(async ({ p, out, browser }) => {
  const context = await browser.newContext();
  await context.addCookies(p.cookies);
  const page = await context.newPage();
  context.on('page', (other) => { if (other !== page) { out.openedWindow = true; other.close().catch(() => {}); } });
  page.on('pageerror', (e) => out.errors.push('pageerror: ' + e.message));
  page.on('console', (m) => { if (m.type() === 'error') out.errors.push('console: ' + m.text()); });

  await page.goto(p.base + '/rConsole?c=finance', { waitUntil: 'load', timeout: 20000 });
  await page.waitForSelector('#zd-topup-pmid option', { state: 'attached', timeout: 10000 });
  await page.fill('#zd-topup-amount', p.amount);
  await page.click('#zd-topup-go');
  await page.waitForSelector('#zd-topup-qr:not(.zd-hidden)', { timeout: 15000 });
  await page.waitForFunction(() => document.querySelector('#zd-topup-qr-img').naturalWidth > 0, null, { timeout: 10000 });
  out.qrSrc = await page.getAttribute('#zd-topup-qr-img', 'src');
  out.qrWidth = await page.$eval('#zd-topup-qr-img', (img) => img.naturalWidth);
  out.linkShown = await page.$eval('#zd-topup-go-pay', (e) => !e.classList.contains('zd-hidden'));
  await page.screenshot({ path: path.join(p.dir, '1-qr.png'), fullPage: true });

  fs.writeFileSync(path.join(p.dir, 'notify.flag'), 'shown');
  await page.waitForFunction(() => /充值成功/.test(document.querySelector('#zd-topup-state').textContent), null,
                             { timeout: 20000 });
  out.state = (await page.textContent('#zd-topup-state')).trim();
  await page.screenshot({ path: path.join(p.dir, '2-paid.png'), fullPage: true });
});
