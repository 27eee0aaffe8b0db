"""A scripted SFTP server (version 3) of our own, run by sshd as the sftp subsystem (see
start_sshd(sftp_server=...)), for a fault OpenSSH's own server will not produce: a folder
entry whose long form is longer than a few KB (OpenSSH cuts its long form at 1 KB), and a
file whose first byte comes late (LATE_FILE: its first read is answered LATE seconds late).

Every folder holds the entries of ENTRIES; "nowhere" does not exist.  STAT and LSTAT of any
path give empty attributes; every other request is answered "operation unsupported".
Speaks on stdin and stdout; ends at the end of stdin.
"""

import struct
import sys
import time

LONG_NAME = "long-entry"
# (name, long form): one of 6000 bytes between two ordinary ones.
ENTRIES = [
    ("a.txt", "-rw-r--r--    1 tester   tester          1 Jan  1  2024 a.txt"),
    (LONG_NAME, "lrwxrwxrwx    1 tester   tester       5900 Jan  1  2024 " + LONG_NAME + " -> "
     + "/".join(["d" * 99] * 60)[:5930]),
    ("z.txt", "-rw-r--r--    1 tester   tester          1 Jan  1  2024 z.txt"),
]

LATE_FILE, LATE, LATE_DATA = "late.bin", 2.0, bytes(range(256)) * 2800

INIT, VERSION, OPEN, CLOSE, READ, LSTAT, OPENDIR, READDIR, STAT = 1, 2, 3, 4, 5, 7, 11, 12, 17
STATUS, HANDLE, DATA, NAME, ATTRS = 101, 102, 103, 104, 105
OK, EOF, NO_SUCH_FILE, UNSUPPORTED = 0, 1, 2, 8


def string(data):
    data = data.encode() if isinstance(data, str) else data
    return struct.pack(">I", len(data)) + data


def read_exactly(n):
    data = b""
    while len(data) < n:
        more = sys.stdin.buffer.read(n - len(data))
        if not more:
            return None
        data += more
    return data


def send(kind, body):
    sys.stdout.buffer.write(struct.pack(">IB", len(body) + 1, kind) + body)
    sys.stdout.buffer.flush()


def status(request, code, text):
    send(STATUS, struct.pack(">II", request, code) + string(text) + string(""))


def main():
    listed = {}  # handle -> whether its entries went out
    late = True  # the late file's first read is still to come
    while True:
        head = read_exactly(5)
        if head is None:
            return
        length, kind = struct.unpack(">IB", head)
        body = read_exactly(length - 1)
        if body is None:
            return
        if kind == INIT:
            send(VERSION, struct.pack(">I", 3))
            continue
        (request,) = struct.unpack(">I", body[:4])
        if kind == OPENDIR:
            (size,) = struct.unpack(">I", body[4:8])
            if body[8:8 + size] == b"nowhere":
                status(request, NO_SUCH_FILE, "No such file")
                continue
            handle = str(len(listed)).encode()
            listed[handle] = False
            send(HANDLE, struct.pack(">I", request) + string(handle))
        elif kind == OPEN:
            (size,) = struct.unpack(">I", body[4:8])
            if body[8:8 + size] != LATE_FILE.encode():
                status(request, NO_SUCH_FILE, "No such file")
                continue
            send(HANDLE, struct.pack(">I", request) + string(b"late"))
        elif kind == READ:
            (size,) = struct.unpack(">I", body[4:8])
            offset, length = struct.unpack(">QI", body[8 + size:8 + size + 12])
            if late:
                time.sleep(LATE)
                late = False
            chunk = LATE_DATA[offset:offset + length]
            if not chunk:
                status(request, EOF, "End of file")
                continue
            send(DATA, struct.pack(">I", request) + string(chunk))
        elif kind == READDIR:
            (size,) = struct.unpack(">I", body[4:8])
            handle = body[8:8 + size]
            if listed.get(handle, True):
                status(request, EOF, "End of file")
                continue
            listed[handle] = True
            entries = b"".join(string(n) + string(l) + struct.pack(">I", 0) for n, l in ENTRIES)
            send(NAME, struct.pack(">II", request, len(ENTRIES)) + entries)
        elif kind == CLOSE:
            status(request, OK, "Success")
        elif kind in (STAT, LSTAT):
            send(ATTRS, struct.pack(">II", request, 0))
        else:
            status(request, UNSUPPORTED, "Operation unsupported")


if __name__ == "__main__":
    main()
