"""Debian's aiosmtpd on a free loopback port, saving mails into a maildir.

    with start_smtp_server(tmp) as (port, maildir):                     # plain SMTP
    with start_smtp_server(tmp, "--tlscert", cert, "--tlskey", key) as (port, maildir):

The server logs into TMP/server.log; a server that ends or gives no 220 within 15 s
fails the calling test with that log.
"""

import contextlib
import os
import subprocess
import time

from harness.ftp_servers import PYTHON, free_port, read_banner, stop_process


@contextlib.contextmanager
def start_smtp_server(tmp, *options):
    maildir = os.path.join(tmp, "maildir")
    port = free_port()
    with open(os.path.join(tmp, "server.log"), "wb") as log:
        proc = subprocess.Popen([PYTHON, "-m", "aiosmtpd", "-n", "-l", "127.0.0.1:%d" % port,
                                 "-c", "aiosmtpd.handlers.Mailbox", maildir, *options],
                                stdout=log, stderr=log, stdin=subprocess.DEVNULL)
    try:
        end = time.monotonic() + 15
        while not read_banner("127.0.0.1", port).startswith(b"220"):
            assert proc.poll() is None and time.monotonic() < end, open(os.path.join(tmp, "server.log")).read()
            time.sleep(0.1)
        yield port, maildir
    finally:
        stop_process(proc)
