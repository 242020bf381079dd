// What every browser flow starts with: Debian's headless chromium driven by
// playwright-core, and the flow's parameters read from the JSON file named
// on the command line.
const { chromium } = require('playwright-core');
const fs = require('fs');

// Quiet flags: no background traffic or updates that could reach the
// network while a test runs.
const CHROMIUM_ARGS = ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
                       '--disable-background-networking', '--disable-component-update', '--disable-sync'];

// Starts the browser; extraArgs are added to the quiet flags.
function launchChromium(extraArgs = []) {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS.concat(extraArgs) });
}

// The parameters of a flow run as `node flow.js <params.json>`.
function readParams() {
  return JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
}

// A page of a new browser context that holds the cookies, sized width x
// height, whose script errors and console errors land in out.errors.
async function openSignedInPage(browser, cookies, out, { width = 1280, height = 900 } = {}) {
  const context = await browser.newContext({ viewport: { width, height } });
  await context.addCookies(cookies);
  const page = await context.newPage();
  page.on('pageerror', (e) => out.errors.push('pageerror: ' + e.message));
  page.on('console', (m) => { if (m.type() === 'error') out.errors.push('console: ' + m.text()); });
  return { context, page };
}

module.exports = { launchChromium, readParams, openSignedInPage };
