// node console_backup_journey.js <params.json>
// A backup made and restored from the console's backup page, reached by the
// menu after signing in with both passwords: 立即备份, then the automatic
// backup switched on and saved, then 还原 on the new backup (the
// confirmation accepted), which takes the settings back to the backup's.
// params: {base, dir, username, password, aps}.
// Prints {errors, dialogs, before, afterAdd, enabledBefore, settingMessage,
// restoreMessage, enabledAfterRestore}; screenshots backup-{empty,made,restored}-{desktop,phone}.png.
const j = require('./journey');

j.journey(async ({ p, out, browser }) => {
  const { page } = await j.openPage(browser, out);
  await j.signInConsole(page, p, p.username, p.password, p.aps);
  const rows = '#zd-backup-list tbody tr';
  const names = () => page.$$eval(rows + ' td[name=name]', (cs) => cs.map((c) => c.textContent));

  await j.clickMenu(page, '数据备份');
  out.before = await names();
  await j.expectNoErrorText(page, out, 'backup page');
  await j.shoot(page, p, 'backup-empty');

  await Promise.all([page.waitForNavigation({ timeout: 60000 }), page.click('#zd-backup-add')]);
  await page.waitForSelector(rows, { timeout: 15000 });
  out.afterAdd = await names();
  await j.expectNoErrorText(page, out, 'after the backup');
  await j.shoot(page, p, 'backup-made');

  out.enabledBefore = await page.inputValue('#zd-backup-enabled');
  await page.selectOption('#zd-backup-enabled', '1');
  await page.click('#zd-backup-setting button[type=submit]');
  await page.waitForSelector('#zd-backup-setting .zd-msg.zd-ok, #zd-backup-setting .zd-msg.zd-err', { timeout: 15000 });
  out.settingMessage = (await page.textContent('#zd-backup-setting .zd-msg')).trim();

  await page.click(rows + ':first-child td[name=mbtn] button:text-is("还原")');
  await page.waitForSelector('#zd-backup-msg.zd-ok, #zd-backup-msg.zd-err', { timeout: 60000 });
  out.restoreMessage = (await page.textContent('#zd-backup-msg')).trim();
  await j.expectNoErrorText(page, out, 'after the restore');
  // The page opened anew shows the settings the restored database holds.
  await j.clickMenu(page, '数据备份');
  out.enabledAfterRestore = await page.inputValue('#zd-backup-enabled');
  await j.shoot(page, p, 'backup-restored');
});
