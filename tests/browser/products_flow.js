// node products_flow.js <params.json>
// The console's product catalogue in Debian's headless chromium, as an
// administrator builds a shop: a product type, a group of it, a product
// with prices and a module, a copy of it and the copy's deletion, each
// through the page's own forms and buttons (every confirmation accepted);
// then the front site's product page. Screenshots land in dir.
// params: {base, dir, cookies, moduleId, typeName, groupName, productName}.
// Prints one JSON line with what the pages showed; exits 1 on a script error.
const j = require('./journey');
const path = require('path');

j.journey(async ({ p, out, browser }) => {
  const { page } = await j.openPage(browser, out, { cookies: p.cookies, ownDialogs: true, height: 1400 });
  page.on('dialog', (d) => { out.dialogs.push(d.message()); d.accept(); });
  // A form of the page that answers "0" reloads it.
  const submitAndReload = async (selector) => {
    await Promise.all([page.waitForNavigation({ waitUntil: 'load', timeout: 15000 }), page.click(selector)]);
  };
  const rowIds = () => page.$$eval('tbody tr[id^="tr"]', (rs) => rs.map((r) => r.id.substring(2)));

  await page.goto(p.base + '/rConsole?c=products', { waitUntil: 'load', timeout: 20000 });
  await page.fill('#zd-type-edit input[name=name]', p.typeName);
  await page.fill('#zd-type-edit input[name=ename]', 'vps');
  await submitAndReload('#zd-type-edit button[type=submit]');
  const types = await page.$$eval('#zd-product-type tbody tr', (rs) =>
    rs.map((r) => ({ id: r.querySelector('[name=id]').textContent, name: r.querySelector('[name=name]').textContent })));
  out.types = types;
  const type = types.find((t) => t.name === p.typeName);
  out.typeId = type ? type.id : '';
  await page.screenshot({ path: path.join(p.dir, 'types.png'), fullPage: true });
  await Promise.all([page.waitForNavigation({ waitUntil: 'load' }),
                     page.click('#tr' + out.typeId + ' td[name=mbtn] a')]);

  // A new group in the group table.
  await page.fill('#zd-group-rows tr:last-child input[name=name]', p.groupName);
  await submitAndReload('#zd-groups button[type=submit]');
  await page.waitForSelector('#zd-group-rows tr:nth-child(2)', { timeout: 10000 });
  out.groups = await page.$$eval('#zd-group-rows tr', (rs) =>
    rs.map((r) => ({ id: r.querySelector('input[name=id]').value, name: r.querySelector('input[name=name]').value })));
  const group = out.groups.find((g) => g.name === p.groupName);
  out.groupId = group ? group.id : '';

  // A product with a monthly and a yearly price.
  const editor = '#zd-product-edit ';
  await page.fill(editor + 'input[name=pgid]', out.groupId);
  await page.fill(editor + 'input[name=name]', p.productName);
  await page.fill(editor + 'input[name=module]', String(p.moduleId));
  await page.fill(editor + 'input[name=stock]', '5');
  const prices = await page.$$(editor + 'input[name=price_price]');
  await prices[0].fill('30');
  await prices[2].fill('300');
  await submitAndReload(editor + 'button[type=submit]');
  out.afterAdd = await rowIds();
  await page.screenshot({ path: path.join(p.dir, 'products.png'), fullPage: true });

  // Back into the editor: the stored product fills it; a new monthly price.
  const pid = out.afterAdd[0];
  await page.click('#tr' + pid + ' td[name=mbtn] button:nth-of-type(1)');
  await page.waitForFunction((id) => document.querySelector('#zd-product-edit input[name=id]').value === id, pid,
                             { timeout: 10000 });
  out.editor = await page.$$eval('#zd-product-edit input, #zd-product-edit textarea, #zd-product-edit select',
                                 (els) => els.filter((e) => e.type !== 'checkbox' || e.checked).map((e) => [e.name, e.value]));
  const loaded = await page.$$(editor + 'input[name=price_price]');
  await loaded[0].fill('35');
  await submitAndReload(editor + 'button[type=submit]');
  // Sort and stock in the list.
  await page.fill('input[name=sort' + pid + ']', '7');
  await page.fill('input[name=stock' + pid + ']', '3');
  await submitAndReload('#zd-product-sort > button[type=submit]');

  // Copy it, then delete the copy, with the rows' buttons.
  await submitAndReload('#tr' + out.afterAdd[0] + ' td[name=mbtn] button:nth-of-type(2)');
  out.afterCopy = await rowIds();
  const copy = out.afterCopy.find((id) => id !== out.afterAdd[0]);
  out.copyName = copy ? (await page.textContent('#tr' + copy + ' td[name=name]')) : '';
  await submitAndReload('#tr' + copy + ' td[name=mbtn] button:nth-of-type(3)');
  out.afterDelete = await rowIds();

  await page.goto(p.base + '/products.html?id=' + out.typeId, { waitUntil: 'load', timeout: 20000 });
  out.front = await page.textContent('body');
  await page.screenshot({ path: path.join(p.dir, 'front.png'), fullPage: true });
});
