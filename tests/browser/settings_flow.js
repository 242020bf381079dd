// node settings_flow.js <params.json>
// The console's settings and module pages for a signed-in administrator in
// Debian's headless chromium: the system page shows the stored values (and
// never a key), a change is saved through the page, the sender page saves
// the mail server, and the payment module page adds a record for a package
// found on disk and switches it off. Pages and screenshots go to <dir>.
// params: {base, dir, cookies}.
// Prints one JSON line with what happened; exits 1 on a script error.
const j = require('./journey');
const fs = require('fs');
const path = require('path');

j.journey(async ({ p, out, browser }) => {
  const keep = async (page, name) => {
    fs.writeFileSync(path.join(p.dir, name + '.html'), await page.content());
    await page.screenshot({ path: path.join(p.dir, name + '.png'), fullPage: true });
  };
  const { page } = await j.openPage(browser, out, { cookies: p.cookies, ownDialogs: true });
  page.on('dialog', async (d) => { out.dialogs.push(d.message()); await d.accept(); });

  await page.goto(p.base + '/rConsole?c=sysconfig', { waitUntil: 'load' });
  const form = '#zd-sysconfig form';
  out.siteName = await page.inputValue(form + ' [name=site_name]');
  out.appkey = await page.inputValue(form + ' [name=appkey]');
  out.apikey = await page.inputValue(form + ' [name=apikey]');
  out.ipList = await page.inputValue(form + ' [name=ip_blacklist]');
  out.loginGraph = await page.isChecked(form + ' [name=vcode_login_graph]');
  out.timeout = await page.inputValue(form + ' [name=vcode_session_timeout]');
  await keep(page, 'system');
  await page.fill(form + ' [name=site_name]', '新的店');
  await page.check(form + ' [name=vcode_reg_graph]');
  await page.fill(form + ' [name=ip_blacklist]', '10.0.0.1\n10.0.0.2');
  await page.click(form + ' button[type=submit]');
  await page.waitForSelector(form + ' .zd-msg.zd-ok', { timeout: 15000 });
  out.systemSaved = (await page.textContent(form + ' .zd-msg')).trim();

  await page.goto(p.base + '/rConsole?c=sysconfig&mt=sender', { waitUntil: 'load' });
  const sender = '#zd-sender form';
  out.smtpHost = await page.inputValue(sender + ' [name=smtp_host]');
  out.smtpPassword = await page.inputValue(sender + ' [name=smtp_password]');
  out.renewMail = await page.isChecked(sender + ' [name=email_service_renew]');
  await page.fill(sender + ' [name=smtp_host]', 'smtp.shop.example');
  await page.click(sender + ' button[type=submit]');
  await page.waitForSelector(sender + ' .zd-msg.zd-ok', { timeout: 15000 });
  await keep(page, 'sender');

  await page.goto(p.base + '/rConsole?c=modules&mt=payment', { waitUntil: 'load' });
  const card = '#zd-modules-payment';
  out.packages = await page.$$eval(card + ' select[name=zd_package] option', (o) => o.map((x) => x.value));
  out.updates = await page.isVisible(card + ' [data-zd-updates]');
  await page.selectOption(card + ' select[name=zd_package]', '/modules/payment/DemoPay/mapi.go');
  await page.fill(card + ' form.zd-add [name=name]', '演示支付');
  await page.click(card + ' form.zd-add button[type=submit]');
  await page.waitForSelector(card + ' form.zd-add .zd-msg.zd-ok', { timeout: 15000 });
  await page.goto(p.base + '/rConsole?c=modules&mt=payment', { waitUntil: 'load' });
  const row = card + ' tbody tr:has(td:text-is("演示支付"))';
  out.rowStatus = (await page.textContent(row + ' td[name=status]')).trim();
  await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), page.click(row + ' button:text-is("停用")')]);
  out.rowStatusAfter = (await page.textContent(row + ' td[name=status]')).trim();
  await keep(page, 'modules');
});
