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
exec build/zdbilling/zdbilling
