#!/usr/bin/env bash
# Start-up time (launch to main window shown) and idle memory of the GUI, over a few runs, once
# without a home server (the Web tab stays blank and starts no web engine) and once with a home
# server on 127.0.0.1 (the upgrade check reaches it and the advertising pane starts the web
# engine). Idle memory is the resident set of the program plus all its child processes (the web
# engine's), 3 s after the window is shown. Both offscreen and on a real X display (a virtual one
# with a window manager, as scripts/with-x11 makes it; the current one when DISPLAY is set and
# PLATFORMS=x11 is asked for).
# Usage: bench/startup.sh [path/to/mirelune] [runs]     PLATFORMS="offscreen x11" by default
set -euo pipefail
if [[ ${1:-} != --inner ]]; then
  binary=$(realpath "${1:-build/bin/mirelune}")
  runs=${2:-5}
  here=$(dirname "$(realpath "$0")")
  for platform in ${PLATFORMS:-offscreen x11}; do
    echo "== $platform"
    if [[ $platform == x11 && -z ${DISPLAY:-} ]]; then
      "$here/../scripts/with-x11" env QT_QPA_PLATFORM=xcb bash "$0" --inner "$binary" "$runs"
    elif [[ $platform == x11 ]]; then
      QT_QPA_PLATFORM=xcb bash "$0" --inner "$binary" "$runs"
    else
      QT_QPA_PLATFORM=offscreen bash "$0" --inner "$binary" "$runs"
    fi
  done
  exit 0
fi
binary=$2
runs=$3
export MIRELUNE_LOOPBACK_ONLY=1 MIRELUNE_TRACE=1 MIRELUNE_NONINTERACTIVE=1
export QTWEBENGINE_CHROMIUM_FLAGS="--disable-background-networking --disable-component-update --no-first-run"
if [[ $(id -u) -eq 0 ]]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
work=$(mktemp -d)
server=
cleanup() {
  if [[ -n $server ]]; then kill "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The home server: the start page and a version file that announces nothing newer.
mkdir -p "$work/www/home/mirelune"
echo '<html><body><h1>Mirelune</h1><p>start page</p></body></html>' >"$work/www/home/mirelune/mirepage.html"
echo 'version=1.25' >"$work/www/home/mirelune/qozversion.html"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server --bind 127.0.0.1 --directory "$work/www" "$port" >/dev/null 2>&1 &
server=$!
sleep 0.5

# Resident set (KiB) of a process and all its descendants.
tree_rss() {
  local total=0 pid=$1 child
  total=$(awk '/VmRSS/{print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
  for child in $(cat /proc/"$pid"/task/*/children 2>/dev/null); do
    total=$((total + $(tree_rss "$child")))
  done
  echo "$total"
}

for mode in blank web; do
  for i in $(seq 1 "$runs"); do
    export MIRELUNE_HOME=$work/home-$mode-$i
    mkdir -p "$MIRELUNE_HOME"
    if [[ $mode == web ]]; then
      printf '[Software\\Mirelune\\Option]\n"home_server"="http://127.0.0.1:%s"\n' "$port" \
        >"$MIRELUNE_HOME/settings.reg"
    fi
    log=$work/log-$mode-$i
    start=$(date +%s%N)
    (cd "$work" && exec "$binary" 2>"$log") &
    pid=$!
    until grep -q "CMainFrame shown" "$log" 2>/dev/null; do
      if ! kill -0 "$pid" 2>/dev/null; then echo "mirelune exited early:"; cat "$log"; exit 1; fi
      sleep 0.005
    done
    shown=$(date +%s%N)
    sleep 3
    rss=$(tree_rss "$pid")
    processes=$((1 + $(cat /proc/"$pid"/task/*/children 2>/dev/null | wc -w)))
    kill -TERM "$pid"
    wait "$pid" || true
    printf '%-5s run %d: start-up to main window %d ms, idle RSS %d KiB (%d processes)\n' \
      "$mode" "$i" $(((shown - start) / 1000000)) "$rss" "$processes"
  done
done
