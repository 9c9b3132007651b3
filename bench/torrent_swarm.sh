#!/usr/bin/env bash
# One torrent of random data in a swarm on 127.0.0.1: opentracker, two aria2c and two libtorrent
# seeders. Then, one after another and each into an empty directory, our node (driven through
# its console), aria2c and libtorrent download it; wall time, MiB/s, peak resident memory and a
# byte-for-byte check of each. Then seeding: libtorrent downloads the torrent once from our node
# alone (seeding the files it just finished) and once from one aria2c seeder alone.
# Times: our node from the `torrent` command until `torrents` says "over" (asked every 0.1 s),
# aria2c its whole process, libtorrent from adding the torrent in its running session. Memory:
# our node's VmHWM when done, the others' "Maximum resident set size"; while seeding, the
# seeder's largest VmRSS sampled every 0.1 s during that one download.
# Usage: [SIZE_MB=512] [PIECE_EXP=18] bench/torrent_swarm.sh [build dir]
#   SIZE_MB   size of the torrent's one file in MiB (default 512)
#   PIECE_EXP pieces of 2^PIECE_EXP bytes (default 18: 256 KiB; 20 is 1 MiB)
# Needs aria2, opentracker, mktorrent, python3-libtorrent. Everything it writes goes to one temp
# directory, removed at the end (MIRELUNE_BENCH_KEEP=1 keeps it and says where).
set -euo pipefail
here=$(dirname "$(realpath "$0")")
build=$(realpath "${1:-build}")
size_mb=${SIZE_MB:-512}
piece_exp=${PIECE_EXP:-18}
node_bin="$build/bin/mirelune-node"
[[ -x $node_bin ]] || { echo "build mirelune-node first ($node_bin)" >&2; exit 1; }
for p in /usr/bin/aria2c /usr/bin/opentracker /usr/bin/mktorrent /usr/bin/time; do
  [[ -x $p ]] || { echo "$p is missing: run scripts/install-deps" >&2; exit 1; }
done
/usr/bin/python3 -c 'import libtorrent' 2>/dev/null || { echo "python3-libtorrent is missing" >&2; exit 1; }
export MIRELUNE_LOOPBACK_ONLY=1
unset MIRELUNE_TRACE

work=$(mktemp -d)
started=()  # PIDs of every program this script started
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [[ ${MIRELUNE_BENCH_KEEP:-0} == 1 ]]; then echo "kept $work" >&2; else rm -rf "$work"; fi
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
now() { date +%s.%N; }
load1() { cut -d' ' -f1 /proc/loadavg; }
# A process's resident-set high-water mark and current size, in KiB.
hwm_kb() { awk '/^VmHWM/{print $2}' "/proc/$1/status"; }
rss_kb() { awk '/^VmRSS/{print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
# "Maximum resident set size" (KiB) from a /usr/bin/time -v report.
time_rss_kb() { awk -F': ' '/Maximum resident set size/{print $2}' "$1"; }
wait_for() {  # wait_for SECONDS COMMAND...: true once COMMAND succeeds
  local until=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < until)) || return 1
    sleep 0.1
  done
}

rows=() notes=()
row() {  # row PHASE PROGRAM SECONDS RSS_KB CHECK
  local mbs
  mbs=$(awk -v s="$3" -v m="$size_mb" 'BEGIN{printf "%.1f", (s > 0 ? m / s : 0)}')
  rows+=("$(printf '%-9s %-22s %9.2f %8s %9.1f %-6s %5s' "$1" "$2" "$3" "$mbs" \
    "$(awk -v k="$4" 'BEGIN{print k / 1024}')" "$5" "$(load1)")")
  echo "  $1 $2: $3 s" >&2
}
same() { cmp -s "$work/src/payload.bin" "$1" && echo ok || echo DIFFER; }

# --- the torrent and the tracker ---------------------------------------------------------------
echo "making $size_mb MiB of random data and the torrent (pieces of 2^$piece_exp bytes)" >&2
mkdir -p "$work/src" "$work/tracker"
head -c $((size_mb * 1024 * 1024)) /dev/urandom >"$work/src/payload.bin"
tracker_port=$(free_port)
torrent=$work/payload.torrent
mktorrent -p -a "http://127.0.0.1:$tracker_port/announce" -l "$piece_exp" -o "$torrent" \
  "$work/src/payload.bin" >/dev/null
info_hash=$(aria2c -S "$torrent" | awk '/Info Hash/{print $3}')
echo "$info_hash" >"$work/tracker/whitelist.txt"
opentracker -i 127.0.0.1 -p "$tracker_port" -P "$tracker_port" -A 127.0.0.1 -d "$work/tracker" \
  -w whitelist.txt -u nobody >"$work/tracker.log" 2>&1 &
started+=($!)
listening() { python3 -c "import socket,sys; socket.create_connection(('127.0.0.1',$1),1)" 2>/dev/null; }
wait_for 10 listening "$tracker_port"
# Seeds the tracker lists for the torrent (its scrape's "complete").
seeds_listed() {
  python3 - "$tracker_port" "$info_hash" <<'PY'
import re, sys, urllib.parse, urllib.request
port, hexhash = sys.argv[1], sys.argv[2]
url = "http://127.0.0.1:%s/scrape?info_hash=%s" % (port, urllib.parse.quote(bytes.fromhex(hexhash)))
opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
body = opener.open(url, timeout=2).read()
m = re.search(rb"8:completei(\d+)e", body)
print(m.group(1).decode() if m else 0)
PY
}

aria2_args() {  # aria2_args PORT DIR LOG: an aria2c held to loopback
  echo --enable-dht=false --enable-dht6=false --bt-enable-lpd=false --enable-peer-exchange=false \
    --disable-ipv6=true --interface=127.0.0.1 --bt-external-ip=127.0.0.1 --enable-rpc=false \
    --file-allocation=none --listen-port="$1" --summary-interval=0 --console-log-level=warn \
    --dir="$2" --log="$3" --log-level=notice
}

# --- four seeders: the data hard-linked into a directory of each --------------------------------
echo "starting 2 aria2c and 2 libtorrent seeders" >&2
aria2_seed_pids=() aria2_seed_ports=() lt_seed_pids=()
for i in 1 2; do
  mkdir -p "$work/seed-aria2-$i"
  ln "$work/src/payload.bin" "$work/seed-aria2-$i/payload.bin"
  port=$(free_port)
  # shellcheck disable=SC2046
  aria2c $(aria2_args "$port" "$work/seed-aria2-$i" "$work/seed-aria2-$i.log") \
    --check-integrity=true --seed-ratio=0.0 "$torrent" >"$work/seed-aria2-$i.out" 2>&1 &
  started+=($!) aria2_seed_pids+=($!) aria2_seed_ports+=("$port")
done
for i in 1 2; do
  mkdir -p "$work/seed-lt-$i"
  ln "$work/src/payload.bin" "$work/seed-lt-$i/payload.bin"
  /usr/bin/python3 "$here/lt_peer.py" seed "$torrent" "$work/seed-lt-$i" \
    >"$work/seed-lt-$i.out" 2>"$work/seed-lt-$i.err" &
  started+=($!) lt_seed_pids+=($!)
done
four_seeds() { [[ $(seeds_listed) -ge 4 ]]; }
if ! wait_for 300 four_seeds; then
  echo "the four seeders did not all announce (tracker lists $(seeds_listed))" >&2
  exit 1
fi

# --- 1. downloads ------------------------------------------------------------------------------
# Our node, driven through its console: a command, then its reply lines up to ".".
echo "downloading with mirelune-node" >&2
node_port=$(free_port)
mkdir -p "$work/ours-home" "$work/ours-work"
echo "http://127.0.0.1:1/none" >"$work/ours-work/WebCache.net"  # no web cache is ever asked
printf '[Software\\Mirelune\\Option]\n"bt_port"=dword:%08x\n"dht_enabled"=dword:00000000\n' \
  "$node_port" >"$work/ours-home/settings.reg"
coproc NODE { cd "$work/ours-work" && MIRELUNE_HOME="$work/ours-home" exec "$node_bin" 2>"$work/ours.err"; }
# shellcheck disable=SC2153 # set by coproc
node_pid=$NODE_PID
started+=("$node_pid")
node_in=${NODE[1]} node_out=${NODE[0]}
read -r -t 20 -u "$node_out" _ || { echo "mirelune-node did not start" >&2; exit 1; }
reply=()
command_node() {
  local line
  reply=()
  echo "$1" >&"$node_in"
  while read -r -t 20 -u "$node_out" line; do
    [[ $line == . ]] && return 0
    reply+=("$line")
  done
  echo "no reply from mirelune-node to $1" >&2
  return 1
}
command_node "seedlimit 100000 24"
t0=$(now)
command_node "torrent $torrent"
[[ ${reply[0]:-} == job* ]] || { echo "torrent refused: ${reply[*]}" >&2; exit 1; }
name=$(cut -f3 <<<"${reply[0]}")
ours_done=0
give_up=$((SECONDS + 1800))
while ((!ours_done)); do
  ((SECONDS < give_up)) || { echo "mirelune-node did not finish in 30 minutes" >&2; exit 1; }
  command_node torrents
  for line in "${reply[@]}"; do
    IFS=$'\t' read -r _ n progress _ <<<"$line"
    if [[ $n == "$name" && $progress == over ]]; then ours_done=1; fi
  done
  ((ours_done)) || sleep 0.1
  kill -0 "$node_pid" 2>/dev/null || { echo "mirelune-node ended" >&2; exit 1; }
done
t1=$(now)
ours_file=$(find "$work/ours-home" "$work/ours-work" -name payload.bin -type f | head -1)
ours_dl=$(awk -v a="$t0" -v b="$t1" 'BEGIN{print b - a}')
row download mirelune-node "$ours_dl" \
  "$(hwm_kb "$node_pid")" "$(same "$ours_file")"
command_node "stoptorrent $name"  # out of the swarm until it seeds below

echo "downloading with aria2c" >&2
mkdir -p "$work/leech-aria2"
port=$(free_port)
t0=$(now)
# shellcheck disable=SC2046
/usr/bin/time -v -o "$work/leech-aria2.time" aria2c $(aria2_args "$port" "$work/leech-aria2" \
  "$work/leech-aria2.log") --seed-time=0 "$torrent" >"$work/leech-aria2.out" 2>&1
t1=$(now)
aria2_dl=$(awk -v a="$t0" -v b="$t1" 'BEGIN{print b - a}')
row download aria2c "$aria2_dl" \
  "$(time_rss_kb "$work/leech-aria2.time")" "$(same "$work/leech-aria2/payload.bin")"

echo "downloading with libtorrent" >&2
mkdir -p "$work/leech-lt"
t0=$(now)
/usr/bin/time -v -o "$work/leech-lt.time" /usr/bin/python3 "$here/lt_peer.py" leech "$torrent" \
  "$work/leech-lt" >"$work/leech-lt.out" 2>"$work/leech-lt.err"
t1=$(now)
# Timed like ours, from the torrent's start in a running program (the interpreter's start-up is
# left out; the process's whole time goes to the notes).
lt_dl=$(awk '$1 == "done" {print $2}' "$work/leech-lt.out")
notes+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN{printf "download with libtorrent: %.2f s for the whole python process", b - a}')")
row download "libtorrent (python)" "$lt_dl" \
  "$(time_rss_kb "$work/leech-lt.time")" "$(same "$work/leech-lt/payload.bin")"

# --- 2. seeding: libtorrent fetches from one seeder alone -------------------------------------
# Only aria2c seeder 1 stays; the leecher gets a copy of the torrent without its tracker and the
# seeder's address, so nobody else serves it. Peak memory here is the seeder's highest resident
# set sampled every 0.1 s while it serves this one download.
for pid in "${aria2_seed_pids[1]}" "${lt_seed_pids[@]}"; do kill "$pid"; done
seed_from() {  # seed_from LABEL SEEDER_PID SEEDER_PORT: sets seed_seconds
  local dir=$work/leech-from-$1 peak=0 rss t0 t1 leecher
  mkdir -p "$dir"
  t0=$(now)
  /usr/bin/python3 "$here/lt_peer.py" leech "$torrent" "$dir" "$3" >"$dir.out" 2>"$dir.err" &
  leecher=$!
  started+=("$leecher")
  while kill -0 "$leecher" 2>/dev/null; do
    rss=$(rss_kb "$2")
    ((rss > peak)) && peak=$rss
    sleep 0.1
  done
  wait "$leecher" || { echo "libtorrent could not fetch from $1: $(tail -3 "$dir.err")" >&2; }
  t1=$(now)
  seed_seconds=$(awk -v a="$t0" -v b="$t1" 'BEGIN{print b - a}')
  row seed "$1" "$seed_seconds" "$peak" "$(same "$dir/payload.bin")"
  notes+=("$(awk -v l="$1" '$1 == "done" {printf "seed from %s: first payload byte after %.2f s, last piece %.2f s later", l, $3, $2 - $3}' "$dir.out")")
}
echo "libtorrent fetching from our node alone" >&2
command_node "resumetorrent $name"
seed_from mirelune-node "$node_pid" "$node_port"
ours_seed=$seed_seconds
command_node "stoptorrent $name"
echo "libtorrent fetching from one aria2c alone" >&2
seed_from aria2c "${aria2_seed_pids[0]}" "${aria2_seed_ports[0]}"
aria2_seed=$seed_seconds

# --- the table ---------------------------------------------------------------------------------
echo
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $size_mb MiB in pieces of $((1 << piece_exp)) bytes," \
  "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-9s %-22s %9s %8s %9s %-6s %5s\n' phase program seconds MiB/s "peak MiB" check load
printf '%s\n' "${rows[@]}"
printf '%s\n' "${notes[@]}"
awk -v o="$ours_dl" -v a="$aria2_dl" -v l="$lt_dl" 'BEGIN{f = a < l ? a : l
  printf "download: our time / the faster of aria2c and libtorrent = %.2f (1.0 or less: as fast)\n", (f > 0 ? o / f : 0)}'
awk -v a="$aria2_seed" -v o="$ours_seed" \
  'BEGIN{printf "seeding: aria2c time / our time = %.2f (1.0 or more: we seed as fast)\n", (o > 0 ? a / o : 0)}'
