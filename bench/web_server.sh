#!/usr/bin/env bash
# The web listener against nginx on the same directory: ab with 8 concurrent clients for a 1 KB
# file (kept connections, ab -k, and a connection per request) and a 100 MB file; requests/s,
# MB/s and our figure as a share of nginx's. Then 300 slowloris connections (from 30 loopback
# addresses, 10 each, a byte a second) and the time a fresh client waits for its answer.
# Usage: bench/web_server.sh [build dir] [requests for 1 KB] [requests for 100 MB]
set -euo pipefail
build=$(realpath "${1:-build}")
small_n=${2:-20000}
big_n=${3:-40}
export MIRELUNE_LOOPBACK_ONLY=1
ours_bin="$build/bin/bench_WebServerBench"
[[ -x $ours_bin ]] || { echo "build bench_WebServerBench first" >&2; exit 1; }
work=$(mktemp -d)
ours= theirs=
cleanup() {
  if [[ -n $ours ]]; then kill "$ours" 2>/dev/null || true; wait "$ours" 2>/dev/null || true; fi
  if [[ -n $theirs ]]; then kill "$theirs" 2>/dev/null || true; wait "$theirs" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/nginx"
# nginx's workers run as another user when started as root: they must be able to read the root.
chmod 755 "$work" "$work/www"
head -c 1024 /dev/urandom >"$work/www/small.bin"
head -c $((100 * 1024 * 1024)) /dev/urandom >"$work/www/big.bin"
chmod 644 "$work/www/"*.bin
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
port_ours=$(free_port)
port_theirs=$(free_port)

"$ours_bin" "$work/www" "$port_ours" 8 >"$work/ours.log" 2>&1 &
ours=$!

cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port_theirs;
    root $work/www;
  }
}
CONF
/usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' 2>"$work/nginx/stderr" &
theirs=$!

for port in "$port_ours" "$port_theirs"; do
  for _ in $(seq 50); do
    if curl -s --noproxy '*' -o /dev/null "http://127.0.0.1:$port/small.bin"; then break; fi
    sleep 0.1
  done
done

# "requests/s MB/s" of one ab run: port, requests, file, extra ab options.
measure() {
  local out
  out=$(ab -q ${4:-} -n "$2" -c 8 "http://127.0.0.1:$1/$3" 2>&1)
  if grep -qE 'Failed requests: *[1-9]|Non-2xx' <<<"$out"; then
    echo "failed or non-200 requests on port $1:" >&2
    grep -E 'Failed|Non-2xx' <<<"$out" >&2
  fi
  awk '/^Requests per second/{r=$4} /^Transfer rate/{t=$3} END{printf "%.1f %.1f\n", r, t/1024}' <<<"$out"
}

printf '%-12s %-8s %12s %10s\n' file server requests/s MB/s
for run in "small.bin -k" "small.bin" "big.bin -k"; do
  read -r file keep <<<"$run"
  n=$small_n
  [[ $file == big.bin ]] && n=$big_n
  label="$file${keep:+ $keep}"
  read -r rq_ours mb_ours < <(measure "$port_ours" "$n" "$file" "$keep")
  read -r rq_theirs mb_theirs < <(measure "$port_theirs" "$n" "$file" "$keep")
  printf '%-12s %-8s %12s %10s\n' "$label" ours "$rq_ours" "$mb_ours" "$label" nginx "$rq_theirs" "$mb_theirs"
  awk -v a="$rq_ours" -v b="$rq_theirs" -v f="$label" \
    'BEGIN{printf "%-12s ours/nginx requests/s: %.2f\n", f, (b > 0 ? a / b : 0)}'
done

# Slowloris: every connection sends a request head one byte a second and never ends it.
python3 - "$port_ours" <<'PY'
import socket, sys, time
port = int(sys.argv[1])
held = []
for i in range(300):
    s = socket.socket()
    s.bind(("127.0.0.%d" % (2 + i // 10), 0))
    s.connect(("127.0.0.1", port))
    held.append(s)
head = b"GET /small.bin HTTP/1.1\r\nHost: x\r\nX-Slow: " + b"a" * 64
worst = 0.0
for second in range(5):
    for s in held:
        try:
            s.send(head[second:second + 1])
        except OSError:
            pass
    start = time.monotonic()
    fresh = socket.create_connection(("127.0.0.1", port), timeout=10)
    fresh.sendall(b"GET /small.bin HTTP/1.0\r\n\r\n")
    answer = b""
    while True:
        chunk = fresh.recv(65536)
        if not chunk:
            break
        answer += chunk
    took = time.monotonic() - start
    fresh.close()
    ok = answer.startswith(b"HTTP/1.0 200")
    worst = max(worst, took)
    print("slowloris 300: fresh client answered in %.1f ms (%s)" % (took * 1000, "200" if ok else "FAILED"))
    time.sleep(1)
print("slowloris 300: worst %.1f ms" % (worst * 1000))
PY
