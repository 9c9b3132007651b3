# Sourced by the x11 scripts: starts the real program on the virtual display with a fresh
# per-user directory, playing a test pattern whose title tag names its window, and gives the
# helpers to wait for and look at that window.
# Before sourcing: name (for messages), program, title.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/run"
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc=size=320x240:rate=25:duration=60" \
  -metadata title="$title" "$work/pattern.mkv"

export MIRELUNE_HOME="$work/home" MIRELUNE_LOOPBACK_ONLY=1 MIRELUNE_NONINTERACTIVE=1
export QT_QPA_PLATFORM=xcb
(cd "$work/run" && exec "$program" "$work/pattern.mkv") >"$work/out.log" 2>&1 &
pid=$!
fail() {
  echo "$name: $*" >&2
  xwininfo -root -tree >&2 || true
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
# A search can meet a window that goes away while it is being looked at (xdotool then fails
# with BadWindow), so it is retried until a visible window holds the title.
find_window() { win=$(xdotool search --onlyvisible --name "$title" 2>/dev/null | head -1) && [[ -n $win ]]; }
fullscreen() { xprop -id "$win" _NET_WM_STATE | grep -q _NET_WM_STATE_FULLSCREEN; }
not_fullscreen() { ! fullscreen; }
# SIGTERM ends the program cleanly.
stop_program() {
  kill -0 "$pid" 2>/dev/null || fail "the program ended"
  kill -TERM "$pid"
  local status=0
  wait "$pid" || status=$?
  [[ $status -eq 0 ]] || fail "exit status $status after SIGTERM"
  echo "$name: ok"
}
win=
