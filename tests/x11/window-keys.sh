#!/usr/bin/env bash
# The real program on a virtual X display with a window manager, driven by xdotool as a user
# would: it plays the file given on its command line (the title shows the file's tags), F puts
# the window in full screen and Esc takes it out, Space pauses without leaving the window, and
# SIGTERM ends it cleanly. Run through scripts/with-x11.
set -euo pipefail
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/run"
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=size=320x240:rate=25:duration=60" \
  -metadata title="Key Pattern" "$work/pattern.mkv"

export MIRELUNE_HOME="$work/home" MIRELUNE_LOOPBACK_ONLY=1 MIRELUNE_NONINTERACTIVE=1
export QT_QPA_PLATFORM=xcb
(cd "$work/run" && exec "$program" "$work/pattern.mkv") >"$work/out.log" 2>&1 &
pid=$!
fail() {
  echo "window-keys: $*" >&2
  tail -20 "$work/out.log" >&2 || true
  kill -KILL "$pid" 2>/dev/null || true
  exit 1
}
wait_for() {  # wait_for SECONDS COMMAND...
  local limit=$1; shift
  for _ in $(seq $((limit * 10))); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    sleep 0.1
  done
  return 1
}
fullscreen() { xprop -id "$win" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN; }
not_fullscreen() { ! fullscreen; }

# A search can meet a window that goes away while it is being looked at (xdotool then fails
# with BadWindow), so it is retried until a visible window holds the title.
find_window() { win=$(xdotool search --onlyvisible --name "Key Pattern" 2>/dev/null | head -1) && [[ -n $win ]]; }
win=
wait_for 60 find_window || true
find_window || fail "the title never showed the file's tag"
xdotool windowactivate --sync "$win" || true
sleep 0.5
xdotool key --window "$win" f
wait_for 10 fullscreen || fail "F did not put the window in full screen"
xdotool key --window "$win" Escape
wait_for 10 not_fullscreen || fail "Esc did not leave full screen"
xdotool key --window "$win" space
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "the program ended"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[[ $status -eq 0 ]] || fail "exit status $status after SIGTERM"
echo "window-keys: ok"
