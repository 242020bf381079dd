// node journey_flow.js <params.json>
// A customer's whole journey in Debian's headless chromium, as a person
// clicks it: sign in -> the top-up page (payment methods, an amount, the
// payment address) -> the gateway's notification books the top-up (the test
// plays the gateway) -> the balance shows the money -> the order page of a
// product -> buy -> the service number is shown.
// params: {base, host, dir, username, password, pid, amount, topup, buy}; host is
// mapped to 127.0.0.1 so that the browser sends the panel's own host name.
// Prints one JSON line with what happened; exits 1 on a script error.
const j = require('./journey');
const path = require('path');

j.journey(async ({ p, out, browser }) => {
  const errors = out.errors;
  const context = await browser.newContext();
  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push('pageerror: ' + e.message));
  page.on('dialog', (d) => { out.dialog = d.message(); d.dismiss(); });
  // The top-up page opens the gateway's payment address in a new window;
  // the payer pays there (the test plays the gateway), so it is closed.
  context.on('page', (popup) => {
    out.popups = (out.popups || []).concat([popup.url()]);
    popup.close().catch(() => {});
  });
  const shot = async (name) => page.screenshot({ path: path.join(p.dir, name), fullPage: true });

  await page.goto(p.base + '/client', { waitUntil: 'load' });
  await page.fill('#zd-username', p.username);
  await page.fill('#zd-password', p.password);
  await shot('1-sign-in.png');
  await Promise.all([
    page.waitForURL(/\/rConsole/, { timeout: 15000 }),
    page.click('#zd-login button[type=submit]'),
  ]);
  out.afterSignIn = page.url();

  if (p.topup) {
    await page.goto(p.base + '/rConsole?c=finance', { waitUntil: 'load' });
    out.balanceBefore = (await page.textContent(p.topup.balance)).trim();
    await page.waitForSelector(p.topup.method, { state: 'attached', timeout: 15000 });
    out.methods = await page.$$eval(p.topup.method, (els) => els.map((e) => e.textContent.trim()));
    await page.fill(p.topup.amount, String(p.amount));
    await shot('2-top-up.png');
    await page.click(p.topup.submit);
    await page.waitForSelector(p.topup.address, { state: 'visible', timeout: 20000 });
    out.paymentAddress = await page.$eval(p.topup.address,
      (e) => e.getAttribute('href') || e.getAttribute('src') || e.textContent.trim());
    await shot('3-payment-address.png');
    // The gateway (played by the test) posts its notification once the
    // top-up is recorded; the page polls and says when it is booked.
    await page.waitForFunction((t) => {
      const e = document.querySelector(t.state);
      return e && e.textContent.indexOf(t.paid) >= 0;
    }, p.topup, { timeout: 60000, polling: 250 });
    out.topupState = (await page.textContent(p.topup.state)).trim();
    // The page reloads itself to show the new balance.
    await page.waitForEvent('load', { timeout: 15000 });
    out.balanceAfter = (await page.textContent(p.topup.balance)).trim();
    await shot('4-balance.png');
  }

  await page.goto(p.base + '/rConsole?c=order&pid=' + p.pid, { waitUntil: 'load' });
  await page.waitForSelector('#zd-order-form', { state: 'visible', timeout: 15000 });
  await page.waitForSelector('#OrderConfig *', { state: 'attached', timeout: 15000 });
  out.productName = (await page.textContent('#zd-order-name')).trim();
  out.price = (await page.textContent('#zd-order-price')).trim();
  out.balanceOnOrderPage = (await page.textContent('#zd-order-balance')).trim();
  out.orderConfig = (await page.textContent('#OrderConfig')).trim();
  out.orderConfigImages = await page.$$eval('#OrderConfig img', (els) => els.length);
  await shot('5-order.png');
  if (p.buy === false) return;
  await page.click('#zd-order-submit');
  await page.waitForSelector('#zd-order-done', { state: 'visible', timeout: 30000 });
  out.serviceId = (await page.textContent('#zd-order-sid')).trim();
  out.orderMessage = (await page.textContent('#zd-order-form .zd-msg')).trim();
  await page.waitForFunction((before) => document.querySelector('#zd-order-balance').textContent !== before,
    out.balanceOnOrderPage, { timeout: 15000 }).catch(() => {});
  out.balanceAfterOrder = (await page.textContent('#zd-order-balance')).trim();
  await shot('6-ordered.png');
});
