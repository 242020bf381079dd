// node console_service_journey.js <params.json>
// A service's remark changed through the console's pages only: the seller
// signs in with both passwords, opens 服务列表 from the menu, clicks the
// row's 编辑 (the editor loads the whole stored record), changes the remark
// alone and saves. The test reads every column back from the database.
// params: {base, dir, host, username, password, aps, serviceId, remark}.
// Prints {errors, dialogs, cells, editor, saved}.
const j = require('./journey');

j.journey(async ({ p, out, browser }) => {
  const { page } = await j.openPage(browser, out, { height: 1400 });
  await j.signInConsole(page, p, p.username, p.password, p.aps);
  await j.clickMenu(page, '服务列表');
  const row = '#tr' + p.serviceId;
  out.cells = await page.$$eval(row + ' td', (cs) => cs.map((c) => c.innerText.trim()));
  await j.shoot(page, p, 'service-list');
  await j.expectNoErrorText(page, out, 'service list');

  await page.click(row + ' .zd-sv-edit');
  await page.waitForFunction((id) => document.querySelector('#zd-service-edit [name=id]').value === id,
    String(p.serviceId), { timeout: 10000 });
  out.editor = await page.$$eval('#zd-service-edit [name]', (fs) => fs.filter((f) => f.type !== 'checkbox')
    .map((f) => [f.name, f.value]));
  await page.fill('#zd-service-edit [name=remark]', p.remark);
  await j.shoot(page, p, 'service-edit');
  await Promise.all([
    page.waitForNavigation({ waitUntil: 'load', timeout: 20000 }),
    (async () => {
      await page.click('#zd-service-edit button[type=submit]');
      await page.waitForSelector('#zd-service-edit .zd-msg.zd-ok, #zd-service-edit .zd-msg.zd-err', { timeout: 15000 });
      out.saved = (await page.textContent('#zd-service-edit .zd-msg')).trim();
    })(),
  ]);
});
