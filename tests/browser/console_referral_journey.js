// node console_referral_journey.js <params.json>
// The referral settings and payouts through the console's pages only: the
// seller signs in with both passwords, opens 推广返利 from the menu, sets a
// commission rate for two product types (one field per type, named by the
// type), saves, opens the page again and saves it unchanged a second time;
// both rates are still shown. Then a pending payout request is marked paid
// after the confirmation.
// params: {base, dir, host, username, password, aps, rates: {<type name>: rate}}.
// Prints {errors, dialogs, shownBefore, afterFirst, afterSecond, saved, paid,
//         statusAfter}.
const j = require('./journey');

async function rates(page) {
  await page.waitForSelector('#zd-rf-rates input', { timeout: 15000 });
  return page.$$eval('#zd-rf-rates label', (ls) => ls.map((l) => [l.textContent.trim(), l.querySelector('input').value]));
}

j.journey(async ({ p, out, browser }) => {
  const { page } = await j.openPage(browser, out, { height: 1200 });
  await j.signInConsole(page, p, p.username, p.password, p.aps);
  await j.clickMenu(page, '推广返利');
  out.shownBefore = await rates(page);
  out.settingsBefore = await page.$$eval('#zd-rf-config > label input', (is) => is.map((i) => [i.name, i.value]));
  for (const [type, rate] of Object.entries(p.rates)) {
    await page.locator('#zd-rf-rates label', { hasText: type }).locator('input').fill(rate);
  }
  await page.click('#zd-rf-config button[type=submit]');
  await page.waitForSelector('#zd-rf-config .zd-msg.zd-ok', { timeout: 10000 });
  out.saved = (await page.textContent('#zd-rf-config .zd-msg')).trim();
  await j.shoot(page, p, 'referral-settings');

  await j.clickMenu(page, '推广返利');
  out.afterFirst = await rates(page);
  await page.click('#zd-rf-config button[type=submit]');
  await page.waitForSelector('#zd-rf-config .zd-msg.zd-ok', { timeout: 10000 });
  await j.clickMenu(page, '推广返利');
  out.afterSecond = await rates(page);
  await j.expectNoErrorText(page, out, 'referral');

  await Promise.all([
    page.waitForNavigation({ waitUntil: 'load', timeout: 20000 }),
    page.click('#zd-rf-list .zd-rf-paid'),
  ]);
  out.statusAfter = await page.$$eval('#zd-rf-list tbody td[name=status]', (cs) => cs.map((c) => c.textContent.trim()));
  out.paidButtons = await page.$$eval('#zd-rf-list .zd-rf-paid', (bs) => bs.length);
  await j.shoot(page, p, 'referral-paid');
});
