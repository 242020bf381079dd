#!/usr/bin/env bash
# Installs what the page tests need: Debian's chromium, the Noto CJK fonts (the
# default themes are Chinese: without a CJK font a screenshot shows empty
# boxes) and playwright-core (from npm, into tests/browser/node_modules).
# Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive
wanted=()
[ -x /usr/bin/chromium ] || wanted+=(chromium)
dpkg-query -W -f='${Status}' fonts-noto-cjk 2>/dev/null | grep -q 'ok installed' || wanted+=(fonts-noto-cjk)
command -v npm >/dev/null 2>&1 || wanted+=(nodejs npm)
if [ ${#wanted[@]} -gt 0 ]; then
  apt-get update -qq && apt-get install -y -qq --no-install-recommends "${wanted[@]}" >/dev/null
fi
if [ ! -d tests/browser/node_modules/playwright-core ]; then
  (cd tests/browser && npm install --no-audit --no-fund --silent >/dev/null)
fi
