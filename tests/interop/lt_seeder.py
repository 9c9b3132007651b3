#!/usr/bin/python3
# A libtorrent seeder on 127.0.0.1 for the interop tests: makes a torrent of one file (pieces of
# 2^exponent bytes, optionally announcing to a tracker), seeds it, and prints
# "PORT INFOHASH" once it listens. Runs until it is killed.
import os
import sys
import time

import libtorrent as lt


def main():
    path, exponent = sys.argv[1], int(sys.argv[2])
    tracker = sys.argv[3] if len(sys.argv) > 3 else ""
    fs = lt.file_storage()
    lt.add_files(fs, path)
    t = lt.create_torrent(fs, 1 << exponent)
    if tracker:
        t.add_tracker(tracker)
    lt.set_piece_hashes(t, os.path.dirname(path))
    data = lt.bencode(t.generate())
    with open(path + ".torrent", "wb") as out:
        out.write(data)
    session = lt.session({
        "listen_interfaces": "127.0.0.1:0",
        "enable_dht": False,
        "enable_lsd": False,
        "enable_upnp": False,
        "enable_natpmp": False,
        "allow_multiple_connections_per_ip": True,
        "alert_mask": 0,
    })
    params = lt.add_torrent_params()
    params.ti = lt.torrent_info(lt.bdecode(data))
    params.save_path = os.path.dirname(path)
    handle = session.add_torrent(params)
    for _ in range(600):
        if handle.status().is_seeding:
            break
        time.sleep(0.05)
    print(session.listen_port(), str(params.ti.info_hashes().v1), flush=True)
    while True:
        time.sleep(1)


main()
