#!/usr/bin/python3
# A libtorrent seeder on 127.0.0.1 for the interop tests: makes a hybrid (v1 + v2) torrent of a
# folder, with pad files between the files, seeds it, and prints "PORT V1INFOHASH" once it
# listens. Runs until it is killed.
import os
import sys
import time

import libtorrent as lt


def main():
    folder = sys.argv[1]
    fs = lt.file_storage()
    lt.add_files(fs, folder)
    t = lt.create_torrent(fs, 16384)  # both versions and pad files by default
    lt.set_piece_hashes(t, os.path.dirname(folder))
    data = lt.bencode(t.generate())
    with open(folder + ".torrent", "wb") as out:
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
    params.save_path = os.path.dirname(folder)
    handle = session.add_torrent(params)
    for _ in range(600):
        if handle.status().is_seeding:
            break
        time.sleep(0.05)
    hashes = params.ti.info_hashes()
    if not hashes.has_v2():
        sys.exit("not a hybrid torrent")
    print(session.listen_port(), str(hashes.v1), flush=True)
    while True:
        time.sleep(1)


main()
