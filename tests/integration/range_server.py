#!/usr/bin/env python3
"""A servent's upload side in miniature, for download tests: serves one file at
/get/<index>/<name> with byte ranges (206 and Content-Range), on a given address and port.
--corrupt makes every byte from that offset on wrong (a source with another file's bytes);
--busy answers 503 to everything; --rate sends at most that many bytes a second; --extra sends
that many bytes more than the range it announces; --silent reads requests and never answers; --silent-first
does so on the first connection only; --cap serves at most that many bytes of each request (as
today's servents do: 206, the served part in Content-Range, the connection kept); --queue S
answers the first request with a queued 503 (X-Queue, X-Queued, Retry-After: S) and prints
"queued id back" when a later request carries that X-Queued id. Prints "ready"
once listening, then "request <client port> <first>-<last>" for each range it serves."""
import argparse
import http.server
import socketserver
import sys
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("address")
    parser.add_argument("port", type=int)
    parser.add_argument("file")
    parser.add_argument("--corrupt", type=int, default=-1)
    parser.add_argument("--busy", action="store_true")
    parser.add_argument("--rate", type=int, default=0)
    parser.add_argument("--extra", type=int, default=0)
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--silent-first", action="store_true")
    parser.add_argument("--cap", type=int, default=0)
    parser.add_argument("--queue", type=int, default=0)
    args = parser.parse_args()
    data = bytearray(open(args.file, "rb").read())
    if args.corrupt >= 0:
        for i in range(args.corrupt, len(data)):
            data[i] ^= 0x5A
    data = bytes(data)
    connections = []
    queued = []

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def do_GET(self):
            if self.client_address not in connections:
                connections.append(self.client_address)
            if args.silent or (args.silent_first and connections[0] == self.client_address):
                time.sleep(3600)
                return
            if args.queue and not queued:
                queued.append(True)
                self.send_response(503, "Queued")
                self.send_header("X-Queue", "position=2,length=5,limit=4,pollMin=%d,pollMax=%d"
                                 % (args.queue, args.queue * 4))
                self.send_header("X-Queued", "ID=q1 abc")
                self.send_header("Retry-After", str(args.queue))
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if args.queue and self.headers.get("X-Queued") == "ID=q1 abc":
                print("queued id back", flush=True)
            if args.busy or not self.path.startswith("/get/"):
                self.send_response(503 if args.busy else 404)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            start, end = 0, len(data) - 1
            header = self.headers.get("Range")
            if header and header.startswith("bytes="):
                first, _, last = header[6:].partition("-")
                start = int(first)
                if last:
                    end = min(int(last), len(data) - 1)
            if args.cap:
                end = min(end, start + args.cap - 1)
            if start > end:
                self.send_response(416)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            self.send_response(206 if header else 200)
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, len(data)))
            self.send_header("Content-Length", str(end - start + 1))
            self.end_headers()
            print("request %d %d-%d" % (self.client_address[1], start, end), flush=True)
            try:
                if args.extra:
                    self.wfile.write(data[start:end + 1] + b"\xEE" * args.extra)
                    return
                if not args.rate:
                    self.wfile.write(data[start:end + 1])
                    return
                block = max(1, args.rate // 20)
                for at in range(start, end + 1, block):
                    self.wfile.write(data[at:min(at + block, end + 1)])
                    time.sleep(0.05)
            except (BrokenPipeError, ConnectionResetError):
                pass

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True
        allow_reuse_address = True

    server = Server((args.address, args.port), Handler)
    print("ready", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
