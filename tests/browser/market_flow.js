// node market_flow.js <params.json>
// The add-on market as an administrator uses it, through the pages only:
// 应用市场 from the console's menu, a kind chosen, the market's categories
// and list shown, one add-on installed with the reply shown, the notice of
// a newer version dismissed, and the modules page of that kind afterwards.
// params: {base, dir, cookies, kind: label of the kind, addon: name in the
// list, category: a category's label, modulesTab: the kind's tab label}
// Prints one JSON line with what the pages showed.
const { launchChromium, readParams, openSignedInPage } = require('./launch');
const path = require('path');

(async () => {
  const p = readParams();
  const browser = await launchChromium();
  const out = { errors: [], dialogs: [] };
  try {
    const { page } = await openSignedInPage(browser, p.cookies, out);
    page.on('dialog', (d) => { out.dialogs.push(d.message()); d.accept(); });
    const shots = async (name) => {
      await page.screenshot({ path: path.join(p.dir, name + '-desktop.png'), fullPage: true });
      await page.setViewportSize({ width: 390, height: 844 });
      await page.screenshot({ path: path.join(p.dir, name + '-phone.png'), fullPage: true });
      await page.setViewportSize({ width: 1280, height: 900 });
    };
    const market = page.locator('#zd-market');
    const message = market.locator('[data-zd-market-msg]');

    await page.goto(p.base + '/rConsole', { waitUntil: 'load', timeout: 20000 });
    await page.locator('#zd-leftmenu a', { hasText: '应用市场' }).first().click();
    await market.waitFor({ timeout: 15000 });
    out.contentType = await page.evaluate(() => document.contentType);

    await market.locator('[data-mtype]', { hasText: p.kind }).click();
    const addon = market.locator('[data-zd-addons] tr', { hasText: p.addon });
    await addon.waitFor({ timeout: 15000 });
    out.categories = await market.locator('[data-zd-category] option').allTextContents();
    out.updateShown = await market.locator('[data-zd-update]').isVisible();
    out.updateText = (await market.locator('[data-zd-update-text]').textContent()).trim();
    await market.locator('[data-zd-category]').selectOption({ label: p.category });
    await addon.waitFor({ timeout: 15000 });
    out.listed = await market.locator('[data-zd-addons] tr').allTextContents();
    await shots('market-list');

    await addon.locator('button', { hasText: '安装' }).click();
    await market.locator('[data-zd-market-msg].zd-ok, [data-zd-market-msg].zd-err').waitFor({ timeout: 20000 });
    out.installed = (await message.textContent()).trim();
    await shots('market-installed');

    await market.locator('[data-zd-ack]').click();
    await market.locator('[data-zd-update]').waitFor({ state: 'hidden', timeout: 15000 });
    out.acknowledged = (await message.textContent()).trim();
    out.updateShownAfter = await market.locator('[data-zd-update]').isVisible();
    await shots('market-acknowledged');

    // The kind's modules page: the new record listed, no update notice.
    await page.locator('#zd-leftmenu a', { hasText: '模块管理' }).first().click();
    await page.waitForLoadState('load');
    await page.locator('a, button', { hasText: p.modulesTab }).first().click();
    const card = page.locator('.zd-modules').first();
    await card.waitFor({ timeout: 15000 });
    out.moduleRows = await card.locator('tbody tr').allTextContents();
    out.modulesUpdateShown = await card.locator('[data-zd-updates]').isVisible();
    await shots('market-modules-after');
  } catch (e) {
    out.errors.push('flow: ' + e.message);
  } finally {
    await browser.close();
  }
  console.log(JSON.stringify(out));
  process.exitCode = out.errors.length ? 1 : 0;
})();
