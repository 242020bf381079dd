// node console_ticket_note_journey.js <params.json>
// A long staff note through the console's pages only: the seller signs in
// with both passwords, opens 工单管理 from the menu, opens the customer's
// ticket by its title, types a note of `length` characters and saves it;
// the page shows the stored note again.
// params: {base, dir, host, username, password, aps, title, note}.
// Prints {errors, dialogs, listRow, shownLength, editorLength}.
const j = require('./journey');

j.journey(async ({ p, out, browser }) => {
  const { page } = await j.openPage(browser, out, { height: 1200 });
  await j.signInConsole(page, p, p.username, p.password, p.aps);
  await j.clickMenu(page, '工单管理');
  const row = page.locator('#zd-tk-list tbody tr', { has: page.locator('td[name=title]', { hasText: p.title }) });
  out.listRow = await row.locator('td').evaluateAll((cs) => cs.map((c) => c.innerText.trim()));
  await j.shoot(page, p, 'ticket-list');
  await j.expectNoErrorText(page, out, 'ticket list');

  await Promise.all([page.waitForNavigation({ waitUntil: 'load' }), row.locator('td[name=title] a').click()]);
  await page.fill('#zd-tv-note-input', p.note);
  // A saved note opens the thread again, showing it.
  await Promise.all([
    page.waitForNavigation({ waitUntil: 'load', timeout: 20000 }),
    page.click('#zd-tv-note-input ~ button[type=submit]'),
  ]);
  out.shownLength = Array.from((await page.textContent('#zd-tv-note')).trim()).length;
  out.editorLength = Array.from(await page.inputValue('#zd-tv-note-input')).length;
  await j.shoot(page, p, 'ticket-note');
  await j.expectNoErrorText(page, out, 'ticket');
});
