// node menu_flow.js <params.json>
// The console's menu editor in Debian's headless chromium: one entry of the
// console menu dragged by its handle above another, the order saved with
// the page's button, then the console opened again to read its left menu.
// params: {base, dir, cookies, type, drag, before, pages}: drag the entry
// with id `drag` above the entry with id `before`; then open each console
// word of `pages` (screenshot, the rows its list or theme table shows).
// Prints one JSON line with what the pages showed; exits 1 on a script error.
const j = require('./journey');
const path = require('path');

j.journey(async ({ p, out, browser }) => {
  const { page } = await j.openPage(browser, out, { cookies: p.cookies, ownDialogs: true, height: 1600 });
  page.on('dialog', (d) => { out.dialogs.push(d.message()); d.accept(); });

  const topLevel = () => page.$$eval('#zd-menu-tree > ol.dd-list > li.dd-item', (ls) => ls.map((l) => l.getAttribute('data-id')));
  await page.goto(p.base + '/rConsole?c=menu&type=' + p.type, { waitUntil: 'load', timeout: 20000 });
  out.sortableLoaded = await page.evaluate(() => typeof window.Sortable === 'function');
  out.before = await topLevel();
  await page.screenshot({ path: path.join(p.dir, 'menu-before.png'), fullPage: true });

  const handle = (id) => page.locator('li.dd-item[data-id="' + id + '"] > .dd-handle');
  // One drag as a person makes it. On a loaded machine Sortable's swap can
  // land one slot short; a person would drag again, and so does the flow
  // (at most three times).
  const dragAbove = async () => {
    const from = await handle(p.drag).boundingBox();
    const to = await handle(p.before).boundingBox();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2 - 10, { steps: 5 });
    await page.mouse.move(to.x + to.width / 2, to.y + 4, { steps: 40 });
    await page.waitForTimeout(300);
    await page.mouse.move(to.x + to.width / 2, to.y + 2, { steps: 5 });
    await page.waitForTimeout(200);
    await page.mouse.up();
    await page.waitForTimeout(300);
  };
  const landed = (order) => order.indexOf(String(p.drag)) === order.indexOf(String(p.before)) - 1;
  for (let attempt = 0; attempt < 3; attempt++) {
    await dragAbove();
    out.dropped = await topLevel();
    out.dragAttempts = attempt + 1;
    if (landed(out.dropped)) break;
  }
  await page.screenshot({ path: path.join(p.dir, 'menu-dropped.png'), fullPage: true });

  await page.click('#zd-menu-save');
  await page.waitForSelector('#zd-menu-msg.zd-ok, #zd-menu-msg.zd-err', { timeout: 15000 });
  out.saveMessage = (await page.textContent('#zd-menu-msg')).trim();

  await page.goto(p.base + '/rConsole?c=admin', { waitUntil: 'load', timeout: 20000 });
  out.consoleMenu = await page.$$eval('#zd-leftmenu > ul > li > a', (as) => as.map((a) => a.textContent.trim()));
  await page.screenshot({ path: path.join(p.dir, 'console-after.png'), fullPage: true });

  out.pages = {};
  for (const word of p.pages || []) {
    await page.goto(p.base + '/rConsole?c=' + word, { waitUntil: 'load', timeout: 20000 });
    out.pages[word] = await page.$$eval('#zd-theme-list tbody tr, #zd-news-list tbody tr, #zd-newtype-rows tr',
                                        (rs) => rs.map((r) => r.textContent.trim()));
    await page.screenshot({ path: path.join(p.dir, word + '.png'), fullPage: true });
  }
});
