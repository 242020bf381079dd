// node market_journey.js <params.json>
// The add-on market as an administrator uses it, through the pages only:
// signed in with both passwords, 应用市场 from the console's menu, a kind
// chosen, the market's categories and list shown, one add-on installed with
// the reply shown, the notice of a newer version dismissed, then 模块管理
// and the kind's tab.
// params: {base, dir, username, password, aps, kind: label of the kind,
//          addon: name in the list, category: a category's label, mt: the kind's modules tab}
// Prints {errors, dialogs, contentType, categories, updateShown, updateText,
//         listed, installed, acknowledged, updateShownAfter, moduleRows, modulesUpdateShown}.
const j = require('./journey');

j.journey(async ({ p, out, browser }) => {
  const { page } = await j.openPage(browser, out);
  await j.signInConsole(page, p, p.username, p.password, p.aps);
  const market = page.locator('#zd-market');
  const message = market.locator('[data-zd-market-msg]');

  await j.clickMenu(page, '应用市场');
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
  await j.shoot(page, p, 'market-list');

  await addon.locator('button', { hasText: '安装' }).click();
  await market.locator('[data-zd-market-msg].zd-ok, [data-zd-market-msg].zd-err').waitFor({ timeout: 20000 });
  out.installed = (await message.textContent()).trim();
  await j.shoot(page, p, 'market-installed');

  await market.locator('[data-zd-ack]').click();
  await market.locator('[data-zd-update]').waitFor({ state: 'hidden', timeout: 15000 });
  out.acknowledged = (await message.textContent()).trim();
  out.updateShownAfter = await market.locator('[data-zd-update]').isVisible();
  await j.expectNoErrorText(page, out, 'market');
  await j.shoot(page, p, 'market-acknowledged');

  // The kind's modules page: the new record listed, no update notice.
  await j.clickMenu(page, '模块管理');
  const card = page.locator('#zd-modules-' + p.mt);
  if (!(await card.count())) {
    await Promise.all([page.waitForNavigation({ waitUntil: 'load', timeout: 20000 }),
                       page.locator('.zd-tabs a[data-tab="' + p.mt + '"]').first().click()]);
  }
  await card.waitFor({ timeout: 15000 });
  out.moduleRows = await card.locator('tbody tr').allTextContents();
  out.modulesUpdateShown = await card.locator('[data-zd-updates]').isVisible();
  await j.shoot(page, p, 'market-modules-after');
});
