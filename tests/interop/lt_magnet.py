#!/usr/bin/python3
# A libtorrent peer on 127.0.0.1 that starts from a magnet link (no metadata) and learns the
# metadata from the peers that connect to it. Prints its listening port, then "metadata NAME"
# once it has the metadata. Runs until it is killed.
import sys
import time

import libtorrent as lt


def main():
    uri, save = sys.argv[1], sys.argv[2]
    session = lt.session({
        "listen_interfaces": "127.0.0.1:0",
        "enable_dht": False,
        "enable_lsd": False,
        "enable_upnp": False,
        "enable_natpmp": False,
        "allow_multiple_connections_per_ip": True,
        "announce_to_all_trackers": True,
        "alert_mask": 0,
    })
    params = lt.parse_magnet_uri(uri)
    params.save_path = save
    handle = session.add_torrent(params)
    print(session.listen_port(), flush=True)
    while not handle.status().has_metadata:
        time.sleep(0.05)
    print("metadata", handle.torrent_file().name(), flush=True)
    while True:
        time.sleep(1)


main()
