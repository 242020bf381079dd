// node console_ticket_flow.js <params.json>
// The console's support desk in Debian's headless chromium, signed in as
// staff: the ticket list and one thread whose customer-written title and
// posts hold script, event handlers and quote breakouts, then a staff reply
// through the page's form with more of the same, and the page again.
// Every dialog the page opens is recorded (and dismissed): none may open.
// Pages land in <dir>/<name>.html with a screenshot beside them.
// params: {base, dir, cookies, thread}.
// Prints one JSON line with what happened; exits 1 on a script error.
const j = require('./journey');
const fs = require('fs');
const path = require('path');

j.journey(async ({ p, out, browser }) => {
  const keep = async (page, name) => {
    fs.writeFileSync(path.join(p.dir, name + '.html'), await page.content());
    await page.screenshot({ path: path.join(p.dir, name + '.png'), fullPage: true });
  };
  // What the stored texts would have done had they become markup.
  const damage = (page) => page.evaluate(() => ({
    pwned: window.zdPwned || null,
    liveMarkup: document.querySelectorAll('#zd-tv-posts script, #zd-tv-posts img, #zd-tv-posts svg, ' +
                                           '#zd-tv-posts b, #zd-tk-list tbody script, #zd-tk-list tbody img, ' +
                                           '#zd-tk-list tbody b, #zd-evil').length,
  }));
  const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
  await context.addCookies(p.cookies);
  const page = await context.newPage();
  page.on('dialog', async (d) => { out.dialogs.push(d.type() + ': ' + d.message()); await d.dismiss(); });
  page.on('pageerror', (e) => out.errors.push('pageerror: ' + e.message));
  page.on('console', (m) => {
    // The settings records are another right's data endpoint.
    if (m.type() === 'error' && !/status of 40\d/.test(m.text())) out.errors.push('console: ' + m.text());
  });

  await page.goto(p.base + '/rConsole?c=ticket', { waitUntil: 'load' });
  await page.waitForTimeout(300);
  out.listRows = await page.$$eval('#zd-tk-list tbody tr', (rows) => rows.length);
  out.listTitle = (await page.textContent('#zd-tk-list td[name=title]')).trim();
  out.listDamage = await damage(page);
  await keep(page, 'ticket-list');

  await Promise.all([page.waitForURL(/c=viewticket/, { timeout: 10000 }), page.click('#zd-tk-list td[name=title] a')]);
  await page.waitForTimeout(300);
  out.bodies = await page.$$eval('#zd-tv-posts .zd-ticket-body', (els) => els.map((e) => e.innerText));
  out.authors = await page.$$eval('#zd-tv-posts .zd-ticket-author', (els) => els.map((e) => e.innerText));
  out.threadDamage = await damage(page);
  await keep(page, 'ticket-thread');

  await page.fill('#zd-tv-reply textarea[name=content]', p.reply);
  await page.fill('#zd-tv-reply input[name=submittername]', p.staffName);
  // The page reloads itself a moment after a reply: wait for that reload
  // (late on a loaded machine) rather than race it with our own visit.
  const reloaded = page.waitForNavigation({ waitUntil: 'load', timeout: 20000 });
  await page.click('#zd-tv-reply button[type=submit]');
  await page.waitForSelector('#zd-tv-reply .zd-msg.zd-ok', { timeout: 10000 });
  await reloaded;
  await page.goto(p.base + '/rConsole?c=viewticket&id=' + p.thread, { waitUntil: 'load' });
  await page.waitForTimeout(300);
  out.bodiesAfter = await page.$$eval('#zd-tv-posts .zd-ticket-body', (els) => els.map((e) => e.innerText));
  out.authorsAfter = await page.$$eval('#zd-tv-posts .zd-ticket-author', (els) => els.map((e) => e.innerText));
  out.afterDamage = await damage(page);
  await keep(page, 'ticket-replied');
});
