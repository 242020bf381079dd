// node stored_script_sweep.js <params.json>
// params: {pages: [{url, party}], cookies: {party: [playwright cookies]}, marker}
// Opens every page in headless chromium with a dialog hook; a stored payload
// that runs opens a dialog. Also counts addresses on the page (links, frames,
// forms) that would run a stored `javascript:` payload when followed.
// Prints one JSON line {pages, dialogs: [{url, party, message}],
// scriptLinks: [{url, party, address}], failed: [{url, error}]}.
const { launchChromium, readParams } = require('./launch');

(async () => {
  const params = readParams();
  const browser = await launchChromium();
  const result = { pages: 0, dialogs: [], scriptLinks: [], failed: [] };
  try {
    const contexts = {};
    for (const [party, cookies] of Object.entries(params.cookies)) {
      const context = await browser.newContext();
      if (cookies.length) await context.addCookies(cookies);
      contexts[party] = context;
    }
    for (const { url, party } of params.pages) {
      // A page may end its session (a sign-out word): every page starts signed in.
      if (params.cookies[party].length) await contexts[party].addCookies(params.cookies[party]);
      const page = await contexts[party].newPage();
      page.on('dialog', async (d) => {
        result.dialogs.push({ url, party, message: d.message() });
        await d.dismiss().catch(() => {});
      });
      try {
        await page.goto(url, { waitUntil: 'load', timeout: 20000 });
        await page.waitForTimeout(150);
        const links = await page.evaluate((marker) => {
          const found = [];
          for (const el of document.querySelectorAll('[href],[src],[action],[formaction]')) {
            for (const attr of ['href', 'src', 'action', 'formaction']) {
              const v = (el.getAttribute(attr) || '').replace(/[\s\u0000-\u001f]/g, '').toLowerCase();
              if (v.startsWith('javascript:') && v.includes(marker)) found.push(el.getAttribute(attr));
            }
          }
          return found;
        }, params.marker);
        for (const address of links) result.scriptLinks.push({ url, party, address });
        result.pages += 1;
      } catch (e) {
        result.failed.push({ url, error: e.message });
      } finally {
        await page.close();
      }
    }
  } finally {
    await browser.close();
  }
  console.log(JSON.stringify(result));
})();
