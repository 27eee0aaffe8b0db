"""Debian's pyftpdlib with settings its command line lacks, for harness.ftp_servers_more.

    /usr/bin/python3 pyftpd_variant.py HOST PORT ROOT USER PASSWORD [--passive-only] [--rate N]

HOST may be '::1'.  --passive-only refuses PORT and EPRT (so a transfer that works went
passive); --rate limits every data connection to N bytes a second in each direction (so a
transfer can be broken off part-way).  Runs until SIGTERM.
"""

import argparse

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


class PassiveOnly(FTPHandler):
    def ftp_PORT(self, line):
        self.respond("502 Active mode is turned off here.")

    def ftp_EPRT(self, line):
        self.respond("502 Active mode is turned off here.")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("host")
    ap.add_argument("port", type=int)
    ap.add_argument("root")
    ap.add_argument("user")
    ap.add_argument("password")
    ap.add_argument("--passive-only", action="store_true")
    ap.add_argument("--rate", type=int, default=0)
    args = ap.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm="elradfmwMT")
    handler = type("Handler", (PassiveOnly if args.passive_only else FTPHandler,), {})
    handler.authorizer = authorizer
    if args.rate:
        dtp = type("Throttled", (ThrottledDTPHandler,), {})
        dtp.read_limit = dtp.write_limit = args.rate
        handler.dtp_handler = dtp
    FTPServer((args.host, args.port), handler).serve_forever()


if __name__ == "__main__":
    main()
