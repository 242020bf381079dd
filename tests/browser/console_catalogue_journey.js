// node console_catalogue_journey.js <params.json>
// A seller builds his catalogue through the console's pages only: signs in
// with both passwords, opens 产品列表 from the menu, makes a product type,
// opens its products, adds a group (and deletes a second one after the
// confirmation), adds a product by choosing the group and the DemoProduct
// module from pickers, and sets the product's upgrade prices in the module's
// own parameter fields; reopening the parameters shows the stored values.
// params: {base, dir, host, username, password, aps, typeName, groupName,
//          productName, moduleName, unitPrice, adjustPrice}.
// Prints {errors, dialogs, typeId, groups, productRows, editor, params}.
const j = require('./journey');

// Clicks and waits for the reload the page makes after a saved change.
async function clickAndReload(page, selector) {
  await Promise.all([page.waitForNavigation({ waitUntil: 'load', timeout: 20000 }), page.click(selector)]);
}

j.journey(async ({ p, out, browser }) => {
  const { page } = await j.openPage(browser, out, { height: 1400 });
  await j.signInConsole(page, p, p.username, p.password, p.aps);
  await j.clickMenu(page, '产品列表');

  await page.click('#zd-type-new');
  await page.fill('#zd-type-edit [name=name]', p.typeName);
  await page.fill('#zd-type-edit [name=ename]', 'vps');
  await clickAndReload(page, '#zd-type-edit button[type=submit]');
  const typeRow = page.locator('#zd-product-type tbody tr', { has: page.locator('td[name=name]', { hasText: p.typeName }) });
  out.typeId = (await typeRow.locator('td[name=id]').textContent()).trim();
  await j.shoot(page, p, 'catalogue-types');
  await j.expectNoErrorText(page, out, 'types');

  await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), typeRow.locator('a.zd-type-products').click()]);
  for (const name of [p.groupName, '临时分组']) {
    await page.waitForSelector('#zd-group-rows tr.zd-group-new', { timeout: 10000 });
    await page.fill('#zd-group-rows tr.zd-group-new input[name=name]', name);
    await clickAndReload(page, '#zd-groups button[type=submit]');
  }
  await page.waitForSelector('#zd-group-rows tr[data-id]', { timeout: 10000 });
  await clickAndReload(page, '#zd-group-rows tr[data-name="临时分组"] .zd-group-del');
  await page.waitForSelector('#zd-group-rows tr[data-id]', { timeout: 10000 });
  out.groups = await page.$$eval('#zd-group-rows tr[data-id]', (rs) => rs.map((r) => r.querySelector('input[name=name]').value));

  await page.click('#zd-product-new');
  await page.waitForSelector('#zd-product-edit select[name=pgid] option:nth-child(2)', { state: 'attached' });
  await page.selectOption('#zd-product-edit select[name=pgid]', { label: p.groupName });
  await page.fill('#zd-product-edit [name=name]', p.productName);
  await page.selectOption('#zd-product-edit select[name=module]', { label: p.moduleName });
  await page.fill('#zd-product-edit [name=remark]', '两核 2G，香港');
  const prices = page.locator('#zd-product-edit input[name=price_price]');
  await prices.nth(0).fill('30');
  await prices.nth(2).fill('300');
  await j.shoot(page, p, 'catalogue-product-editor');
  await clickAndReload(page, '#zd-product-edit button[type=submit]');
  out.productRows = await page.$$eval('#zd-products tbody tr[id^="tr"]', (rs) => rs.map((r) =>
    Array.from(r.querySelectorAll('td')).slice(0, 3).map((c) => c.textContent.trim())));
  await j.shoot(page, p, 'catalogue-products');
  await j.expectNoErrorText(page, out, 'products');

  // The module's parameter fields: the upgrade prices.
  await page.click('#zd-products tbody tr[id^="tr"] .zd-product-params');
  await page.waitForSelector('#ProductConfig [name=config_upgradeUnitPrice]', { timeout: 20000 });
  await page.fill('#ProductConfig [name=config_upgradeUnitPrice]', p.unitPrice);
  await page.fill('#ProductConfig [name=config_upgradeAdjustPrice]', p.adjustPrice);
  await clickAndReload(page, '#zd-moduleparam button[type=submit]');
  await page.click('#zd-products tbody tr[id^="tr"] .zd-product-params');
  await page.waitForFunction(() => {
    const f = document.querySelector('#ProductConfig [name=config_upgradeUnitPrice]');
    return f && f.value !== '' && !document.querySelector('#zd-moduleparam').classList.contains('zd-hidden');
  }, null, { timeout: 20000 });
  out.params = await page.$$eval('#ProductConfig [name]', (fs) => fs.map((f) => [f.name, f.value]));
  await j.shoot(page, p, 'catalogue-upgrade-prices');

  await page.click('#zd-products tbody tr[id^="tr"] .zd-product-edit');
  await page.waitForFunction(() => document.querySelector('#zd-product-edit [name=id]').value !== '0', null, { timeout: 10000 });
  out.editor = {
    group: await page.$eval('#zd-product-edit select[name=pgid]', (s) => s.options[s.selectedIndex].text),
    module: await page.$eval('#zd-product-edit select[name=module]', (s) => s.options[s.selectedIndex].text),
    name: await page.inputValue('#zd-product-edit [name=name]'),
  };
});
