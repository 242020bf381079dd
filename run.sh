#!/usr/bin/env bash
# ./run.sh : install what is missing, build, start the private MariaDB,
# create the database and conf/app.conf when absent, then serve.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/assets.sh
scripts/build.sh release
scripts/mariadb.sh var/mariadb start
scripts/install.sh var/mariadb
if [ ! -x build/zdbilling/zdbilling ]; then
  echo "The database and conf/app.conf are ready; the zdbilling server is not built yet, so there is nothing to serve."
  exit 0
fi
listen_value() { sed -n "s/^[[:space:]]*$1[[:space:]]*=[[:space:]]*//p" conf/app.conf | head -n1 | tr -d '\r'; }
host="$(listen_value domain | sed -e 's#^https\?://##')"
port="$(listen_value port)"
echo "zdbilling serves http://${host:-127.0.0.1}:${port:-80}/ (Ctrl-C stops it)"
exec build/zdbilling/zdbilling
