// node module_settings_flow.js <params.json>
// Module settings as an administrator sets them, through the pages only:
// from the console's menu to the modules page of a kind, a module switched
// on (启用), 配置 opened, its settings typed and saved, the page opened again
// and 配置 clicked again to read what the form shows. A product module is
// first added from its package with the page's add form.
// params: {base, dir, cookies, modules: [{mt, tab, name, enable, add: {package, ename}, values: {field: text}}]}
// Prints one JSON line: per module what the form showed after reopening.
const { launchChromium, readParams, openSignedInPage } = require('./launch');
const path = require('path');

(async () => {
  const p = readParams();
  const browser = await launchChromium();
  const out = { errors: [], dialogs: [], modules: {} };
  try {
    const { page } = await openSignedInPage(browser, p.cookies, out);
    page.on('dialog', (d) => { out.dialogs.push(d.message()); d.accept(); });
    const shots = async (name) => {
      await page.screenshot({ path: path.join(p.dir, name + '-desktop.png'), fullPage: true });
      await page.setViewportSize({ width: 390, height: 844 });
      await page.screenshot({ path: path.join(p.dir, name + '-phone.png'), fullPage: true });
      await page.setViewportSize({ width: 1280, height: 900 });
    };
    const card = (mt) => page.locator('#zd-modules-' + mt);
    const row = (mt, name) => card(mt).locator('tbody tr', { has: page.locator('td', { hasText: name }) }).first();

    // The console's first page, then 模块管理 from its menu and the kind's tab.
    await page.goto(p.base + '/rConsole', { waitUntil: 'load', timeout: 20000 });
    const openKind = async (m) => {
      await page.locator('#zd-leftmenu a', { hasText: '模块管理' }).first().click();
      await page.waitForLoadState('load');
      await page.locator('a, button', { hasText: m.tab }).first().click();
      await card(m.mt).waitFor({ timeout: 15000 });
    };

    for (const m of p.modules) {
      const seen = (out.modules[m.name] = {});
      await openKind(m);
      if (m.add) {
        const form = card(m.mt).locator('form.zd-add');
        await form.locator('select[name=zd_package]').selectOption('/modules/' + m.mt + '/' + m.add.package + '/mapi.go');
        await form.locator('input[name=name]').fill(m.name);
        if (m.add.ename) await form.locator('input[name=ename]').fill(m.add.ename);
        await form.locator('button[type=submit]').click();
        await form.locator('.zd-msg.zd-ok, .zd-msg.zd-err').waitFor({ timeout: 15000 });
        seen.added = (await form.locator('.zd-msg').textContent()).trim();
        await openKind(m);
      }
      if (m.enable) {
        const toggle = row(m.mt, m.name).locator('button', { hasText: '启用' });
        if (await toggle.count()) {
          await Promise.all([page.waitForNavigation({ timeout: 15000 }), toggle.click()]);
          await card(m.mt).waitFor({ timeout: 15000 });
        }
        seen.status = (await row(m.mt, m.name).locator('td[name=status]').textContent()).trim();
      }
      await row(m.mt, m.name).locator('button', { hasText: '配置' }).click();
      const form = card(m.mt).locator('form.zd-settings-form[data-zd-loaded]');
      await form.waitFor({ timeout: 20000 });
      for (const [field, value] of Object.entries(m.values)) {
        const input = form.locator('[name="' + field + '"]');
        if ((await input.evaluate((e) => e.tagName)) === 'SELECT') await input.selectOption(value);
        else await input.fill(value);
      }
      await form.locator('button[type=submit]').click();
      await form.locator('.zd-msg.zd-ok, .zd-msg.zd-err').waitFor({ timeout: 15000 });
      seen.saved = (await form.locator('.zd-msg').textContent()).trim();
      await shots('settings-' + m.name + '-saved');

      // Again from the menu: the form shows what is stored.
      await openKind(m);
      await row(m.mt, m.name).locator('button', { hasText: '配置' }).click();
      const again = card(m.mt).locator('form.zd-settings-form[data-zd-loaded]');
      await again.waitFor({ timeout: 20000 });
      seen.title = (await again.locator('h3').textContent()).trim();
      seen.shown = {};
      for (const field of Object.keys(m.values)) seen.shown[field] = await again.locator('[name="' + field + '"]').inputValue();
      await shots('settings-' + m.name + '-reopened');
    }
  } catch (e) {
    out.errors.push('flow: ' + e.message);
  } finally {
    await browser.close();
  }
  console.log(JSON.stringify(out));
  process.exitCode = out.errors.length ? 1 : 0;
})();
