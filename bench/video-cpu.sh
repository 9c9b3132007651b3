#!/usr/bin/env bash
# CPU time of 720p video playback on a real X display (a virtual one with a window manager when
# DISPLAY is not set): Mirelune playing a clip in its Cinema tab against mpv playing the same
# clip with --vo=x11, each for the same seconds, and their ratio. Sound goes to a null output in
# both. Needs ffmpeg and mpv.
# Usage: bench/video-cpu.sh [path/to/mirelune] [seconds]
set -euo pipefail
if [[ -z ${DISPLAY:-} ]]; then
  exec "$(dirname "$(realpath "$0")")/../scripts/with-x11" bash "$(realpath "$0")" "$@"
fi
binary=$(realpath "${1:-build/bin/mirelune}")
seconds=${2:-10}
work=$(mktemp -d)
pid=
cleanup() {
  if [[ -n $pid ]]; then kill "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
clip=$work/720p.mkv
ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=$((seconds + 30))" \
  -f lavfi -i "sine=duration=$((seconds + 30))" -c:v libx264 -preset veryfast -c:a aac "$clip"

# Percent of one core that a process and its threads used over the given seconds.
cpu_percent() {
  local pid=$1 secs=$2 hz a b
  hz=$(getconf CLK_TCK)
  a=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  sleep "$secs"
  b=$(awk '{print $14 + $15}' "/proc/$pid/stat")
  echo $(((b - a) * 100 / (hz * secs)))
}

export MIRELUNE_LOOPBACK_ONLY=1 MIRELUNE_NONINTERACTIVE=1 QT_QPA_PLATFORM=xcb
export MIRELUNE_HOME=$work/home
mkdir -p "$MIRELUNE_HOME" "$work/run"
# The program's own choice of video output; no sound card here, so its audio falls back to null.
(cd "$work/run" && exec "$binary" "$clip") >"$work/mirelune.log" 2>&1 &
pid=$!
sleep 5  # start, open and the first frames
ours=$(cpu_percent "$pid" "$seconds")
kill -TERM "$pid"
wait "$pid" || true
pid=

mpv --no-config --really-quiet --vo=x11 --ao=null "$clip" >/dev/null 2>&1 &
pid=$!
sleep 5
theirs=$(cpu_percent "$pid" "$seconds")
kill -TERM "$pid"
wait "$pid" || true
pid=

echo "720p playback, $seconds s: mirelune ${ours} % of a core, mpv --vo=x11 ${theirs} %," \
  "ratio $(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
