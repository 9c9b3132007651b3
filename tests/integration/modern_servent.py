#!/usr/bin/env python3
"""A scripted Gnutella servent of today's network, played against one mirelune-node.

Two modes:

  inbound --port P --keyword-file F --keyword W --hash-file H
      connects to the node on 127.0.0.1:P as an ultrapeer (compressed both ways), checks the
      node's query routing table, sends a mix of GGEP pings and pongs, vendor messages, a
      descriptor of an unknown function and keyword / hash queries, checks what comes back, then
      pushes for the hashed file with index 0 (as for a download by hash), takes the GIV and
      fetches the file by its urn in two ranges on that one connection, and ends with a bye.

  ultrapeer --port P --keyword-file F --keyword W --release-file R
      listens on 127.0.0.1:P; once the node connects it answers as an ultrapeer with stream
      compression both ways, checks the routing table the new leaf sends and a keyword query's
      hit, then waits until the file R exists (the caller checks the node's leaf state
      meanwhile) and ends with a bye.

Prints one "ok ..." line per check passed and "PASS" at the end (exit 0); the first failed check
prints "FAIL: ..." and exits 1. Only the standard library is used; only loopback is reached.
"""

import base64
import hashlib
import os
import socket
import struct
import sys
import time
import zlib

HEADER = 23
MAX_PAYLOAD = 65536
PING, PONG, BYE, ROUTE_TABLE, VENDOR, VENDOR_STD, PUSH, QUERY, HIT = (
    0x00, 0x01, 0x02, 0x30, 0x31, 0x32, 0x40, 0x80, 0x81)
# Descriptors a node may send on its own, not as an answer to anything of ours.
UNSOLICITED = {PING, ROUTE_TABLE, VENDOR, VENDOR_STD}
QRP_SLOTS = 65536
TIMEOUT = 30.0


class Failure(Exception):
    pass


def check(condition, text):
    if not condition:
        raise Failure(text)


def ok(text):
    print("ok " + text, flush=True)


# ---- GGEP (magic 0xC3; per extension: flags, ID, 1-3 length bytes, data) ----

def cobs_encode(data):
    """Consistent Overhead Byte Stuffing: the result holds no NUL byte."""
    out = bytearray()
    group = bytearray()
    for b in data:
        if b == 0:
            out.append(len(group) + 1)
            out += group
            group = bytearray()
            continue
        group.append(b)
        if len(group) == 254:
            out.append(255)
            out += group
            group = bytearray()
    out.append(len(group) + 1)
    out += group
    return bytes(out)


def cobs_decode(data):
    out = bytearray()
    pos = 0
    while pos < len(data):
        code = data[pos]
        pos += 1
        check(code != 0 and pos + code - 1 <= len(data), "bad COBS data in a GGEP extension")
        out += data[pos:pos + code - 1]
        pos += code - 1
        if code != 0xFF and pos < len(data):
            out.append(0)
    return bytes(out)


def ggep_length(n):
    if n < 1 << 6:
        return bytes([0x40 | n])
    if n < 1 << 12:
        return bytes([0x80 | (n >> 6), 0x40 | (n & 0x3F)])
    return bytes([0x80 | (n >> 12), 0x80 | ((n >> 6) & 0x3F), 0x40 | (n & 0x3F)])


def ggep_block(extensions, no_nul=True):
    """extensions: (id, data) pairs; data holding a NUL is COBS-encoded when no_nul is set."""
    out = bytearray([0xC3])
    for i, (ext_id, data) in enumerate(extensions):
        flags = len(ext_id)
        if i == len(extensions) - 1:
            flags |= 0x80
        if no_nul and 0 in data:
            data = cobs_encode(data)
            flags |= 0x40
        out.append(flags)
        out += ext_id
        out += ggep_length(len(data))
        out += data
    return bytes(out)


def read_ggep(data, pos):
    """The extensions {id: data} of the block at data[pos] and the position after it."""
    check(data[pos] == 0xC3, "a GGEP block without its magic byte")
    pos += 1
    extensions = {}
    while True:
        check(pos < len(data), "a GGEP block without a last extension")
        flags = data[pos]
        id_length = flags & 0x0F
        check(flags & 0x10 == 0 and id_length > 0, "a GGEP extension with bad flags %#x" % flags)
        ext_id = data[pos + 1:pos + 1 + id_length]
        pos += 1 + id_length
        length = 0
        for _ in range(3):
            check(pos < len(data), "a GGEP length runs past the data")
            b = data[pos]
            pos += 1
            length = (length << 6) | (b & 0x3F)
            if b & 0x40:
                break
            check(b & 0x80, "a GGEP length byte without its marks")
        else:
            raise Failure("a GGEP length of more than three bytes")
        value = data[pos:pos + length]
        check(len(value) == length, "GGEP data runs past the block")
        pos += length
        if flags & 0x40:
            value = cobs_decode(value)
        if flags & 0x20:
            value = zlib.decompress(value)
        extensions[bytes(ext_id)] = bytes(value)
        if flags & 0x80:
            return extensions, pos


def extension_area(data):
    """Texts and the GGEP extensions of a query's or a hit result's extension area."""
    texts, ggep, pos = [], {}, 0
    while pos < len(data):
        if data[pos] == 0xC3:
            found, pos = read_ggep(data, pos)
            ggep.update(found)
            sep = data.find(b"\x1c", pos)
        else:
            sep = data.find(b"\x1c", pos)
            text = data[pos:] if sep < 0 else data[pos:sep]
            if text:
                texts.append(bytes(text))
        pos = len(data) if sep < 0 else sep + 1
    return texts, ggep


# ---- descriptors ----

def descriptor(function, payload, guid=None, ttl=1, hops=0):
    guid = guid or os.urandom(16)
    return guid + struct.pack("<BBBI", function, ttl, hops, len(payload)) + payload


def query(text, flags, extension=b"", guid=None, ttl=1):
    payload = struct.pack(">H", flags) + text + b"\0" + extension
    return descriptor(QUERY, payload, guid, ttl)


def parse_hit(payload):
    """The results (name, size, texts, ggep) of a query hit payload."""
    check(len(payload) >= 27, "a query hit of %d bytes" % len(payload))
    count = payload[0]
    limit = len(payload) - 16  # the servent GUID closes the hit
    pos = 11
    results = []
    for _ in range(count):
        check(pos + 8 <= limit, "a query hit shorter than its %d results" % count)
        index, size = struct.unpack_from("<II", payload, pos)
        name_end = payload.find(b"\0", pos + 8, limit)
        check(name_end >= 0, "a hit result name without its NUL")
        area_end = payload.find(b"\0", name_end + 1, limit)
        check(area_end >= 0, "a hit result extension area without its NUL")
        texts, ggep = extension_area(payload[name_end + 1:area_end])
        results.append((payload[pos + 8:name_end].decode("latin-1"), size, texts, ggep))
        pos = area_end + 1
    return results


# ---- the link: handshake texts, then descriptors, compressed or not per direction ----

class Link:
    def __init__(self, sock):
        self.sock = sock
        self.raw = b""  # received bytes not yet taken by the handshake or the inflater
        self.inflater = None
        self.deflater = None
        self.plain = bytearray()

    def receive_raw(self, deadline):
        self.sock.settimeout(max(0.05, deadline - time.monotonic()))
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            return None
        except ConnectionResetError:
            data = b""
        if not data:
            raise EOFError()
        return data

    def read_block(self):
        deadline = time.monotonic() + TIMEOUT
        while b"\r\n\r\n" not in self.raw:
            check(time.monotonic() < deadline, "no complete handshake block from the node")
            check(len(self.raw) < 4096, "a handshake block over 4096 bytes")
            data = self.receive_raw(deadline)
            if data:
                self.raw += data
        end = self.raw.index(b"\r\n\r\n") + 4
        block, self.raw = self.raw[:end].decode("latin-1"), self.raw[end:]
        return block

    def start_stream(self, inflate, deflate):
        """The handshake is over: what follows is descriptors in both directions."""
        if inflate:
            check(self.raw[:1] in (b"", b"\x78"),
                  "the node's stream does not open with a zlib header: %r" % self.raw[:8])
            self.inflater = zlib.decompressobj()
        if deflate:
            self.deflater = zlib.compressobj()
        self.take(self.raw)
        self.raw = b""

    def take(self, data):
        if self.inflater is not None:
            try:
                data = self.inflater.decompress(data)
            except zlib.error as e:
                raise Failure("the node's compressed stream does not inflate: %s" % e)
        self.plain += data

    def send(self, *pieces):
        """Sends the pieces as one batch (on a compressed link: one sync-flushed piece)."""
        data = b"".join(pieces)
        if self.deflater is not None:
            data = self.deflater.compress(data) + self.deflater.flush(zlib.Z_SYNC_FLUSH)
        self.sock.sendall(data)

    def next(self, deadline):
        """The next descriptor (guid, function, ttl, hops, payload), or None at the deadline."""
        while True:
            if len(self.plain) >= HEADER:
                length = struct.unpack_from("<I", self.plain, 19)[0]
                check(length <= MAX_PAYLOAD, "a descriptor of %d payload bytes" % length)
                if len(self.plain) >= HEADER + length:
                    d = bytes(self.plain[:HEADER + length])
                    del self.plain[:HEADER + length]
                    return d[:16], d[16], d[17], d[18], d[HEADER:]
            if time.monotonic() >= deadline:
                return None
            data = self.receive_raw(deadline)
            if data:
                self.take(data)


def header_value(block, name):
    for line in block.split("\r\n")[1:]:
        key, _, value = line.partition(":")
        if key.strip().lower() == name.lower():
            return value.strip()
    return None


class Servent:
    def __init__(self, link, files, listen_port):
        self.link = link
        self.files = files  # name -> (size, sha1 bytes)
        self.listen_port = listen_port
        self.pongs = {}     # guid -> pong payload
        self.hits = {}      # guid -> [results]
        self.servent_ids = set()  # of the hits
        self.unexpected = []

    def receive(self, deadline, wanted):
        """Takes descriptors until wanted() holds; answers the node's pings; False at the
        deadline. Every descriptor that is no answer is kept in unexpected."""
        while not wanted():
            d = self.link.next(min(deadline, time.monotonic() + 0.2))
            if d is None:
                if time.monotonic() >= deadline:
                    return False
                continue
            guid, function, ttl, hops, payload = d
            if function == PING:
                pong = struct.pack("<HIII", self.listen_port, 0x0100007F, 0, 0)
                self.link.send(descriptor(PONG, pong, guid, max(hops, 1)))
            elif function == PONG:
                self.pongs[guid] = payload
            elif function == HIT:
                self.hits.setdefault(guid, []).extend(parse_hit(payload))
                self.servent_ids.add(payload[-16:])
            elif function not in UNSOLICITED:
                self.unexpected.append((function, guid.hex()))
        return True

    def routing_table(self, keyword):
        """Receives the RESET and every PATCH of the node's table; checks the keyword's slot."""
        deadline = time.monotonic() + TIMEOUT
        reset, patches, total = False, [], None
        while total is None or len(patches) < total:
            d = self.link.next(deadline)
            check(d is not None, "no complete query routing table within %d s (RESET %s, "
                  "%d PATCH)" % (TIMEOUT, reset, len(patches)))
            guid, function, ttl, hops, payload = d
            if function == PING:
                self.link.send(descriptor(PONG, struct.pack("<HIII", self.listen_port,
                                                            0x0100007F, 0, 0), guid, 1))
                continue
            if function != ROUTE_TABLE:
                continue
            check(len(payload) >= 1, "an empty route table message")
            if payload[0] == 0:
                check(len(payload) == 6, "a RESET of %d bytes" % len(payload))
                size = struct.unpack_from("<I", payload, 1)[0]
                check(size == QRP_SLOTS, "RESET for a table of %d entries" % size)
                reset, patches = True, []
                continue
            check(payload[0] == 1, "a route table message of variant %d" % payload[0])
            check(reset, "a PATCH before any RESET")
            check(len(payload) >= 5, "a PATCH of %d bytes" % len(payload))
            seq, count, compressor, bits = payload[1:5]
            check(seq == len(patches) + 1, "PATCH %d where %d was due" % (seq, len(patches) + 1))
            check(total in (None, count), "PATCH count changed from %s to %d" % (total, count))
            check(compressor == 1, "PATCH compressor %d (1 = zlib expected)" % compressor)
            check(bits == 8, "PATCH entry bits %d (8 expected)" % bits)
            total = count
            patches.append(payload[5:])
        try:
            table = zlib.decompress(b"".join(patches))
        except zlib.error as e:
            raise Failure("the PATCH data does not inflate: %s" % e)
        check(len(table) == QRP_SLOTS, "the PATCH data inflates to %d entries" % len(table))
        slot = qrp_hash(keyword)
        check(table[slot] != 0, "the slot %d of keyword %r is empty" % (slot, keyword))
        present = sum(1 for b in table if b != 0)
        check(present < 64, "%d slots present for a couple of shared files" % present)
        ok("routing table: RESET, %d PATCH, 65536 entries, %d present, keyword slot %d set"
           % (total, present, slot))

    def check_hit(self, guid, name, what, ggep_wanted=True):
        results = self.hits.get(guid, [])
        check(results, "no query hit for the %s" % what)
        size, sha1 = self.files[name]
        names = [r[0] for r in results]
        check(name in names, "the %s's hit names %r, not %r" % (what, names, name))
        _, got_size, texts, ggep = results[names.index(name)]
        check(got_size == size, "the %s's hit says %d bytes, the file has %d"
              % (what, got_size, size))
        urn = "urn:sha1:" + base64.b32encode(sha1).decode()
        lowered = [t.decode("latin-1").lower() for t in texts]
        urns = [t for t in lowered if t.startswith("urn:sha1:")]
        h = ggep.get(b"H")
        # The hash once: today's servents warn of "multiple SHA1" in one result.
        check(len(urns) + (h is not None) == 1, "the %s's hit carries its SHA-1 %d times (%r, "
              "GGEP %r)" % (what, len(urns) + (h is not None), texts, sorted(ggep)))
        if ggep_wanted:
            check(h is not None, "the %s's hit has no GGEP \"H\" (extensions %r)"
                  % (what, sorted(ggep)))
            check(h[:1] in (b"\x01", b"\x02") and h[1:21] == sha1,
                  "the %s's hit has GGEP \"H\" %s, not type 1 and %s" % (what, h.hex(), sha1.hex()))
        else:
            check(urns == [urn.lower()], "the %s's hit carries %r, not %s" % (what, texts, urn))
        ok("%s: hit %r, %d bytes, its SHA-1 once (%s)"
           % (what, name, size, "GGEP H" if ggep_wanted else urn))

    def bye(self):
        self.link.send(descriptor(BYE, struct.pack("<H", 200) + b"Done\0"))
        deadline = time.monotonic() + TIMEOUT
        try:
            while self.link.next(deadline) is not None:
                pass
        except EOFError:
            ok("the node closed the link after our bye")
            return
        raise Failure("the node kept the link open %d s after our bye" % TIMEOUT)


def qrp_hash(word, bits=16):
    x = 0
    for i, b in enumerate(word.lower().encode()):
        x ^= b << (8 * (i % 4))
    return ((x * 0x4F1BBCDC) & 0xFFFFFFFF) >> (32 - bits)


def file_facts(paths):
    files = {}
    for path in paths:
        with open(path, "rb") as f:
            data = f.read()
        files[os.path.basename(path)] = (len(data), hashlib.sha1(data).digest())
    return files


OWN_HEADERS = (
    "User-Agent: ModernServent/1.0\r\n"
    "X-Ultrapeer: True\r\n"
    "X-Query-Routing: 0.2\r\n"
    "X-Ultrapeer-Query-Routing: 0.1\r\n"
    "Accept-Encoding: deflate\r\n"
    "Bye-Packet: 0.1\r\n"
    "GGEP: 0.5\r\n"
    "Vendor-Message: 0.2\r\n"
    "X-Max-TTL: 4\r\n"
    "X-Degree: 32\r\n")


def expect_ok_block(block, who):
    check(block.startswith("GNUTELLA/0.6 200"), "%s: %r" % (who, block.split("\r\n")[0]))
    encoding = header_value(block, "Content-Encoding") or ""
    check("deflate" in encoding.lower(), "%s without Content-Encoding: deflate:\n%s"
          % (who, block))


def inbound(args):
    port = int(args["port"])
    keyword_file, hash_file = args["keyword-file"], args["hash-file"]
    files = file_facts([keyword_file, hash_file])
    sock = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
    my_port = sock.getsockname()[1]
    link = Link(sock)
    link.sock.sendall(("GNUTELLA CONNECT/0.6\r\n" + OWN_HEADERS +
                       "Listen-IP: 127.0.0.1:%d\r\n\r\n" % my_port).encode())
    answer = link.read_block()
    expect_ok_block(answer, "the node's answer")
    check("deflate" in (header_value(answer, "Accept-Encoding") or "").lower(),
          "the node's answer without Accept-Encoding: deflate")
    link.sock.sendall(b"GNUTELLA/0.6 200 OK\r\nContent-Encoding: deflate\r\n"
                      b"X-Ultrapeer: True\r\n\r\n")
    link.start_stream(inflate=True, deflate=True)
    ok("handshake: the node answers 200 OK with Content-Encoding: deflate")

    servent = Servent(link, files, my_port)
    servent.routing_table(args["keyword"])

    keyword_name = os.path.basename(keyword_file)
    hash_name = os.path.basename(hash_file)
    hash_h = ggep_block([(b"H", b"\x01" + files[hash_name][1])])
    ggep_ping = descriptor(PING, ggep_block([(b"SCP", b"\x01")]))
    pong = descriptor(PONG, struct.pack("<HIII", my_port, 0x0100007F, 3, 2048) + ggep_block(
        [(b"DU", struct.pack("<I", 3600)[:2]), (b"VC", b"MSRV\x10"), (b"UP", b"\x00\x1e\x04")]))
    vendor = descriptor(VENDOR, b"MSRV" + struct.pack("<HH", 7, 1) + b"abc")
    vendor_std = descriptor(VENDOR_STD, b"\0\0\0\0" + struct.pack("<HH", 11, 2) + b"x" * 29)
    unknown = descriptor(0x77, b"\x1c\x00\xc3" * 9 + b"\x80\x81")
    keyword_query = query(args["keyword"].encode(), 0xB900, ggep_block([(b"PR", b"")]))
    hash_query = query(b"\\", 0x8000, hash_h)
    empty_hash_query = query(b"", 0x8000, hash_h)
    # Descriptors in several sync-flushed batches; one is cut inside its header across two.
    link.send(ggep_ping, vendor)
    link.send(pong, unknown[:10])
    link.send(unknown[10:], keyword_query, vendor_std)
    plain_query = query(args["keyword"].encode(), 0x8000)  # reads no GGEP "H": urn text
    link.send(hash_query, empty_hash_query, plain_query)
    queries = {keyword_query[:16]: ("keyword query", keyword_name, True),
               hash_query[:16]: ("hash query with text \\", hash_name, True),
               empty_hash_query[:16]: ("hash query with empty text", hash_name, True),
               plain_query[:16]: ("keyword query without GGEP", keyword_name, False)}
    ping_guid = ggep_ping[:16]

    done = servent.receive(time.monotonic() + TIMEOUT, lambda: ping_guid in servent.pongs and all(
        g in servent.hits and name in [r[0] for r in servent.hits[g]]
        for g, (_, name, _) in queries.items()))
    check(ping_guid in servent.pongs, "no pong for the ping with GGEP \"SCP\"")
    check(len(servent.pongs[ping_guid]) >= 14, "a pong of %d bytes"
          % len(servent.pongs[ping_guid]))
    ok("the ping with GGEP \"SCP\" got its pong")
    for guid, (what, name, ggep_wanted) in queries.items():
        servent.check_hit(guid, name, what, ggep_wanted)
    check(done, "not every answer came")

    # Whatever came before was read in step: a plain ping after all of it is still answered.
    last_ping = descriptor(PING, b"")
    link.send(last_ping)
    check(servent.receive(time.monotonic() + TIMEOUT, lambda: last_ping[:16] in servent.pongs),
          "no pong for a plain ping sent after the mix: the stream went out of step")
    ok("a plain ping after the mix is answered")
    others = [g.hex() for g in servent.pongs if g not in (ping_guid, last_ping[:16])]
    check(not others, "pongs for GUIDs we never pinged with: %s" % others)
    check(not servent.unexpected, "descriptors that answer nothing of ours: %s"
          % servent.unexpected)
    ok("nothing else was answered (pong, vendor messages, unknown function)")
    push_by_urn(servent, hash_file)
    servent.bye()


def read_answer(sock, buffered):
    """One HTTP answer (head, body) by its Content-Length, and what came after it."""
    while b"\r\n\r\n" not in buffered:
        data = sock.recv(65536)
        check(data, "the connection closed before an answer's head: %r" % buffered)
        buffered += data
    head, _, rest = buffered.partition(b"\r\n\r\n")
    text = head.decode("latin-1")
    length = int(header_value(text + "\r\n", "Content-Length") or "0")
    while len(rest) < length:
        data = sock.recv(65536)
        check(data, "the connection closed inside a body: %d of %d bytes" % (len(rest), length))
        rest += data
    return text, rest[:length], rest[length:]


def push_by_urn(servent, path):
    """A push with index 0 to the node's servent ID, as for a download by hash: the node connects
    back with a GIV, and the file comes by its urn in two ranges on that connection."""
    check(len(servent.servent_ids) == 1, "the hits name %d servent IDs" % len(servent.servent_ids))
    servent_id = next(iter(servent.servent_ids))
    with open(path, "rb") as f:
        data = f.read()
    urn = "urn:sha1:" + base64.b32encode(hashlib.sha1(data).digest()).decode()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(TIMEOUT)
    port = listener.getsockname()[1]
    servent.link.send(descriptor(PUSH, servent_id + struct.pack("<I", 0) +
                                 socket.inet_aton("127.0.0.1") + struct.pack("<H", port), ttl=2))
    sock, _ = listener.accept()
    listener.close()
    sock.settimeout(TIMEOUT)
    buffered = b""
    while b"\n\n" not in buffered:
        got = sock.recv(4096)
        check(got, "the pushed connection closed before its GIV: %r" % buffered)
        buffered += got
    giv, _, buffered = buffered.partition(b"\n\n")
    expected = "GIV 0:%s/" % servent_id.hex().upper()
    check(giv.decode("latin-1").startswith(expected), "GIV %r, not %r..." % (giv, expected))
    ok("a push with index 0 got its GIV back")
    half = len(data) // 2
    for first, last in ((0, half - 1), (half, len(data) - 1)):
        sock.sendall(("GET /uri-res/N2R?%s HTTP/1.1\r\nRange: bytes=%d-%d\r\n\r\n"
                      % (urn, first, last)).encode())
        head, body, buffered = read_answer(sock, buffered)
        check(head.startswith("HTTP/1.1 206"), "the range %d-%d answered %r" % (first, last, head))
        check("connection: close" not in head.lower(), "the node closes after %r" % head)
        check(body == data[first:last + 1], "the range %d-%d holds other bytes" % (first, last))
    ok("the file came by its urn in two ranges on the pushed connection")
    sock.close()


def ultrapeer(args):
    port = int(args["port"])
    keyword_file = args["keyword-file"]
    files = file_facts([keyword_file])
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(1)
    server.settimeout(TIMEOUT)
    print("listening 127.0.0.1 %d" % port, flush=True)
    try:
        sock, peer = server.accept()
    except socket.timeout:
        raise Failure("the node did not connect within %d s" % TIMEOUT)
    server.close()
    check(peer[0].startswith("127."), "a connection from %s" % peer[0])
    link = Link(sock)
    request = link.read_block()
    check(request.startswith("GNUTELLA CONNECT/0.6"), "the node's request: %r"
          % request.split("\r\n")[0])
    check("deflate" in (header_value(request, "Accept-Encoding") or "").lower(),
          "the node's request without Accept-Encoding: deflate:\n%s" % request)
    check((header_value(request, "X-Ultrapeer") or "").lower() == "false",
          "the node's request does not say X-Ultrapeer: False")
    link.sock.sendall(("GNUTELLA/0.6 200 OK\r\n" + OWN_HEADERS +
                       "Content-Encoding: deflate\r\nRemote-IP: %s\r\n\r\n" % peer[0]).encode())
    ack = link.read_block()
    expect_ok_block(ack, "the node's acknowledgement")
    link.start_stream(inflate=True, deflate=True)
    ok("handshake: the node acknowledges with Content-Encoding: deflate")

    servent = Servent(link, files, port)
    servent.routing_table(args["keyword"])
    keyword_query = query(args["keyword"].encode(), 0xB900, ggep_block([(b"PR", b"")]))
    name = os.path.basename(keyword_file)
    link.send(keyword_query)
    servent.receive(time.monotonic() + TIMEOUT, lambda: keyword_query[:16] in servent.hits)
    servent.check_hit(keyword_query[:16], name, "leaf's keyword query")
    ok("waiting for %s" % args["release-file"])
    servent.receive(time.monotonic() + TIMEOUT, lambda: os.path.exists(args["release-file"]))
    check(os.path.exists(args["release-file"]), "not released within %d s" % TIMEOUT)
    servent.bye()


def main(argv):
    modes = {"inbound": (inbound, ["port", "keyword-file", "keyword", "hash-file"]),
             "ultrapeer": (ultrapeer, ["port", "keyword-file", "keyword", "release-file"])}
    if len(argv) < 2 or argv[1] not in modes or len(argv) % 2 != 0:
        print(__doc__, file=sys.stderr)
        return 2
    run, needed = modes[argv[1]]
    args = {argv[i][2:]: argv[i + 1] for i in range(2, len(argv), 2) if argv[i].startswith("--")}
    missing = [n for n in needed if n not in args]
    if missing:
        print("missing: " + ", ".join("--" + n for n in missing), file=sys.stderr)
        return 2
    try:
        run(args)
    except Failure as e:
        print("FAIL: " + str(e), flush=True)
        return 1
    except EOFError:
        print("FAIL: the node closed the link early", flush=True)
        return 1
    except OSError as e:
        print("FAIL: %s" % e, flush=True)
        return 1
    print("PASS", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
