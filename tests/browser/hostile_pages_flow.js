// node hostile_pages_flow.js <params.json>
// Pages a hostile customer or a careless setting could turn against their
// reader, in Debian's headless chromium:
//   serviceDetail: the customer opens his service list and the service's
//                  detail page, whose row holds what a product module
//                  answered (script breakouts, a backslash, a line feed);
//   siteName:      the administrator saves a site name with markup on the
//                  system settings page, then opens the front page;
//   lockout:       after a stranger's wrong passwords, the owner signs in
//                  with a solved captcha that the page offers (answer read by
//                  the test from the session store through a file handshake).
// Every dialog is recorded: a payload that runs opens one.
// params: {mode, base, dir, cookies, username, password, wrongPasswords}.
// Prints one JSON line with what happened; exits 1 on a script error.
const j = require('./journey');
const fs = require('fs');
const path = require('path');

function sleep(ms) { return new Promise((r) => setTimeout(r, ms)); }

async function captchaFromTest(context, dir) {
  const answer = path.join(dir, 'captcha.txt');
  if (fs.existsSync(answer)) fs.unlinkSync(answer);
  const c = (await context.cookies()).find((x) => x.name === 'zerdak_Sessionid');
  fs.writeFileSync(path.join(dir, 'session.txt'), c ? c.value : '');
  for (let i = 0; i < 200; i++) {
    if (fs.existsSync(answer)) return fs.readFileSync(answer, 'utf8').trim();
    await sleep(50);
  }
  throw new Error('no captcha answer from the test');
}

async function serviceDetail(page, p, out) {
  await page.goto(p.base + '/rConsole?c=myservice', { waitUntil: 'load' });
  const view = page.locator('#zd-myservice td[name="mbtn"] a').first();
  await view.waitFor({ timeout: 15000 });
  await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), view.click()]);
  await page.waitForSelector('#zd-view-list dd', { timeout: 15000 });
  out.detail = await page.$$eval('#zd-view-list dt', (dts) => dts.map((dt) => [dt.textContent, dt.nextElementSibling ? dt.nextElementSibling.textContent : '']));
  out.serviceJson = await page.$eval('#zd-view-service', (e) => { try { return JSON.parse(e.textContent); } catch (x) { return 'unreadable'; } });
  out.injected = await page.$$eval('#zd-viewservice svg, #zd-viewservice img', (es) => es.length);
  await page.screenshot({ path: path.join(p.dir, 'service-detail.png'), fullPage: true });
}

async function siteName(page, p, out) {
  await page.goto(p.base + '/rConsole?c=sysconfig', { waitUntil: 'load' });
  const form = '#zd-sysconfig form';
  await page.fill(form + ' [name=site_name]', p.siteName);
  await page.click(form + ' button[type=submit]');
  await page.waitForSelector(form + ' .zd-msg.zd-ok', { timeout: 15000 });
  out.saved = (await page.textContent(form + ' .zd-msg')).trim();
  await page.goto(p.base + '/', { waitUntil: 'load' });
  out.title = await page.title();
  out.brand = (await page.textContent('a.brand')).trim();
  out.injected = await page.$$eval('img, svg', (es) => es.filter((e) => (e.outerHTML || '').includes('alert')).length);
  await page.screenshot({ path: path.join(p.dir, 'front-site-name.png'), fullPage: true });
}

async function lockout(page, context, p, out) {
  await page.goto(p.base + '/client', { waitUntil: 'load' });
  out.captchaAtFirst = await page.isVisible('#zd-vcode');
  const submit = async () => {
    const reply = page.waitForResponse((r) => r.url().includes('c=login') && r.request().method() === 'POST');
    await page.click('#zd-login button[type=submit]');
    return (await (await reply).text()).trim();
  };
  await page.fill('#zd-username', p.username);
  await page.fill('#zd-password', p.password);
  out.ownerFirst = await submit();
  out.messageFirst = (await page.textContent('#zd-login .zd-msg')).trim();
  await page.waitForSelector('#zd-vcode', { state: 'visible', timeout: 10000 });
  out.captchaOffered = await page.isVisible('#zd-vcode');
  await page.screenshot({ path: path.join(p.dir, 'sign-in-captcha-offered.png'), fullPage: true });
  await page.waitForFunction(() => {
    const img = document.querySelector('#zd-login-graph img');
    return img && img.complete && img.naturalWidth > 0;
  }, null, { timeout: 10000 });
  await page.fill('#zd-password', p.password);
  await page.fill('#zd-vcode', await captchaFromTest(context, p.dir));
  await Promise.all([
    page.waitForURL(/\/rConsole/, { timeout: 15000 }),
    page.click('#zd-login button[type=submit]'),
  ]);
  out.afterSignIn = page.url();
}

j.journey(async ({ p, out, browser }) => {
  const { context, page } = await j.openPage(browser, out,
                                             { cookies: p.cookies || [], width: 390, height: 900, ownDialogs: true });
  page.on('dialog', async (d) => { out.dialogs.push(d.message()); await d.dismiss(); });
  if (p.mode === 'serviceDetail') await serviceDetail(page, p, out);
  if (p.mode === 'siteName') await siteName(page, p, out);
  if (p.mode === 'lockout') await lockout(page, context, p, out);
});
