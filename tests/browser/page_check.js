// node page_check.js <url> <screenshot.png> [cookies.json]
// Opens the page in Debian's headless chromium, waits for it to settle, keeps a
// screenshot and prints a JSON line {title, url, errors}. Exits 1 when the
// page raised a script error or failed to load, 0 otherwise.
const { launchChromium } = require('./launch');
const fs = require('fs');

(async () => {
  const [url, shot, cookieFile] = process.argv.slice(2);
  const browser = await launchChromium();
  const errors = [];
  try {
    const context = await browser.newContext();
    if (cookieFile) await context.addCookies(JSON.parse(fs.readFileSync(cookieFile, 'utf8')));
    const page = await context.newPage();
    page.on('pageerror', (e) => errors.push('pageerror: ' + e.message));
    page.on('console', (m) => { if (m.type() === 'error') errors.push('console: ' + m.text()); });
    const response = await page.goto(url, { waitUntil: 'load', timeout: 20000 });
    await page.waitForTimeout(300);
    if (shot) await page.screenshot({ path: shot, fullPage: true });
    const result = { title: await page.title(), url: page.url(), status: response ? response.status() : 0, errors };
    console.log(JSON.stringify(result));
    process.exitCode = errors.length ? 1 : 0;
  } catch (e) {
    console.log(JSON.stringify({ errors: errors.concat(['load: ' + e.message]) }));
    process.exitCode = 1;
  } finally {
    await browser.close();
  }
})();
