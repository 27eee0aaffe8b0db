"""FTP transfers through regina against real FTP servers on loopback.

The same REXX transfer script runs against every server of harness.ftp_servers,
once talkative and once quiet: it logs in, retrieves four files (empty, small
text, every byte value, 5 MiB), stores the same four, and saves a LIST and an
NLST listing.  Each transfer call is framed by markers on the console, so the
bytes the library wrote for that one call can be checked.
"""

import os
import random
import re

import pytest

from harness.ftp_servers import ftp_server  # noqa: F401  (the parametrized fixture)
from harness.ftp_session import SessionRun, run_session, send_progress, transfer_set_steps

FILES = {
    "empty.bin": b"",
    "small.txt": b"First line\r\nsecond line\nthird\rfourth\x1a\x00end\r\n",
    "allbytes.bin": bytes(range(256)) * 9 + bytes(range(255, -1, -1)),
    "large.bin": random.Random(4242).randbytes(5 * 1024 * 1024 + 123),
}


class Run(SessionRun):
    def __init__(self, srv, quiet, tag, work, rexx, sources):
        super().__init__(rexx)
        self.srv, self.quiet, self.tag, self.work = srv, quiet, tag, work
        self.sources = sources


@pytest.fixture(scope="module", params=["talkative", "quiet"])
def run(request, ftp_server, tmp_path_factory):  # noqa: F811
    quiet = request.param == "quiet"
    tag = request.param
    work = tmp_path_factory.mktemp("ftp-%s-%s" % (ftp_server.name, tag))
    sources = {}
    for n, data in FILES.items():
        ftp_server.put("get-" + n, data)
        p = work / ("src-" + n)
        p.write_bytes(data)
        os.utime(p, (1_000_000_000, 1_000_000_000))
        sources[n] = os.stat(p)
    steps = transfer_set_steps("quiet" if quiet else None, tag, FILES)
    session = run_session(ftp_server, steps, work)
    return Run(ftp_server, quiet, tag, work, session.rexx, sources)


# -- what a talkative call shows ------------------------------------------------------

REPLY = rb"([^\r\n]*)\n\r"


def split_console(console, command_codes, final_reply):
    """PORT reply, command reply, progress values, summary total, final reply."""
    pat = (REPLY + REPLY + rb"((?:Bytes transferred: \d+\r)*)"
           rb"Bytes transferred: (\d+)( \(done\))?\n\r" + (REPLY if final_reply else b"") + rb"\Z")
    m = re.match(pat, console)
    assert m, "console of the call does not have the expected form: %r" % console[:600]
    port_reply, cmd_reply = m.group(1), m.group(2)
    assert b"200" in port_reply, port_reply
    assert cmd_reply[:3] in command_codes, cmd_reply
    progress = [int(x) for x in re.findall(rb"Bytes transferred: (\d+)\r", m.group(3))]
    return m, progress, int(m.group(4))


@pytest.mark.parametrize("name", list(FILES))
def test_retrieve(run, name):
    data = FILES[name]
    assert (run.work / ("got-" + name)).read_bytes() == data
    console = run.console("get-" + name)
    if run.quiet:
        assert run.result("get-" + name) == str(len(data))
        assert console == b""
        return
    assert run.result("get-" + name) == "0"
    m, progress, total = split_console(console, (b"150", b"125"), final_reply=False)
    assert m.group(5) == b" (done)"
    assert total == len(data)
    # A progress line every second piece of at most 2047 bytes, growing, within the file.
    assert progress == sorted(progress) and all(0 < v <= total for v in progress)
    assert len(progress) >= -(-len(data) // 2047) // 2


@pytest.mark.parametrize("name", list(FILES))
def test_store(run, name):
    data = FILES[name]
    stored = run.srv.path("put-%s-%s" % (run.tag, name))
    with open(stored, "rb") as f:
        assert f.read() == data
    assert run.result("put-" + name) == "0"
    # The local file is only read.
    src = run.work / ("src-" + name)
    assert src.read_bytes() == data
    before, after = run.sources[name], os.stat(src)
    assert (after.st_size, after.st_mtime_ns) == (before.st_size, before.st_mtime_ns)
    console = run.console("put-" + name)
    if run.quiet:
        assert console == b""
        return
    m, progress, total = split_console(console, (b"150", b"125"), final_reply=True)
    assert m.group(5) is None
    assert total == len(data)
    assert progress == send_progress(len(data))
    assert m.group(6).startswith(b"226"), m.group(6)


@pytest.mark.parametrize("kind", ["list", "nlst"])
def test_listing(run, kind):
    listing = (run.work / ("%s.txt" % kind)).read_bytes()
    names = ["get-" + n for n in FILES]
    if kind == "nlst":
        entries = {os.path.basename(l) for l in listing.decode("latin-1").splitlines() if l}
        assert set(names) <= entries, listing
    else:
        rows = [l for l in listing.decode("latin-1").splitlines() if l]
        for n in names:
            assert any(r.endswith(" " + n) for r in rows), (n, listing)
        large = next(r for r in rows if r.endswith(" get-large.bin"))
        assert str(len(FILES["large.bin"])) in large.split()
    console = run.console(kind)
    if run.quiet:
        assert run.result(kind) == str(len(listing))
        assert console == b""
        return
    assert run.result(kind) == "0"
    m, progress, total = split_console(console, (b"150", b"125"), final_reply=False)
    assert m.group(5) == b" (done)"
    assert total == len(listing)
