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
  // What one page's document says after its own scripts ran: the followed
  // addresses that would run a payload, and whether the payload shows.
  const inspect = (marker) => {
    const found = [];
    for (const el of document.querySelectorAll('[href],[src],[action],[formaction]')) {
      for (const attr of ['href', 'src', 'action', 'formaction']) {
        const v = (el.getAttribute(attr) || '').replace(/[\s\u0000-\u001f]/g, '').toLowerCase();
        if (v.startsWith('javascript:') && v.includes(marker)) found.push(el.getAttribute(attr));
      }
    }
    const root = document.documentElement;
    return { links: found, shown: !!root && root.outerHTML.includes(marker) };
  };
  try {
    // Each lane opens its pages one after the other in one tab: a new tab
    // per address cost a renderer process's start and end every time, most
    // of the sweep's processor time. Between two addresses the tab goes to
    // an empty page, so that nothing of one document (a timer, a late
    // dialog) lives on into the next one's time or is put down to it.
    const visit = async (lane, { url, party }) => {
      const started = Date.now();
      const page = lane.page;
      lane.current = { url, party };
      try {
        await page.goto(url, { waitUntil: 'load', timeout: 30000 });
        await page.waitForTimeout(100);
        const seen = await page.evaluate(inspect, params.marker);
        for (const address of seen.links) result.scriptLinks.push({ url, party, address });
        if (seen.shown) result.shown += 1;
        result.pages += 1;
      } catch (e) {
        result.failed.push({ url, error: e.message });
        // A tab that failed (a crashed renderer) is not trusted with the
        // lane's next address.
        await page.close().catch(() => {});
        lane.page = await lane.open();
      } finally {
        await lane.page.goto('about:blank').catch(() => {});
        lane.current = null;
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
      for (let n = 0; n < perParty; n += 1) {
        lanes.push((async () => {
          const context = await browser.newContext();
          // Pictures, fonts and media run no script: they are refused
          // unloaded (an <img onerror> payload fires all the same, at once),
          // which spares the server and the browser a third of the work.
          await context.route('**/*', (route) => {
            const type = route.request().resourceType();
            return type === 'image' || type === 'font' || type === 'media' ? route.abort() : route.fallback();
          });
          const lane = { current: null };
          lane.open = async () => {
            const page = await context.newPage();
            page.on('dialog', async (d) => {
              // Leaving a page that asks before it goes: let it go (the
              // question is the browser's own, never a payload's text).
              if (d.type() === 'beforeunload') {
                await d.accept().catch(() => {});
                return;
              }
              const at = lane.current || { url: page.url(), party };
              result.dialogs.push({ url: at.url, party: at.party, message: d.message() });
              await d.dismiss().catch(() => {});
            });
            return page;
          };
          lane.page = await lane.open();
          for (let i = n; i < list.length; i += perParty) {
            if (params.cookies[party].length) await context.addCookies(params.cookies[party]);
            await visit(lane, list[i]);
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
