#!/usr/bin/env bash
# The real program on a virtual X display with a window manager, driven by xdotool as a user
# would: it plays the file given on its command line (the title shows the file's tags), F puts
# the window in full screen and Esc takes it out, Space pauses without leaving the window, and
# SIGTERM ends it cleanly. Run through scripts/with-x11.
set -euo pipefail
name=window-keys program=$1 title="Key Pattern"
source "$(dirname "$0")/program.sh"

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
stop_program
