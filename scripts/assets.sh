#!/usr/bin/env bash
# Copies the assets that come from Debian packages into static/ (they are not
# kept in the repository). Safe to run again: a file already in place and
# unchanged is left alone.
set -euo pipefail
cd "$(dirname "$0")/.."

# copy_asset DEST SOURCE... : the first SOURCE that exists becomes DEST.
copy_asset() {
  local dest="$1"; shift
  local src
  for src in "$@"; do
    if [ -f "$src" ]; then
      mkdir -p "$(dirname "$dest")"
      if ! cmp -s "$src" "$dest"; then
        install -m 0644 "$src" "$dest"
      fi
      return 0
    fi
  done
  echo "assets: none of $* found for $dest" >&2
  return 1
}

# Captcha font (fonts-dejavu-core).
copy_asset static/fonts/imgcode.ttf \
  /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf \
  /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf

# jQuery for the console and client-area pages (libjs-jquery).
copy_asset static/js/jquery.min.js /usr/share/javascript/jquery/jquery.min.js

# Chart.js for the console's report charts (libjs-chart.js; its UMD build
# defines the global Chart the report pages call).
copy_asset static/js/chart.min.js /usr/share/javascript/chart.js/chart.min.js

# SortableJS for the console's menu editor, where entries are ordered and
# nested by drag and drop (libjs-sortable).
copy_asset static/js/Sortable.min.js /usr/share/javascript/sortable/Sortable.min.js
