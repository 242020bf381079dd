// node console_marketing_journey.js <params.json>
// Coupons and gift cards through the console's pages only, then a customer's
// checkout with the coupon. The seller signs in with both passwords, opens
// 优惠码 from the menu, creates a coupon (all products and groups), edits it
// down to one product picked from the list and a new discount, creates a
// second coupon and deletes it after the confirmation; opens 充值(礼品卡),
// generates cards, edits one, deletes one, then the rest by selection. The
// customer signs in, opens the product's order page (the client order page
// as it is), types the coupon and buys.
// params: {base, dir, host, username, password, aps, code, otherCode,
//          productName, customer: {username, password, pid}}.
// Prints {errors, dialogs, scopeHint, couponRows, edited, afterDelete,
//         generated, cardsAfterGenerate, editedCard, cardsAfterDelete,
//         cardsAfterDels, serviceId, orderMessage}.
const j = require('./journey');

async function clickAndReload(page, selector) {
  await Promise.all([page.waitForNavigation({ waitUntil: 'load', timeout: 20000 }), page.click(selector)]);
}
const rowsOf = (page, table) => page.$$eval(table + ' tbody tr[id^="tr"]', (rs) => rs.map((r) =>
  Array.from(r.querySelectorAll('td')).slice(0, -1).map((c) => c.textContent.trim())));

j.journey(async ({ p, out, browser }) => {
  const { page } = await j.openPage(browser, out, { height: 1400 });
  await j.signInConsole(page, p, p.username, p.password, p.aps);

  // Coupons.
  await j.clickMenu(page, '优惠码');
  out.scopeHint = (await page.textContent('#zd-cp-scope-hint')).trim();
  for (const code of [p.code, p.otherCode]) {
    await page.click('#zd-cp-new');
    await page.waitForFunction(() => document.querySelector('#zd-cp-edit .zd-cp-all[data-for=pids]').checked, null, { timeout: 10000 });
    await page.fill('#zd-cp-edit [name=code]', code);
    await page.fill('#zd-cp-edit [name=discount]', '5');
    await page.fill('#zd-cp-edit [name=remark]', '新用户立减');
    await page.fill('#zd-cp-edit [name=etime_pick]', '2030-12-31T23:59:59');
    if (code === p.code) await j.shoot(page, p, 'coupon-new');
    await clickAndReload(page, '#zd-cp-edit button[type=submit]');
  }
  out.couponRows = await rowsOf(page, '#zd-cp-list');
  await j.shoot(page, p, 'coupon-list');
  await j.expectNoErrorText(page, out, 'coupons');

  const row = (code) => page.locator('#zd-cp-list tbody tr', { has: page.locator('td[name=code]', { hasText: code }) });
  await row(p.code).locator('.zd-cp-edit').click();
  await page.waitForFunction((code) => document.querySelector('#zd-cp-edit [name=code]').value === code, p.code, { timeout: 10000 });
  await page.fill('#zd-cp-edit [name=discount]', '10');
  await page.fill('#zd-cp-edit [name=remark]', '春季活动');
  await page.locator('#zd-cp-pids label', { hasText: p.productName }).locator('input').check();
  out.edited = {
    allProducts: await page.isChecked('#zd-cp-edit .zd-cp-all[data-for=pids]'),
    allGroups: await page.isChecked('#zd-cp-edit .zd-cp-all[data-for=utypes]'),
  };
  await j.shoot(page, p, 'coupon-edit');
  await clickAndReload(page, '#zd-cp-edit button[type=submit]');

  await clickAndReload(page, '#zd-cp-list tbody tr:has(td[name=code]:text-is("' + p.otherCode + '")) .zd-cp-del');
  out.afterDelete = await rowsOf(page, '#zd-cp-list');

  // Gift cards.
  await j.clickMenu(page, '充值(礼品卡)');
  await page.fill('#zd-gc-generate [name=count]', '3');
  await page.fill('#zd-gc-generate [name=amount]', '50');
  await Promise.all([
    page.waitForNavigation({ waitUntil: 'load', timeout: 20000 }),
    (async () => {
      await page.click('#zd-gc-generate button[type=submit]');
      await page.waitForSelector('#zd-gc-generate .zd-msg.zd-ok', { timeout: 10000 });
      out.generated = (await page.textContent('#zd-gc-generate .zd-msg')).trim();
    })(),
  ]);
  out.cardsAfterGenerate = await rowsOf(page, '#zd-gc-list');
  out.pager = (await page.textContent('#zd-giftcard .zd-pager')).trim();
  await j.shoot(page, p, 'giftcard-list');
  await j.expectNoErrorText(page, out, 'gift cards');

  await page.click('#zd-gc-list tbody tr:first-child .zd-gc-edit');
  await page.waitForFunction(() => document.querySelector('#zd-gc-edit [name=id]').value !== '0', null, { timeout: 10000 });
  await page.fill('#zd-gc-edit [name=amount]', '60');
  await j.shoot(page, p, 'giftcard-edit');
  await clickAndReload(page, '#zd-gc-edit button[type=submit]');
  out.editedCard = (await rowsOf(page, '#zd-gc-list'))[0];

  await clickAndReload(page, '#zd-gc-list tbody tr:last-child .zd-gc-del');
  out.cardsAfterDelete = await rowsOf(page, '#zd-gc-list');
  await page.check('#zd-gc-all');
  await clickAndReload(page, '#zd-gc-dels');
  out.cardsAfterDels = await rowsOf(page, '#zd-gc-list');

  // The customer's checkout with the coupon.
  const buyer = await j.openPage(browser, out);
  const c = buyer.page;
  await j.signInClient(c, p, p.customer.username, p.customer.password);
  // 产品订购 lists the catalogue; the product's card leads to its order page.
  await j.clickMenu(c, '产品订购');
  const card = c.locator('a.zd-cat-product[href$="pid=' + p.customer.pid + '"]');
  await card.waitFor({ timeout: 15000 });
  await Promise.all([c.waitForURL(/c=order&pid=/, { timeout: 20000 }), card.click()]);
  await c.waitForSelector('#zd-order-form', { state: 'visible', timeout: 15000 });
  await c.fill('#zd-order-coupon', p.code);
  await c.click('#zd-order-submit');
  await c.waitForSelector('#zd-order-done:not(.zd-hidden), #zd-order-form .zd-msg.zd-err', { timeout: 30000 });
  out.orderMessage = (await c.textContent('#zd-order-form .zd-msg')).trim();
  out.serviceId = (await c.textContent('#zd-order-sid')).trim();
  await j.shoot(c, p, 'coupon-checkout');
});
