// node verified_flow.js <params.json>
// Real-name verification in Debian's headless chromium, as a person clicks
// it: sign in -> the verification page -> a code to the phone (the test
// reads it from the queue and hands it over in code.txt) -> submit -> the
// face certification's QR code (in progress) -> "done" before passing (not
// yet) -> "done" after passing (the test flips the gateway once asked.flag
// is written and answers with passed.flag) -> verified, also after a reload.
// params: {base, dir, username, password, realname, idcard, phone}.
// Prints one JSON line with what the page showed; exits 1 on a script error.
const j = require('./journey');
const fs = require('fs');
const path = require('path');

async function waitForFile(file, ms) {
  for (let waited = 0; waited < ms; waited += 100) {
    if (fs.existsSync(file)) return fs.readFileSync(file, 'utf8').trim();
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error('no ' + path.basename(file) + ' within ' + ms + ' ms');
}

j.journey(async ({ p, out, browser }) => {
  const context = await browser.newContext();
  const page = await context.newPage();
  page.on('pageerror', (e) => out.errors.push('pageerror: ' + e.message));
  page.on('console', (m) => { if (m.type() === 'error') out.errors.push('console: ' + m.text()); });
  page.on('dialog', (d) => { out.dialog = d.message(); d.dismiss(); });
  const shot = async (name) => page.screenshot({ path: path.join(p.dir, name), fullPage: true });
  const msg = async () => (await page.textContent('#zd-rn-msg')).trim();

  await page.goto(p.base + '/client', { waitUntil: 'load' });
  await page.fill('#zd-username', p.username);
  await page.fill('#zd-password', p.password);
  await Promise.all([page.waitForURL(/\/rConsole/, { timeout: 15000 }), page.click('#zd-login button[type=submit]')]);

  await page.goto(p.base + '/rConsole?c=verified', { waitUntil: 'load' });
  await page.waitForSelector('#zd-rn-form', { state: 'visible', timeout: 10000 });
  out.stateBefore = (await page.textContent('#zd-rn-state')).trim();
  out.methods = await page.$$eval('#zd-rn-rnid option', (els) => els.map((e) => e.textContent.trim()));
  await page.fill('#zd-rn-realname', p.realname);
  await page.fill('#zd-rn-idcardin', p.idcard);
  await page.fill('#zd-rn-phone', p.phone);
  await page.click('#zd-rn-send');
  await page.waitForFunction(() => /验证码已发送/.test(document.querySelector('#zd-rn-msg').textContent), null,
                             { timeout: 15000 });
  fs.writeFileSync(path.join(p.dir, 'sent.flag'), 'sent');
  await page.fill('#zd-rn-nvcode', await waitForFile(path.join(p.dir, 'code.txt'), 20000));
  await shot('1-form.png');

  await page.click('#zd-rn-submit');
  await page.waitForSelector('#zd-rn-qr:not(.zd-hidden)', { timeout: 30000 });
  await page.waitForFunction(() => document.querySelector('#zd-rn-qr').naturalWidth > 0, null, { timeout: 10000 });
  out.qrSrc = await page.getAttribute('#zd-rn-qr', 'src');
  out.stateInProgress = (await page.textContent('#zd-rn-state')).trim();
  await shot('2-in-progress.png');

  await page.click('#zd-rn-query');
  await page.waitForFunction(() => /尚未完成/.test(document.querySelector('#zd-rn-msg').textContent), null,
                             { timeout: 30000 });
  out.notYet = await msg();
  fs.writeFileSync(path.join(p.dir, 'asked.flag'), 'asked');
  await waitForFile(path.join(p.dir, 'passed.flag'), 20000);

  await Promise.all([page.waitForEvent('load', { timeout: 30000 }), page.click('#zd-rn-query')]);
  await page.waitForSelector('#zd-rn-record:not(.zd-hidden)', { timeout: 10000 });
  out.stateAfter = (await page.textContent('#zd-rn-state')).trim();
  out.recordName = (await page.textContent('#zd-rn-name')).trim();
  out.recordInfo = (await page.textContent('#zd-rn-info')).trim();
  out.formShown = await page.$eval('#zd-rn-form', (e) => !e.classList.contains('zd-hidden'));
  await shot('3-verified.png');
});
