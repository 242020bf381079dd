// node referral_flow.js <params.json>
// The referral programme in Debian's headless chromium: a visitor follows a
// referrer's link (with a target that tries to leave the site) and lands on
// this site with the referral cookie; the referrer opens his page, runs the
// commission, is refused a move below the minimum and then moves commission
// to his balance. Screenshots of each step land in dir.
// params: {base, dir, cookies, referrer}.
// Prints one JSON line with what the pages showed; exits 1 on a script error.
const j = require('./journey');
const path = require('path');

j.journey(async ({ p, out, browser }) => {
  const visitor = await browser.newContext();
  const landing = await visitor.newPage();
  await landing.goto(p.base + '/client?c=referral&u=' + p.referrer + '&url=' + encodeURIComponent('//evil.test/x'),
                     { waitUntil: 'load', timeout: 20000 });
  out.landedAt = landing.url();
  out.visitorCookies = (await visitor.cookies()).filter((c) => c.name === 'referral' || c.name === 'reseller')
    .map((c) => c.name + '=' + c.value).sort();
  await landing.goto(p.base + '/client?c=reg', { waitUntil: 'load', timeout: 20000 });
  out.regReferral = await landing.getAttribute('input[name=referral]', 'value');
  await visitor.close();

  const context = await browser.newContext();
  await context.addCookies(p.cookies);
  const page = await context.newPage();
  page.on('pageerror', (e) => out.errors.push('pageerror: ' + e.message));
  page.on('console', (m) => { if (m.type() === 'error') out.errors.push('console: ' + m.text()); });
  page.on('dialog', (d) => { out.errors.push('dialog: ' + d.message()); d.dismiss().catch(() => {}); });

  await page.goto(p.base + '/rConsole?c=myreferral', { waitUntil: 'load', timeout: 20000 });
  out.link = await page.inputValue('#zd-referral-link');
  out.count = (await page.textContent('#zd-rf-count')).trim();
  out.rows = await page.$$eval('#zd-rf-list tbody tr', (rs) => rs.length);
  await page.screenshot({ path: path.join(p.dir, '1-referral.png'), fullPage: true });

  await Promise.all([
    page.waitForEvent('load', { timeout: 15000 }),
    page.click('#zd-rf-update'),
  ]);
  out.credited = (await page.textContent('#zd-rf-credited')).trim();
  out.available = (await page.textContent('#zd-rf-available')).trim();
  await page.screenshot({ path: path.join(p.dir, '2-credited.png'), fullPage: true });

  await page.fill('#zd-withdraw-m', '5');
  await page.click('#zd-withdraw button[type=submit]');
  await page.waitForSelector('#zd-withdraw .zd-msg.zd-err', { timeout: 10000 });
  out.belowMinimum = (await page.textContent('#zd-withdraw .zd-msg')).trim();

  await page.fill('#zd-withdraw-m', '60');
  await page.click('#zd-withdraw button[type=submit]');
  await page.waitForSelector('#zd-withdraw .zd-msg.zd-ok', { timeout: 10000 });
  out.moved = (await page.textContent('#zd-withdraw .zd-msg')).trim();
  await page.screenshot({ path: path.join(p.dir, '3-moved.png'), fullPage: true });
  await page.waitForTimeout(2500);  // the page reloads with the new figures
  out.withdrawn = (await page.textContent('#zd-rf-withdrawn')).trim();
  out.availableAfter = (await page.textContent('#zd-rf-available')).trim();
  await page.screenshot({ path: path.join(p.dir, '4-after.png'), fullPage: true });
});
