#!/usr/bin/env bash
# The real program on a virtual X display with a window manager: the video fills the picture
# area with its shape (a small video is scaled up), a double click on the picture puts the window
# in full screen with the picture as large as the screen allows, and the full-screen button of
# the on-screen controller over the picture takes it out again. Run through scripts/with-x11.
set -euo pipefail
name=video-screen program=$1 title="Screen Pattern"
source "$(dirname "$0")/program.sh"
# The video output's own window (class "mpv") inside the picture area: its place on the screen.
video_window() {
  local id
  id=$(xwininfo -root -tree | awk '/"mpv"\)/ {print $1; exit}')
  [[ -n $id ]] || return 1
  eval "$(xwininfo -id "$id" | awk '/Absolute upper-left X/ {print "vx=" $NF}
    /Absolute upper-left Y/ {print "vy=" $NF} / Width:/ {print "vw=" $NF} / Height:/ {print "vh=" $NF}')"
}
# 4:3 within a pixel or two, and larger than the video's own 320x240.
fitted() { video_window && (( vw > 320 && vh > 240 && ${vw} * 3 - ${vh} * 4 <= 4 && ${vh} * 4 - ${vw} * 3 <= 4 )); }
screen_sized() { fitted && (( vw == 1280 || vh == 1024 )); }

wait_for 60 find_window || true
find_window || fail "the window never showed the file's title"
wait_for 20 fitted || fail "the video does not fill the picture area (${vw:-?}x${vh:-?})"
xdotool windowactivate --sync "$win" || true
sleep 0.5

xdotool mousemove $((vx + vw / 2)) $((vy + vh / 2)) click --repeat 2 --delay 80 1
wait_for 10 fullscreen || fail "a double click on the picture did not put the window in full screen"
wait_for 10 screen_sized || fail "in full screen the picture is ${vw}x${vh}, not the screen's size"

# The on-screen controller shows while the mouse moves over the picture; its last button, at
# the right end of its bar, is full screen.
for i in 1 2 3 4 5 6; do
  xdotool mousemove $((vx + vw - 40 + i)) $((vy + vh - 22))
  sleep 0.1
done
xdotool mousemove $((vx + vw - 32)) $((vy + vh - 22)) click 1
wait_for 10 not_fullscreen || fail "the controller's full-screen button did not leave full screen"
wait_for 10 fitted || fail "after full screen the video no longer fills the picture area"

stop_program
