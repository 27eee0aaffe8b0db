"""A tiny DNS responder on loopback, for names that /etc/hosts cannot make: glibc answers
an IPv4 lookup of a '::1' line with 127.0.0.1, so a name with only an IPv6 address needs
a name server.

    with DnsResponder({"v6only.talvexon.test": {"AAAA": ["::1"]},
                       "dual.talvexon.test": {"A": ["127.0.0.1"], "AAAA": ["::1"]}}):
        run_rexx(..., loopback_dns=True)

It answers UDP queries on 127.0.0.1 port 53, the name server named by the resolv.conf
that harness.rexx mounts for a regina run with loopback_dns=True: an A or AAAA query of
a known name gets its records (none when it has none of that type), any other name
NXDOMAIN.  A PTR record names the reverse of an address ("7.0.0.127.in-addr.arpa":
{"PTR": ["named.talvexon.test"]}); a name given in `silent` gets no answer at all (a
look-up that does not finish).  .queries lists (name, type) of every query, for failure messages.
"""

import contextlib
import ipaddress
import socket
import struct
import threading

TYPES = {1: "A", 12: "PTR", 28: "AAAA"}


def _encoded_name(text):
    return b"".join(bytes([len(p)]) + p.encode("ascii") for p in text.split(".")) + b"\0"


def _question(packet):
    """(name, qtype, end offset of the question) of a query's single question."""
    labels, at = [], 12
    while packet[at]:
        n = packet[at]
        labels.append(packet[at + 1:at + 1 + n].decode("ascii", "replace"))
        at += 1 + n
    qtype, _qclass = struct.unpack("!HH", packet[at + 1:at + 5])
    return ".".join(labels).lower(), qtype, at + 5


def _answer(packet, records):
    ident, flags = struct.unpack("!HH", packet[:4])
    name, qtype, end = _question(packet)
    found = records.get(name)
    kind = TYPES.get(qtype)
    rdatas = []
    if found is not None and kind is not None:
        for text in found.get(kind, []):
            rdatas.append(_encoded_name(text) if kind == "PTR" else ipaddress.ip_address(text).packed)
    rcode = 3 if found is None else 0
    # Response, opcode copied, recursion desired copied and available.
    header = struct.pack("!HHHHHH", ident, 0x8000 | (flags & 0x7900) | 0x0080 | rcode, 1,
                         len(rdatas), 0, 0)
    body = packet[12:end]
    for rdata in rdatas:
        body += struct.pack("!HHHIH", 0xC00C, qtype, 1, 60, len(rdata)) + rdata
    return header + body, (name, kind or qtype)


class DnsResponder:
    def __init__(self, records, host="127.0.0.1", port=53, silent=()):
        self.records = {k.lower(): v for k, v in records.items()}
        self.silent = {name.lower() for name in silent}
        self.queries = []
        self._stop = threading.Event()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            self.sock.bind((host, port))
        except OSError:
            self.sock.close()
            raise
        self.sock.settimeout(0.2)
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set():
            try:
                packet, sender = self.sock.recvfrom(4096)
            except socket.timeout:
                continue
            except OSError:
                return
            with contextlib.suppress(Exception):   # a malformed query gets no answer
                if _question(packet)[0] in self.silent:
                    continue
                reply, query = _answer(packet, self.records)
                self.queries.append(query)
                self.sock.sendto(reply, sender)

    def close(self):
        self._stop.set()
        self._thread.join(5)
        self.sock.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
