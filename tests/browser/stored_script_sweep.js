// node stored_script_sweep.js <params.json>
// params: {pages: [{url, party}], cookies: {party: [playwright cookies]}, marker,
//          lanes (pages open at once per party)}
// Opens every page in headless chromium with a dialog hook; a stored payload
// that runs opens a dialog. Also counts addresses on the page (links, frames,
// forms) that would run a stored `javascript:` payload when followed.
// Prints one JSON line {pages, shown (pages whose text holds a payload),
// dialogs: [{url, party, message}],
// scriptLinks: [{url, party, address}], failed: [{url, error}]}.
const { launchChromium, readParams } = require('./launch');

(async () => {
  const params = readParams();
  const browser = await launchChromium();
  const result = { pages: 0, shown: 0, dialogs: [], scriptLinks: [], failed: [] };
  try {
    const visit = async (context, { url, party }) => {
      const started = Date.now();
      const page = await context.newPage();
      page.on('dialog', async (d) => {
        result.dialogs.push({ url, party, message: d.message() });
        await d.dismiss().catch(() => {});
      });
      try {
        await page.goto(url, { waitUntil: 'load', timeout: 30000 });
        await page.waitForTimeout(100);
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
        if ((await page.content()).includes(params.marker)) result.shown += 1;
        result.pages += 1;
      } catch (e) {
        result.failed.push({ url, error: e.message });
      } finally {
        await page.close();
        if (process.env.ZD_SWEEP_TIMES) console.error(`${Date.now() - started} ms ${party} ${url}`);
      }
    };
    // A few pages at once, each lane with its own browser context: a page
    // that ends its session (a sign-out word) gets the cookies back before
    // its lane's next page, and never signs out another lane's.
    const queues = {};
    for (const p of params.pages) (queues[p.party] = queues[p.party] || []).push(p);
    const lanes = [];
    for (const [party, list] of Object.entries(queues)) {
      const perParty = Math.max(1, params.lanes || 2);
      for (let lane = 0; lane < perParty; lane += 1) {
        lanes.push((async () => {
          const context = await browser.newContext();
          for (let i = lane; i < list.length; i += perParty) {
            if (params.cookies[party].length) await context.addCookies(params.cookies[party]);
            await visit(context, list[i]);
          }
          await context.close();
        })());
      }
    }
    await Promise.all(lanes);
  } finally {
    await browser.close();
  }
  console.log(JSON.stringify(result));
})();
