// node report_flow.js <params.json>
// The console's report pages in Debian's headless chromium: each page's
// refresh button, then the charts Chart.js drew (their data and whether the
// canvas holds drawn pixels). Screenshots of each page land in dir.
// params: {base, dir, cookies, productId}.
// Prints one JSON line with what the pages showed; exits 1 on a script error.
const j = require('./journey');
const path = require('path');

// What Chart.js drew on each canvas of the page.
function charts(page) {
  return page.$$eval('canvas', (canvases) => canvases.map((c) => {
    const chart = window.Chart && window.Chart.getChart(c);
    const ctx = c.getContext('2d');
    const pixels = c.width && c.height ? ctx.getImageData(0, 0, c.width, c.height).data : [];
    let inked = 0;
    for (let i = 3; i < pixels.length; i += 4) if (pixels[i] !== 0) inked++;
    return {
      id: c.id,
      width: c.width,
      height: c.height,
      inked,
      labels: chart ? chart.data.labels : null,
      datasets: chart ? chart.data.datasets.map((d) => ({ label: d.label, data: d.data })) : null,
    };
  }));
}

j.journey(async ({ p, out, browser }) => {
  out.pages = {};
  const { page } = await j.openPage(browser, out, { cookies: p.cookies, ownDialogs: true });

  const steps = [
    { name: 'user', url: '/rConsole?c=report&r=user', button: '#zd-report-user button[data-at="1"]', msg: '#zd-ru-msg' },
    { name: 'finance', url: '/rConsole?c=report&r=finance', button: '#zd-report-finance button[data-at="2"]', msg: '#zd-rf-msg' },
    { name: 'service', url: '/rConsole?c=report&r=service', button: '#zd-report-service button[data-at="4"]', msg: '#zd-rs-msg',
      second: '#zd-report-service button[data-at="3"]' },
    { name: 'product', url: '/rConsole?c=report&r=product&id=' + p.productId },
  ];
  for (const s of steps) {
    await page.goto(p.base + s.url, { waitUntil: 'load', timeout: 20000 });
    for (const button of [s.button, s.second].filter(Boolean)) {
      await page.evaluate((m) => { const e = document.querySelector(m); if (e) { e.textContent = ''; e.className = 'zd-msg'; } }, s.msg);
      await page.click(button);
      await page.waitForSelector(s.msg + '.zd-ok', { timeout: 15000 });
    }
    // Every chart has been drawn (from the records just refreshed).
    await page.waitForFunction(() => Array.from(document.querySelectorAll('canvas')).every((c) =>
      window.Chart && window.Chart.getChart(c)), null, { timeout: 15000 });
    await page.waitForTimeout(500);
    const shown = { charts: await charts(page) };
    if (s.name === 'finance') shown.summary = await page.$$eval('#zd-rf-summary b', (bs) => bs.map((b) => b.textContent));
    if (s.name === 'user') shown.months = await page.$$eval('#zd-ru-months tbody tr', (rs) => rs.length);
    if (s.name === 'product') shown.stats = await page.$$eval('#zd-rp-summary b', (bs) => bs.map((b) => b.textContent));
    out.pages[s.name] = shown;
    await page.screenshot({ path: path.join(p.dir, 'report-' + s.name + '.png'), fullPage: true });
  }
});
