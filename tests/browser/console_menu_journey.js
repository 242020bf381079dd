// node console_menu_journey.js <params.json>
// Every entry of the console's left menu, opened by clicking it as a person
// does after signing in with both passwords: each must render an HTML page
// with no error text, no script error and no dialog; 清除缓存 shows its
// result in place. The pages with tabs (reports, module kinds) have each
// tab clicked too.
// params: {base, dir, username, password, aps, skip: [words not opened]}.
// Prints {errors, dialogs, entries: [{word, label, url, heading}], cacheMessage,
// tabs: {report: [..], modules: [..]}}; screenshots menu-<word>-{desktop,phone}.png.
const j = require('./journey');

j.journey(async ({ p, out, browser }) => {
  const { page } = await j.openPage(browser, out);
  await j.signInConsole(page, p, p.username, p.password, p.aps);

  const entries = await page.$$eval('#zd-leftmenu a.as', (as) => as
    .map((a) => ({ href: a.getAttribute('href') || '', label: a.textContent.trim() }))
    .filter((e) => e.href.indexOf('?c=') === 0));
  out.entries = [];
  for (const e of entries) {
    const word = e.href.substring(3).split('&')[0];
    if ((p.skip || []).includes(word)) continue;
    const before = out.dialogs.length;
    if (word === 'ctc') {
      await j.clickMenu(page, { href: e.href, navigates: false });
      await page.waitForSelector('#zd-frame-msg.zd-ok, #zd-frame-msg.zd-err', { timeout: 15000 });
      out.cacheMessage = (await page.textContent('#zd-frame-msg')).trim();
    } else {
      await j.clickMenu(page, { href: e.href });
      // Pages that draw their lists after loading have a moment to do it.
      await j.settle(page);
    }
    const heading = await page.$eval('#zd-content h2', (h) => h.textContent.trim()).catch(() => '');
    out.entries.push({ word, label: e.label, url: page.url(), heading });
    await j.expectNoErrorText(page, out, word);
    if (out.dialogs.length > before) out.errors.push(word + ': dialog ' + out.dialogs.slice(before).join(' | '));
    await j.shoot(page, p, 'menu-' + word);
  }

  // The tabs of the pages that have them, clicked in turn.
  out.tabs = {};
  for (const [word, label] of [['report', '统计报表'], ['modules', '模块管理']]) {
    await j.clickMenu(page, label);
    await j.settle(page);
    out.tabs[word] = [];
    const tabs = await page.$$eval('#zd-content .zd-tabs a', (as) => as.map((a) => a.textContent.trim()));
    for (const tab of tabs) {
      await Promise.all([
        page.waitForNavigation({ waitUntil: 'load', timeout: 20000 }),
        page.click('#zd-content .zd-tabs a:text-is("' + tab + '")'),
      ]);
      await j.settle(page);
      const on = await page.$eval('#zd-content .zd-tabs a.zd-on', (a) => a.textContent.trim()).catch(() => '');
      out.tabs[word].push({ tab, on, url: page.url() });
      await j.expectNoErrorText(page, out, word + ' ' + tab);
    }
  }
  await j.clickMenu(page, '统计报表');
  await j.settle(page);
  // The finance chart has bars on load, without a click on 刷新统计.
  out.financeChartDrawn = await page.evaluate(() => {
    const c = document.getElementById('zd-rf-chart');
    return !!(c && window.Chart && window.Chart.getChart && window.Chart.getChart(c));
  });
});
