#!/usr/bin/python3
# Two libtorrent peers on 127.0.0.1 for the peer exchange test: B seeds a torrent of one file
# (pieces of 2^exponent bytes, no tracker) and takes connections but makes none; A has nothing and
# downloads nothing (upload mode) but stays connected to B. Prints "A_PORT INFOHASH B_PORT" once A is connected to B, then
# "UPLOADED A <bytes> B <bytes>" whenever the piece bytes either has sent change. Runs until it is
# killed.
import os
import sys
import time

import libtorrent as lt


def session(extra):
    settings = {
        "listen_interfaces": "127.0.0.1:0",
        "enable_dht": False,
        "enable_lsd": False,
        "enable_upnp": False,
        "enable_natpmp": False,
        "allow_multiple_connections_per_ip": True,
        "close_redundant_connections": False,
        "alert_mask": 0,
    }
    settings.update(extra)
    return lt.session(settings)


def main():
    path, exponent, leech_dir = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    fs = lt.file_storage()
    lt.add_files(fs, path)
    t = lt.create_torrent(fs, 1 << exponent)
    lt.set_piece_hashes(t, os.path.dirname(path))
    data = lt.bencode(t.generate())
    info = lt.torrent_info(lt.bdecode(data))
    # B never connects out: whoever downloads from it must have learned where it listens.
    seeder = session({"enable_outgoing_tcp": False, "enable_outgoing_utp": False})
    leecher = session({})
    params = lt.add_torrent_params()
    params.ti = info
    params.save_path = os.path.dirname(path)
    b = seeder.add_torrent(params)
    params = lt.add_torrent_params()
    params.ti = lt.torrent_info(lt.bdecode(data))
    params.save_path = leech_dir
    # Upload mode: A downloads nothing and only stays connected, so whatever we get comes from B.
    params.flags |= lt.torrent_flags.upload_mode
    a = leecher.add_torrent(params)
    for _ in range(600):
        if b.status().is_seeding:
            break
        time.sleep(0.05)
    while not a.get_peer_info():
        a.connect_peer(("127.0.0.1", seeder.listen_port()))
        time.sleep(0.2)
    print(leecher.listen_port(), str(info.info_hashes().v1), seeder.listen_port(), flush=True)
    last = None
    while True:
        now = (a.status().total_payload_upload, b.status().total_payload_upload)
        if now != last:
            last = now
            print("UPLOADED A %d B %d" % now, flush=True)
        time.sleep(0.1)


main()
