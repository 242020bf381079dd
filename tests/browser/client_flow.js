// node client_flow.js <params.json>
// Walks the client area as a person would, in Debian's headless chromium:
//   customer: register -> console -> sign out -> sign in with a wrong
//             captcha, then with the right one (read by the test from the
//             server's session store through a file handshake) -> console;
//   admin:    sign in -> second password -> console -> return from
//             signing in as a user.
// params: {mode, base, dir, username, email, password, aps, lusCookies}.
// Prints one JSON line with what happened; exits 1 on a script error.
const j = require('./journey');
const fs = require('fs');
const path = require('path');

function sleep(ms) { return new Promise((r) => setTimeout(r, ms)); }

async function sessionId(context) {
  const c = (await context.cookies()).find((x) => x.name === 'zerdak_Sessionid');
  return c ? c.value : '';
}

// Asks the test for the captcha text of the browser's session.
async function captchaFromTest(context, dir) {
  const answer = path.join(dir, 'captcha.txt');
  if (fs.existsSync(answer)) fs.unlinkSync(answer);
  fs.writeFileSync(path.join(dir, 'session.txt'), await sessionId(context));
  for (let i = 0; i < 200; i++) {
    if (fs.existsSync(answer)) return fs.readFileSync(answer, 'utf8').trim();
    await sleep(50);
  }
  throw new Error('no captcha answer from the test');
}

async function signIn(page, context, p, out) {
  await page.goto(p.base + '/client', { waitUntil: 'load' });
  await page.fill('#zd-username', p.username);
  await page.fill('#zd-password', p.password);
  if (await page.isVisible('#zd-vcode')) {
    await page.fill('#zd-vcode', 'zzzz');
    const nextImage = page.waitForResponse((r) => r.url().includes('c=imgcode'), { timeout: 10000 });
    await page.click('#zd-login button[type=submit]');
    await page.waitForSelector('#zd-login .zd-msg.zd-err', { timeout: 10000 });
    out.wrongCaptchaMessage = (await page.textContent('#zd-login .zd-msg')).trim();
    await nextImage;  // the wrong answer used the image up; the page drew the next
    out.sessionBeforeSignIn = await sessionId(context);
    await page.fill('#zd-vcode', await captchaFromTest(context, p.dir));
  }
  await Promise.all([
    page.waitForURL(/\/rConsole/, { timeout: 15000 }),
    page.click('#zd-login button[type=submit]'),
  ]);
  out.sessionAfterSignIn = await sessionId(context);
}

j.journey(async ({ p, out, browser }) => {
  const errors = out.errors;
  const context = await browser.newContext();
  const page = await context.newPage();
  page.on('pageerror', (e) => errors.push('pageerror: ' + e.message));
  const shot = async (name) => page.screenshot({ path: path.join(p.dir, name), fullPage: true });

  if (p.mode === 'customer') {
    await page.goto(p.base + '/client?c=reg', { waitUntil: 'load' });
    await page.fill('#zd-r-username', p.username);
    await page.fill('#zd-r-email', p.email);
    await page.fill('#zd-r-password', p.password);
    await page.fill('#zd-r-password1', p.password);
    await shot('register.png');
    await Promise.all([
      page.waitForURL(/\/rConsole/, { timeout: 15000 }),
      page.click('#zd-reg button[type=submit]'),
    ]);
    out.afterRegister = page.url();
    out.titleAfterRegister = await page.title();
    await shot('registered.png');
    await Promise.all([
      page.waitForURL(/\/client\?c=login/, { timeout: 15000 }),
      page.click('a.zd-signout'),
    ]);
    out.afterSignOut = page.url();
    out.cookiesAfterSignOut = (await context.cookies()).map((c) => c.name).sort();
    await signIn(page, context, p, out);
    out.afterSignIn = page.url();
    await shot('signed-in.png');
  } else {
    await signIn(page, context, p, out);
    const reply = await page.evaluate(async (aps) =>
      $.ajax({ url: '/process?c=adminlogin', type: 'POST', data: { aps: aps }, dataType: 'text' }), p.aps);
    out.secondReply = reply;
    await page.goto(p.base + '/rConsole' + reply.substring(2), { waitUntil: 'load' });
    out.adminTitle = await page.title();
    await shot('admin-console.png');
    await context.addCookies(p.lusCookies);
    await page.goto(p.base + '/process?c=adminlogin&at=lus', { waitUntil: 'load' });
    await page.waitForURL(/\/rConsole\?c=user/, { timeout: 15000 });
    out.afterReturn = page.url();
  }
});
