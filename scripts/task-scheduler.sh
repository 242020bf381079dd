#!/usr/bin/env bash
# Calls the task words of a running zdbilling from this host, as its
# scheduler. ./run.sh starts it beside the server and stops it with it; the
# systemd timer scripts/zdbilling-tasks.timer runs it once a minute
# (ZD_TASK_ONCE=1) beside scripts/zdbilling.service.
#
# Each round, in this order:
#   checkservicestatus  activates ordered services, sends renewal notices,
#                       expires services and records the NTP time (the
#                       clock guard of orders and removals wants it at least
#                       once a day)
#   runservicetask      suspends or removes one overdue service per call,
#                       then takes the automatic database backup when due
#   sendmessages        turns tickets into mails and sends a batch of queued
#                       mail and SMS
#
# Usage: scripts/task-scheduler.sh [base-url [host]]
#   base-url  default http://127.0.0.1:<port of conf/app.conf>
#   host      the Host the server answers for; default the domain of conf/app.conf
# Environment: ZD_TASK_INTERVAL seconds between rounds (default 60);
#   ZD_TASK_ONCE=1 runs one round and ends; ZD_TASK_TIMEOUT seconds one call
#   may take (default 300). The task URLs admit this host only unless
#   AllowTaskIP in conf/app.conf says otherwise.
set -uo pipefail

listen_value() {
  [ -f conf/app.conf ] || return 0
  sed -n "s/^[[:space:]]*$1[[:space:]]*=[[:space:]]*//p" conf/app.conf | head -n1 | tr -d '\r' | sed 's/[[:space:]]*;.*$//'
}

port="$(listen_value port)"
[[ "$port" =~ ^[0-9]+$ ]] || port=80
base="${1:-http://127.0.0.1:${port}}"
host="${2:-$(listen_value domain | sed -e 's#^https\?://##')}"
interval="${ZD_TASK_INTERVAL:-60}"
[[ "$interval" =~ ^[0-9]+$ ]] && [ "$interval" -ge 1 ] || interval=60
timeout="${ZD_TASK_TIMEOUT:-300}"
[[ "$timeout" =~ ^[0-9]+$ ]] && [ "$timeout" -ge 1 ] || timeout=300

log() { printf '%s task-scheduler: %s\n' "$(date '+%Y/%m/%d %H:%M:%S')" "$*" >&2; }

call() {
  local word="$1" out
  local args=(-sS --max-time "$timeout" --noproxy '*')
  [ -n "$host" ] && args+=(-H "Host: ${host}")
  if ! out="$(curl "${args[@]}" "${base}/process?c=${word}" 2>&1)"; then
    log "${word}: ${out}"
    return 1
  fi
  # The tasks answer short progress texts that nobody parses; failures are
  # worth a line in the log.
  case "$out" in *-1\|*|*rror*) log "${word}: ${out:0:300}" ;; esac
  return 0
}

round() {
  call checkservicestatus
  call runservicetask
  call sendmessages
}

if [ "${ZD_TASK_ONCE:-0}" = 1 ]; then
  round
  exit 0
fi

# Stop at once when the one who started it stops it.
trap 'exit 0' TERM INT
while :; do
  round
  sleep "$interval" &
  wait $!
done
