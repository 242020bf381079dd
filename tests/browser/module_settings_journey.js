// node module_settings_journey.js <params.json>
// Module settings as an administrator sets them, through the pages only:
// signed in with both passwords, 模块管理 from the console's menu and the
// kind's tab, a module switched on (启用), 配置 opened, its settings typed
// and saved, then the page opened again from the menu and 配置 clicked
// again to read what the form shows (a stored key or password shown empty,
// its placeholder saying it is stored), and saved again with some fields
// changed and the stored keys left empty. A product module is first added from
// its package with the page's add form.
// params: {base, dir, username, password, aps,
//          modules: [{mt, name, enable, add: {package, ename}, values: {field: text}, resave: {field: text}}]}
// Prints {errors, dialogs, modules: {<name>: {refused, added, status, saved, title, shown, placeholders, resaved}}}.
const j = require('./journey');

j.journey(async ({ p, out, browser }) => {
  const { page } = await j.openPage(browser, out);
  await j.signInConsole(page, p, p.username, p.password, p.aps);
  out.modules = {};
  const card = (mt) => page.locator('#zd-modules-' + mt);
  const row = (mt, name) => card(mt).locator('tbody tr', { has: page.locator('td', { hasText: name }) }).first();

  // 模块管理, then the kind's tab (the page opens on one kind).
  const openKind = async (mt) => {
    await j.clickMenu(page, '模块管理');
    if (!(await card(mt).count())) {
      await Promise.all([page.waitForNavigation({ waitUntil: 'load', timeout: 20000 }),
                         page.locator('.zd-tabs a[data-tab="' + mt + '"]').first().click()]);
    }
    await card(mt).waitFor({ timeout: 15000 });
  };
  const openSettings = async (m) => {
    await row(m.mt, m.name).locator('button', { hasText: '配置' }).click();
    const form = card(m.mt).locator('form.zd-settings-form[data-zd-loaded]');
    await form.waitFor({ timeout: 20000 });
    return form;
  };

  for (const m of p.modules) {
    const seen = (out.modules[m.name] = {});
    await openKind(m.mt);
    if (m.add) {
      const form = card(m.mt).locator('form.zd-add');
      await form.locator('select[name=zd_package]').selectOption('/modules/' + m.mt + '/' + m.add.package + '/mapi.go');
      await form.locator('input[name=name]').fill(m.name);
      if (m.add.ename) {
        // First without the product type: the page words the refusal.
        await form.locator('button[type=submit]').click();
        await form.locator('.zd-msg.zd-ok, .zd-msg.zd-err').waitFor({ timeout: 15000 });
        seen.refused = (await form.locator('.zd-msg').textContent()).trim();
        await form.locator('input[name=ename]').fill(m.add.ename);
      }
      await form.locator('button[type=submit]').click();
      // The answer to this submit: a message other than the refusal above.
      await form.locator('.zd-msg.zd-ok, .zd-msg.zd-err').filter({ hasNotText: seen.refused || '\u0000' }).waitFor({ timeout: 15000 });
      seen.added = (await form.locator('.zd-msg').textContent()).trim();
      await openKind(m.mt);
    }
    if (m.enable) {
      const toggle = row(m.mt, m.name).locator('button', { hasText: '启用' });
      if (await toggle.count()) {
        await Promise.all([page.waitForNavigation({ waitUntil: 'load', timeout: 15000 }), toggle.click()]);
        await card(m.mt).waitFor({ timeout: 15000 });
      }
      seen.status = (await row(m.mt, m.name).locator('td[name=status]').textContent()).trim();
    }
    const form = await openSettings(m);
    for (const [field, value] of Object.entries(m.values)) {
      const input = form.locator('[name="' + field + '"]');
      if ((await input.evaluate((e) => e.tagName)) === 'SELECT') await input.selectOption(value);
      else await input.fill(value);
    }
    await form.locator('button[type=submit]').click();
    await form.locator('.zd-msg.zd-ok, .zd-msg.zd-err').waitFor({ timeout: 15000 });
    seen.saved = (await form.locator('.zd-msg').textContent()).trim();
    await j.shoot(page, p, 'settings-' + m.mt + '-saved');

    // Again from the menu: the form shows what is stored.
    await openKind(m.mt);
    const again = await openSettings(m);
    seen.title = (await again.locator('h3').textContent()).trim();
    seen.shown = {};
    seen.placeholders = {};
    for (const field of Object.keys(m.values)) {
      const input = again.locator('[name="' + field + '"]');
      seen.shown[field] = await input.inputValue();
      seen.placeholders[field] = (await input.getAttribute('placeholder')) || '';
    }
    await j.expectNoErrorText(page, out, m.name + ' settings');
    await j.shoot(page, p, 'settings-' + m.mt + '-reopened');

    // Changed again, the stored keys left empty as the form shows them.
    if (m.resave) {
      for (const [field, value] of Object.entries(m.resave)) await again.locator('[name="' + field + '"]').fill(value);
      await again.locator('button[type=submit]').click();
      await again.locator('.zd-msg.zd-ok, .zd-msg.zd-err').waitFor({ timeout: 15000 });
      seen.resaved = (await again.locator('.zd-msg').textContent()).trim();
    }
  }
});
