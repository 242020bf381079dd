// The one harness of the browser journeys: a flow is a node script run as
// `node flow.js <params.json>` by the C++ side (tests/support/journey.h),
// which writes the parameters and reads back the last JSON line printed.
//
//   const j = require('./journey');
//   j.journey(async ({ p, out, browser }) => {
//     const { page } = await j.openPage(browser, out);
//     await j.signInConsole(page, p, p.username, p.password, p.aps);
//     await j.shoot(page, p, 'console');
//     await j.expectNoErrorText(page, out, 'console');
//     out.title = await page.title();
//   });
//
// params always hold `base` (the panel's address, http://host:port), `dir`
// (the flow's artifact folder, made by the C++ side) and may hold `host`
// (a host name the browser resolves to 127.0.0.1, so that it sends the
// panel's own host name) and `cookies` (playwright cookies to start with).
//
// journey(body)              reads the params, starts chromium, runs body with
//                            { p, out, browser }, catches a failure into
//                            out.errors, closes the browser and prints `out`
//                            as the last line (exit code 1 when out.errors
//                            is not empty).
// openPage(browser, out, o)  a page of a new context (o.width/o.height,
//                            o.cookies, o.ownDialogs); script errors, console
//                            errors and documents served as text/plain land in
//                            out.errors; dialogs are accepted and their texts
//                            kept in out.dialogs unless o.ownDialogs.
// signInClient(page, p, user, password)
//                            the client area's sign-in page: types the name
//                            and password, clicks 登录, waits for the console
//                            path. A page with a captcha is not for this helper.
// signInConsole(page, p, user, password, aps)
//                            signInClient, then the top menu's 管理后台, the
//                            administrator password page, 进入管理后台; waits
//                            for the console (?c=admin).
// clickMenu(page, which)     clicks a left-menu entry, opening its parent
//                            first: which is the text of an entry without
//                            children, or {href, navigates}; waits for the
//                            page unless navigates is false.
// shoot(page, p, name)       keeps <dir>/<name>-desktop.png (1280 px wide)
//                            and <dir>/<name>-phone.png (390 px wide).
// settle(page)              waits until no request of the page has been in
//                            flight for a quarter of a second (at most 15 s):
//                            the lists a page draws from requests it starts
//                            at load are drawn then.
// errorText(page)            the first error text the page shows (a raw
//                            "-1|", a template error, a known reply left in
//                            English, a bare "0"), or '' when there is none.
// expectNoErrorText(page, out, where)
//                            records errorText in out.errors, led by `where`.
//
// The console's pages show replies through the theme's word list: zd.say in
// static/js/zd_reply.js reads every <script type="application/json"
// class="zd-messages"> (the frame's list) and id="zd-messages" (a section's).
const { launchChromium, readParams } = require('./launch');
const path = require('path');

const DESKTOP = { width: 1280, height: 900 };
const PHONE = { width: 390, height: 844 };

// Replies of the server that a page must never show as they are: a theme
// words them in its own language.
const ERROR_TEXTS = ['-1|', 'TP start tag not found', 'Template file not found', 'start tag not found!',
  'Unknown action', 'Module does not exist', 'Script file not found!', 'Select the applicable product type',
  'Product not found!', 'No such file or directory', 'not isAdmin', 'No administrative privileges!',
  'Invalid password', 'Operation is too fast'];

async function journey(body) {
  const p = readParams();
  const out = { errors: [], dialogs: [] };
  const browser = await launchChromium(p.host ? ['--host-resolver-rules=MAP ' + p.host + ' 127.0.0.1'] : []);
  try {
    await body({ p, out, browser });
  } catch (e) {
    out.errors.push('flow: ' + (e && e.message ? e.message : String(e)));
  } finally {
    await browser.close().catch(() => {});
  }
  console.log(JSON.stringify(out));
  process.exitCode = out.errors.length ? 1 : 0;
}

async function openPage(browser, out, o = {}) {
  const context = await browser.newContext({ viewport: { width: o.width || DESKTOP.width, height: o.height || DESKTOP.height } });
  if (o.cookies && o.cookies.length) await context.addCookies(o.cookies);
  const page = await context.newPage();
  watch(page, out, o);
  return { context, page };
}

// Requests in flight per page, for settle().
const traffic = new WeakMap();

// Records what goes wrong on a page (also used for pages a flow opens itself).
function watch(page, out, o = {}) {
  const t = { inFlight: 0, last: Date.now() };
  traffic.set(page, t);
  page.on('request', () => { t.inFlight += 1; t.last = Date.now(); });
  for (const ended of ['requestfinished', 'requestfailed']) {
    page.on(ended, () => { t.inFlight = Math.max(0, t.inFlight - 1); t.last = Date.now(); });
  }
  page.on('pageerror', (e) => out.errors.push('pageerror: ' + e.message));
  page.on('console', (m) => { if (m.type() === 'error') out.errors.push('console: ' + m.text()); });
  page.on('response', (r) => {
    if (!r.request().isNavigationRequest()) return;
    const type = r.headers()['content-type'] || '';
    if (type.startsWith('text/plain')) out.errors.push('text/plain page: ' + r.url());
  });
  if (!o.ownDialogs) {
    page.on('dialog', (d) => { out.dialogs.push(d.message()); d.accept().catch(() => {}); });
  }
}

async function signInClient(page, p, user, password) {
  await page.goto(p.base + '/client', { waitUntil: 'load' });
  await page.fill('#zd-username', user);
  await page.fill('#zd-password', password);
  await Promise.all([
    page.waitForURL(/\/rConsole/, { timeout: 15000 }),
    page.click('#zd-login button[type=submit]'),
  ]);
  await page.waitForLoadState('load');
}

// Opens the administrator password page from the client area: the top
// menu's 管理后台 leads there.
async function openAdminPasswordPage(page) {
  await Promise.all([
    page.waitForURL(/[?&]adminurl=/, { timeout: 15000 }),
    page.click('#zd-topmenu a:text-is("管理后台")'),
  ]);
  await page.waitForSelector('#zd-adminlogin:not(.zd-hidden) #zd-aps', { timeout: 15000 });
}

async function giveAdminPassword(page, aps) {
  await page.fill('#zd-aps', aps);
  await page.click('#zd-aps-submit');
}

async function signInConsole(page, p, user, password, aps) {
  await signInClient(page, p, user, password);
  await openAdminPasswordPage(page);
  await Promise.all([
    page.waitForURL(/[?&]c=admin/, { timeout: 15000 }),
    giveAdminPassword(page, aps),
  ]);
  await page.waitForLoadState('load');
}

async function clickMenu(page, which) {
  const o = typeof which === 'string' ? { text: which } : which;
  let href = o.href;
  if (!href) {
    href = await page.$$eval('#zd-leftmenu li.lis', (lis, text) => {
      const leaf = lis.find((li) => !li.querySelector('ul li') && li.querySelector('a.as').textContent.trim() === text);
      return leaf ? leaf.querySelector('a.as').getAttribute('href') : '';
    }, o.text);
    if (!href) throw new Error('no menu entry ' + o.text);
  }
  const entry = page.locator('#zd-leftmenu a.as[href="' + href + '"]').first();
  if (!(await entry.isVisible())) {
    // A child entry: its parent list opens on a click of the parent.
    await page.locator('#zd-leftmenu li.lis:has(> ul a.as[href="' + href + '"]) > a.as').first().click();
  }
  if (o.navigates === false) return entry.click();
  await Promise.all([page.waitForNavigation({ waitUntil: 'load', timeout: 20000 }), entry.click()]);
}

async function shoot(page, p, name) {
  const size = page.viewportSize() || DESKTOP;
  await page.setViewportSize(DESKTOP);
  await page.screenshot({ path: path.join(p.dir, name + '-desktop.png'), fullPage: true });
  await page.setViewportSize(PHONE);
  await page.waitForTimeout(100);
  await page.screenshot({ path: path.join(p.dir, name + '-phone.png'), fullPage: true });
  await page.setViewportSize(size);
}

// Playwright's 'networkidle' waits half a second of quiet after every page;
// a quarter, counted from the page's own requests, sees the same drawing.
async function settle(page, quietMs = 250, limitMs = 15000) {
  const t = traffic.get(page);
  if (!t) return page.waitForLoadState('networkidle').catch(() => {});
  const until = Date.now() + limitMs;
  while (Date.now() < until) {
    const quiet = Date.now() - t.last;
    if (t.inFlight === 0 && quiet >= quietMs) return;
    await page.waitForTimeout(t.inFlight === 0 ? quietMs - quiet : 50);
  }
}

async function errorText(page) {
  const shown = await page.evaluate(() => {
    const texts = [document.body ? document.body.innerText : ''];
    const main = document.querySelector('#zd-content');
    if (main) texts.push(main.innerText);
    for (const f of document.querySelectorAll('iframe')) {
      try { texts.push(f.contentDocument && f.contentDocument.body ? f.contentDocument.body.innerText : ''); } catch (e) { /* another site */ }
    }
    return texts;
  });
  for (const text of shown) {
    if (text.trim() === '0') return 'a bare "0"';
    for (const e of ERROR_TEXTS) {
      if (text.indexOf(e) >= 0) return e;
    }
  }
  return '';
}

async function expectNoErrorText(page, out, where) {
  const found = await errorText(page);
  if (found) out.errors.push(where + ': shows ' + found);
  return found;
}

module.exports = {
  journey, openPage, watch, signInClient, openAdminPasswordPage, giveAdminPassword, signInConsole, clickMenu,
  shoot, settle, errorText, expectNoErrorText, ERROR_TEXTS, DESKTOP, PHONE,
};
