#!/usr/bin/python3
# A libtorrent peer on 127.0.0.1 for bench/torrent_swarm.sh (runs under /usr/bin/python3, where
# Debian's python3-libtorrent imports).
#   lt_peer.py seed TORRENT DIR            seeds DIR's finished data, announcing to the torrent's
#                                          tracker; prints "seeding PORT" once the data is checked,
#                                          then runs until it is killed
#   lt_peer.py leech TORRENT DIR [PORT]    downloads into DIR, through the tracker or, with PORT,
#                                          from 127.0.0.1:PORT alone (the tracker left out); prints
#                                          "done SECONDS FIRST" (seconds from adding the torrent to
#                                          the last piece and to the first payload byte) and exits 0
#                                          once it has every piece, exits 1 after 30 minutes
import sys
import time

import libtorrent as lt


def session():
    return lt.session({
        "listen_interfaces": "127.0.0.1:0",
        "enable_dht": False,
        "enable_lsd": False,
        "enable_upnp": False,
        "enable_natpmp": False,
        "enable_outgoing_utp": False,
        "enable_incoming_utp": False,
        "allow_multiple_connections_per_ip": True,
        "alert_mask": lt.alert.category_t.error_notification,
    })


def main():
    mode, torrent, directory = sys.argv[1], sys.argv[2], sys.argv[3]
    peer_port = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    s = session()
    info = lt.torrent_info(torrent)
    params = lt.add_torrent_params()
    params.save_path = directory
    if peer_port:
        # Same info dictionary (same info hash) without the announce: only the given peer serves.
        decoded = lt.bdecode(open(torrent, "rb").read())
        decoded.pop(b"announce", None)
        decoded.pop(b"announce-list", None)
        info = lt.torrent_info(decoded)
    params.ti = info
    started = time.monotonic()
    handle = s.add_torrent(params)
    if mode == "seed":
        while not handle.status().is_seeding:
            for a in s.pop_alerts():
                print(a.message(), file=sys.stderr)
            time.sleep(0.1)
        print("seeding", s.listen_port(), flush=True)
        while True:
            time.sleep(1)
    if peer_port:
        handle.connect_peer(("127.0.0.1", peer_port))
    last_connect = time.monotonic()
    first = None
    while time.monotonic() - started < 1800:
        st = handle.status()
        if first is None and st.total_payload_download > 0:
            first = time.monotonic() - started
        if st.is_seeding:
            print("done %.3f %.3f" % (time.monotonic() - started, first or 0), flush=True)
            return 0
        if peer_port and st.num_peers == 0 and time.monotonic() - last_connect > 2:
            handle.connect_peer(("127.0.0.1", peer_port))
            last_connect = time.monotonic()
        for a in s.pop_alerts():
            print(a.message(), file=sys.stderr)
        time.sleep(0.05)
    print("gave up at", handle.status().progress, file=sys.stderr)
    return 1


sys.exit(main())
