// node console_signin_journey.js <params.json>
// The way into the console as a person takes it: the client area's sign-in
// page, the top menu's 管理后台, the administrator password page; each
// wrong password of `wrong` is typed and its refusal read where the page
// shows it; then `aps` (when given) opens the console.
// params: {base, dir, username, password, wrong: [..], aps}.
// Prints {errors, dialogs, refusals, console: {url, title, menu}}.
const j = require('./journey');

j.journey(async ({ p, out, browser }) => {
  const { page } = await j.openPage(browser, out);
  await j.signInClient(page, p, p.username, p.password);
  await j.openAdminPasswordPage(page);
  out.passwordPageUrl = page.url();
  out.passwordPageHeading = (await page.textContent('#zd-adminlogin h2')).trim();
  await j.shoot(page, p, 'admin-password');

  out.refusals = [];
  for (const wrong of p.wrong || []) {
    await page.evaluate(() => { document.querySelector('#zd-aps-form .zd-msg').className = 'zd-msg'; });
    await j.giveAdminPassword(page, wrong);
    await page.waitForSelector('#zd-aps-form .zd-msg.zd-err', { timeout: 15000 });
    out.refusals.push((await page.textContent('#zd-aps-form .zd-msg')).trim());
  }
  if ((p.wrong || []).length) await j.shoot(page, p, 'admin-password-refused');
  // The refusals are worded by the theme; nothing else on the page is an error.
  await j.expectNoErrorText(page, out, 'password page');
  if (!p.aps) return;

  await Promise.all([
    page.waitForURL(/[?&]c=admin/, { timeout: 15000 }),
    j.giveAdminPassword(page, p.aps),
  ]);
  await page.waitForLoadState('load');
  out.console = {
    url: page.url(),
    title: await page.title(),
    menu: await page.$$eval('#zd-leftmenu > ul > li > a', (as) => as.map((a) => a.textContent.trim())),
  };
  await j.expectNoErrorText(page, out, 'console');
  await j.shoot(page, p, 'console');
});
