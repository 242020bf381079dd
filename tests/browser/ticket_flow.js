// node ticket_flow.js <params.json>
// A customer's support thread in Debian's headless chromium: the ticket
// list -> the thread (customer and staff posts whose every field holds
// script, event handlers, javascript: links and quote breakouts) -> a reply
// through the form with more of the same -> the close button.
// Every dialog the page opens is recorded (and dismissed): none may open.
// Pages land in <dir>/<name>.html with a screenshot beside them.
// params: {base, dir, cookies, hostile}.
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
    pwned: window.zdPwned || window.zdpwned || null,
    liveMarkup: document.querySelectorAll('#zd-tk-thread script, #zd-tk-thread img, #zd-tk-thread svg, ' +
                                           '#zd-tk-thread a, #zd-tk-list tbody script, #zd-tk-list tbody img, ' +
                                           '#zd-tk-list tbody svg, #zd-evil, #zd-tk-title *').length,
    title: document.title,
  }));
  const { page } = await j.openPage(browser, out, { cookies: p.cookies, ownDialogs: true });
  page.on('dialog', async (d) => { out.dialogs.push(d.type() + ': ' + d.message()); await d.dismiss(); });

  await page.goto(p.base + '/rConsole?c=myticket', { waitUntil: 'load' });
  await page.waitForTimeout(300);
  out.listRows = await page.$$eval('#zd-tk-list tbody tr', (rows) => rows.length);
  out.listTitle = (await page.textContent('#zd-tk-list td[name=title] a')).trim();
  out.listStaff = (await page.textContent('#zd-tk-list td[name=staff]')).trim();
  out.listDamage = await damage(page);
  await keep(page, 'list');

  await Promise.all([page.waitForURL(/c=myviewticket/, { timeout: 10000 }), page.click('#zd-tk-list td[name=title] a')]);
  await page.waitForTimeout(300);
  out.threadTitle = (await page.textContent('#zd-tk-title')).trim();
  out.bodies = await page.$$eval('#zd-tk-thread .zd-ticket-body', (els) => els.map((e) => e.innerText));
  out.authors = await page.$$eval('#zd-tk-thread .zd-ticket-author', (els) => els.map((e) => e.innerText));
  out.staffPosts = await page.$$eval('#zd-tk-thread .zd-ticket-post.zd-staff', (els) => els.length);
  out.note = (await page.textContent('#zd-tk-note')).trim();
  out.threadDamage = await damage(page);
  await keep(page, 'thread');

  await page.fill('#zd-tk-content', p.hostile + '\nsecond line');
  await Promise.all([page.waitForNavigation({ timeout: 10000 }), page.click('#zd-tk-send')]);
  await page.waitForTimeout(300);
  out.bodiesAfterReply = await page.$$eval('#zd-tk-thread .zd-ticket-body', (els) => els.map((e) => e.innerText));
  out.replyDamage = await damage(page);
  await keep(page, 'thread-replied');

  await Promise.all([page.waitForNavigation({ timeout: 10000 }), page.click('#zd-tk-close')]);
  await page.waitForTimeout(300);
  out.statusAfterClose = (await page.textContent('#zd-tk-status')).trim();
  out.closeDamage = await damage(page);
  await keep(page, 'thread-closed');
});
