#!/usr/bin/env bash
# The link launcher of zd_static_program (cmake/static_program.cmake): runs
# the link command it is given with -static and every shared library named
# by path replaced by the archive beside it. A module program starts for
# every request, and a static one starts without the dynamic loader's work
# (opening, mapping and relocating libcrypto, libstdc++, RE2, ...).
# When a library has no archive, or the static link fails (an archive that
# needs libraries the command does not name), the command runs as given and
# the program is linked dynamically, as every other program.
set -uo pipefail
static=()
for arg in "$@"; do
  case "$arg" in
    /*.so)
      archive="${arg%.so}.a"
      if [ ! -f "$archive" ]; then
        echo "static_link: no archive for $arg; linking dynamically" >&2
        exec "$@"
      fi
      static+=("$archive")
      ;;
    -Wl,--as-needed) ;;  # about shared libraries only
    *) static+=("$arg") ;;
  esac
done
if ! log="$("${static[@]}" -static 2>&1)"; then
  printf '%s\n' "$log" | tail -n 5 >&2
  echo "static_link: the static link failed (last lines above); linking dynamically" >&2
  exec "$@"
fi
# glibc's notes on name look-ups in static programs are expected: the
# programs run on the system they were built on.
printf '%s\n' "$log" | grep -v -e "in statically linked applications requires at runtime" \
  -e "in function \`" -e '^$' >&2 || true
