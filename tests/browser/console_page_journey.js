// node console_page_journey.js <params.json>
// One console page opened as a person opens it: sign in with both
// passwords, click the left menu's `entry`; reports the page's heading and
// the message it shows (visibly) in place of a page that could not be built.
// params: {base, dir, username, password, aps, entry, shot}.
// Prints {errors, dialogs, heading, failure}; screenshots <shot>-{desktop,phone}.png.
const j = require('./journey');

j.journey(async ({ p, out, browser }) => {
  const { page } = await j.openPage(browser, out);
  await j.signInConsole(page, p, p.username, p.password, p.aps);
  await j.clickMenu(page, p.entry);
  out.heading = await page.$eval('#zd-content h2', (h) => h.textContent.trim()).catch(() => '');
  const failure = page.locator('#zd-content .zd-msg.zd-err').first();
  out.failure = (await failure.isVisible()) ? (await failure.textContent()).trim() : '';
  await j.expectNoErrorText(page, out, p.entry);
  await j.shoot(page, p, p.shot);
});
