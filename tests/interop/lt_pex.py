#!/usr/bin/python3
# Two libtorrent peers on 127.0.0.1 for the peer exchange tests: B seeds a torrent of one file
# (pieces of 2^exponent bytes, no tracker) and takes connections but makes none; A has nothing and
# downloads nothing (upload mode), so whatever it serves comes from nowhere.
#   lt_pex.py FILE EXPONENT A_DIR          A is connected to B. Prints "A_PORT INFOHASH B_PORT"
#                                          once it is, then "UPLOADED A <bytes> B <bytes>"
#                                          whenever the piece bytes either has sent change.
#   lt_pex.py FILE EXPONENT A_DIR learn    A knows no one. Prints "A_PORT INFOHASH B_PORT", then
#                                          "A PEERS <ports>" whenever the ports A is connected to
#                                          change.
# Runs until it is killed.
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
    path, exponent, a_dir = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    learn = len(sys.argv) > 4 and sys.argv[4] == "learn"
    fs = lt.file_storage()
    lt.add_files(fs, path)
    t = lt.create_torrent(fs, 1 << exponent)
    lt.set_piece_hashes(t, os.path.dirname(path))
    data = lt.bencode(t.generate())
    info = lt.torrent_info(lt.bdecode(data))
    # B never connects out: whoever reaches it must have learned where it listens.
    seeder = session({"enable_outgoing_tcp": False, "enable_outgoing_utp": False})
    leecher = session({})
    params = lt.add_torrent_params()
    params.ti = info
    params.save_path = os.path.dirname(path)
    b = seeder.add_torrent(params)
    params = lt.add_torrent_params()
    params.ti = lt.torrent_info(lt.bdecode(data))
    params.save_path = a_dir
    params.flags |= lt.torrent_flags.upload_mode
    a = leecher.add_torrent(params)
    for _ in range(600):
        if b.status().is_seeding:
            break
        time.sleep(0.05)
    while not learn and not a.get_peer_info():
        a.connect_peer(("127.0.0.1", seeder.listen_port()))
        time.sleep(0.2)
    print(leecher.listen_port(), str(info.info_hashes().v1), seeder.listen_port(), flush=True)
    last = None
    while True:
        if learn:
            now = sorted(p.ip[1] for p in a.get_peer_info())
            if now != last:
                print("A PEERS", " ".join(str(port) for port in now), flush=True)
        else:
            now = (a.status().total_payload_upload, b.status().total_payload_upload)
            if now != last:
                print("UPLOADED A %d B %d" % now, flush=True)
        last = now
        time.sleep(0.1)


main()
