#!/usr/bin/env python3
"""A remote-control client from the standard library alone, for the node tests: checks the
session-id handshake, the types of every field of session-get, session-stats and torrent-get
(objects and table), the ways to name jobs, and that bad calls answer the RPC's error result
(never a crash). Usage: rpc_client.py PORT EXPECTED_JOBS [USER PASSWORD]. Prints one line per
failed check and "all checks ok" at the end when none failed; exits 1 on a failure."""
import base64
import http.client
import json
import sys

PORT = int(sys.argv[1])
EXPECTED_JOBS = int(sys.argv[2])
AUTH = None
if len(sys.argv) > 4:
    AUTH = "Basic " + base64.b64encode((sys.argv[3] + ":" + sys.argv[4]).encode()).decode()
failures = []
session_id = None


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAILED: " + what)


def post(body, with_id=True, extra=None):
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=30)
    headers = {"Content-Type": "application/json"}
    if AUTH:
        headers["Authorization"] = AUTH
    if with_id and session_id:
        headers["X-Transmission-Session-Id"] = session_id
    if extra:
        headers.update(extra)
    conn.request("POST", "/transmission/rpc", body=body, headers=headers)
    response = conn.getresponse()
    data = response.read()
    conn.close()
    return response.status, response.getheader("X-Transmission-Session-Id"), data


def call(method, arguments=None, tag=None):
    request = {"method": method}
    if arguments is not None:
        request["arguments"] = arguments
    if tag is not None:
        request["tag"] = tag
    status, _, data = post(json.dumps(request).encode())
    check(status == 200, "%s answered HTTP %d" % (method, status))
    answer = json.loads(data)
    check(isinstance(answer.get("result"), str), method + ": result is text")
    check(isinstance(answer.get("arguments"), dict), method + ": arguments is an object")
    if tag is not None:
        check(answer.get("tag") == tag, method + ": tag echoed")
    return answer


def is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool)


def is_bool(v):
    return isinstance(v, bool)


def is_text(v):
    return isinstance(v, str)


def list_of(kind):
    return lambda v: isinstance(v, list) and all(kind(x) for x in v)


def objects_with(spec):
    def test(v):
        return isinstance(v, list) and all(
            isinstance(x, dict) and all(k in x and t(x[k]) for k, t in spec.items()) for x in v)
    return test


def is_hash(v):
    return is_text(v) and len(v) == 40 and all(c in "0123456789abcdef" for c in v)


TORRENT_FIELDS = {
    "id": is_int, "hashString": is_hash, "name": is_text,
    "status": lambda v: is_int(v) and 0 <= v <= 6, "error": is_int, "errorString": is_text,
    "percentDone": lambda v: is_number(v) and 0 <= v <= 1,
    "metadataPercentComplete": lambda v: is_number(v) and 0 <= v <= 1,
    "totalSize": is_int, "sizeWhenDone": is_int, "leftUntilDone": is_int, "haveValid": is_int,
    "eta": is_int, "rateDownload": is_int, "rateUpload": is_int, "uploadRatio": is_number,
    "uploadedEver": is_int, "downloadedEver": is_int, "peersConnected": is_int,
    "peersSendingToUs": is_int, "peersGettingFromUs": is_int, "addedDate": is_int,
    "doneDate": is_int, "activityDate": is_int, "downloadDir": is_text,
    "files": objects_with({"name": is_text, "length": is_int, "bytesCompleted": is_int}),
    "fileStats": objects_with({"bytesCompleted": is_int, "wanted": is_bool, "priority": is_int}),
    "priorities": list_of(is_int), "wanted": list_of(is_int),
    "trackers": objects_with({"announce": is_text, "id": is_int, "tier": is_int}),
    "trackerStats": objects_with({"announce": is_text, "host": is_text, "id": is_int,
                                  "tier": is_int, "seederCount": is_int}),
    "peers": objects_with({"address": is_text, "port": is_int, "clientName": is_text,
                           "rateToClient": is_int, "rateToPeer": is_int}),
    "isFinished": is_bool, "isStalled": is_bool, "queuePosition": is_int, "isPrivate": is_bool,
    "magnetLink": is_text, "pieceCount": is_int, "pieceSize": is_int,
}

SESSION_FIELDS = {
    "version": is_text, "rpc-version": lambda v: v == 16, "rpc-version-minimum": lambda v: v == 14,
    "download-dir": is_text, "peer-port": is_int,
    "encryption": lambda v: v in ("required", "preferred", "tolerated"),
    "speed-limit-down": is_int, "speed-limit-down-enabled": is_bool, "speed-limit-up": is_int,
    "speed-limit-up-enabled": is_bool, "seedRatioLimit": is_number, "seedRatioLimited": is_bool,
    "dht-enabled": is_bool, "pex-enabled": is_bool, "session-id": is_text,
    "download-dir-free-space": is_int, "units": lambda v: isinstance(v, dict),
}

# Bad calls, and the tag their error result must echo (None: no tag).
BAD_CALLS = [
    (b"{not json", None),
    (b"[]", None),
    (b'{"method":"no-such-method","tag":9}', 9),
    (b'{"method":"torrent-get","arguments":{"fields":"id"},"tag":10}', 10),
    (b'{"method":"torrent-get","arguments":{"fields":["id"],"ids":{"a":1}}}', None),
    (b'{"method":"torrent-add","arguments":{}}', None),
    (b'{"method":"torrent-add","arguments":{"filename":5}}', None),
    (b'{"method":"torrent-add","arguments":{"metainfo":"bm90IGEgdG9ycmVudA=="}}', None),
    (b'{"method":"torrent-add","arguments":{"filename":"/etc/passwd"}}', None),
    (b'{"method":"torrent-add","arguments":{"filename":"magnet:?xt=urn:btih:zz"}}', None),
    (b'{"method":"torrent-add","arguments":{"filename":"magnet:?dn=x",'
     b'"download-dir":"/tmp/elsewhere"}}', None),
    (b'{"method":"session-set","arguments":{"peer-port":"high"}}', None),
    (b'{"method":"session-set","arguments":{"download-dir":"/etc"}}', None),
    (b'{"method":"session-set","arguments":{"encryption":"sometimes"}}', None),
    (b'{"method":"torrent-set","arguments":{"files-wanted":[-1]}}', None),
    (b'{"method":"free-space","arguments":{"path":"/etc"}}', None),
    (b'{"method":"torrent-remove","arguments":{"ids":[true]}}', None),
]


def check_jobs():
    fields = sorted(TORRENT_FIELDS)
    torrents = call("torrent-get", {"fields": fields})["arguments"].get("torrents", [])
    check(len(torrents) == EXPECTED_JOBS, "torrent-get lists every job (%d)" % len(torrents))
    for t in torrents:
        for name, test in TORRENT_FIELDS.items():
            check(name in t and test(t[name]),
                  "torrent-get %s of job %s: %r" % (name, t.get("id"), t.get(name)))
    ids = [t["id"] for t in torrents]
    check(len(set(ids)) == len(ids), "ids are distinct")
    check(len(set(t["hashString"] for t in torrents)) == len(ids), "hash strings are distinct")
    if torrents:
        first = torrents[0]
        by_number = call("torrent-get", {"ids": first["id"], "fields": ["id"]})["arguments"]
        check([t["id"] for t in by_number["torrents"]] == [first["id"]], "ids as one number")
        by_hash = call("torrent-get", {"ids": [first["hashString"].upper()], "fields": ["id"]})
        check([t["id"] for t in by_hash["arguments"]["torrents"]] == [first["id"]],
              "ids as a hash string")
        table = call("torrent-get", {"ids": ids, "fields": ["id", "name"], "format": "table"})
        rows = table["arguments"]["torrents"]
        check(rows and rows[0] == ["id", "name"] and len(rows) == len(ids) + 1,
              "format table: the names, then one row per job")
    recent = call("torrent-get", {"ids": "recently-active", "fields": ["id"]})["arguments"]
    check(isinstance(recent.get("removed"), list), "recently-active tells the removed ids")
    none = call("torrent-get", {"ids": [999999], "fields": ["id"]})["arguments"]
    check(none.get("torrents") == [], "an id of no job names nothing")


def check_bad_calls():
    for body, tag in BAD_CALLS:
        status, _, data = post(body)
        check(status == 200, "%r answered HTTP %d" % (body, status))
        try:
            answer = json.loads(data)
        except ValueError:
            check(False, "%r: the answer is JSON" % body)
            continue
        check(answer.get("result") not in (None, "success"), "%r: an error result" % body)
        if tag is not None:
            check(answer.get("tag") == tag, "%r: tag echoed" % body)
    after = call("session-stats")["arguments"]
    check(after.get("torrentCount") == EXPECTED_JOBS, "bad calls added or removed nothing")

    # A body beyond the cap is refused before it is sent.
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=30)
    headers = {"X-Transmission-Session-Id": session_id, "Content-Length": str(64 << 20)}
    if AUTH:
        headers["Authorization"] = AUTH
    conn.putrequest("POST", "/transmission/rpc")
    for k, v in headers.items():
        conn.putheader(k, v)
    conn.endheaders()
    conn.send(b'{"method":"session-get"')
    response = conn.getresponse()
    check(response.status == 413, "a huge body gets 413 (got %d)" % response.status)
    conn.close()


def main():
    global session_id
    # The handshake: no id, a 409 that tells it; a wrong id, the same.
    status, told, _ = post(b'{"method":"session-get"}', with_id=False)
    check(status == 409 and told, "a request without the session id gets 409 with the id")
    session_id = told
    status, again, _ = post(b'{"method":"session-get"}', with_id=False,
                            extra={"X-Transmission-Session-Id": "wrong"})
    check(status == 409 and again == told, "a wrong session id gets 409 with the same id")

    session = call("session-get", tag=3)["arguments"]
    for name, test in SESSION_FIELDS.items():
        check(name in session and test(session[name]), "session-get " + name)
    chosen = call("session-get", {"fields": ["version", "peer-port"]})["arguments"]
    check(sorted(chosen) == ["peer-port", "version"], "session-get fields chooses the keys")
    check(session["encryption"] == "preferred", "encryption is preferred by default")
    for mode in ("required", "tolerated", "preferred"):
        check(call("session-set", {"encryption": mode})["result"] == "success",
              "session-set encryption " + mode)
        told = call("session-get", {"fields": ["encryption"]})["arguments"]
        check(told.get("encryption") == mode, "session-get tells encryption " + mode)

    stats = call("session-stats")["arguments"]
    for name in ("activeTorrentCount", "pausedTorrentCount", "torrentCount", "downloadSpeed",
                 "uploadSpeed"):
        check(is_int(stats.get(name)), "session-stats " + name)
    for group in ("cumulative-stats", "current-stats"):
        check(all(is_int(stats.get(group, {}).get(k)) for k in
                  ("uploadedBytes", "downloadedBytes", "filesAdded", "sessionCount",
                   "secondsActive")), "session-stats " + group)
    check(stats.get("torrentCount") == EXPECTED_JOBS, "session-stats counts every job")

    check_jobs()
    check_bad_calls()

    free = call("free-space", {"path": session["download-dir"]})["arguments"]
    check(is_int(free.get("size-bytes")) and free.get("path") == session["download-dir"],
          "free-space of the download folder")
    check(is_bool(call("port-test")["arguments"].get("port-is-open")), "port-test answers")

    if failures:
        sys.exit(1)
    print("all checks ok")


main()
