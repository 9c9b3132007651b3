#!/usr/bin/env bash
# Start-up time (launch to main window shown) and idle memory of the GUI, over a few runs.
# Usage: bench/startup.sh [path/to/mirelune] [runs]
set -euo pipefail
binary=$(realpath "${1:-build/bin/mirelune}")
runs=${2:-5}
export MIRELUNE_LOOPBACK_ONLY=1 MIRELUNE_TRACE=1 MIRELUNE_NONINTERACTIVE=1
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
if [[ $(id -u) -eq 0 ]]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MIRELUNE_HOME=$work/home

for i in $(seq 1 "$runs"); do
  log=$work/log$i
  start=$(date +%s%N)
  (cd "$work" && exec "$binary" 2>"$log") &
  pid=$!
  until grep -q "CMainFrame shown" "$log" 2>/dev/null; do
    if ! kill -0 "$pid" 2>/dev/null; then echo "mirelune exited early:"; cat "$log"; exit 1; fi
    sleep 0.005
  done
  shown=$(date +%s%N)
  sleep 2
  rss=$(awk '/VmRSS/{print $2}' /proc/$pid/status)
  kill -TERM "$pid"
  wait "$pid" || true
  printf 'run %d: start-up to main window %d ms, idle RSS %d KiB\n' "$i" $(((shown - start) / 1000000)) "$rss"
done
