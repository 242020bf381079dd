// Debian's headless chromium driven by playwright-core, and a flow's
// parameters read from the JSON file named on the command line. Flows use
// these through journey.js, the harness of the browser journeys.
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

module.exports = { launchChromium, readParams };
