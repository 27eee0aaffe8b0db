"""REXX routines for scripts that drive an FTP control connection themselves: log in, send a
command and read its (possibly multi-line) reply, check a reply code, catch up after a
transfer, log out. They say nothing unless something goes wrong, then "<E>...</E>" and exit 9.
Append them after a script's own `exit`.

The routines live once, in examples/ftp_routines.rexx, the file users copy them from; the
tests and the benchmark read them from there."""

import os

ROUTINES_FILE = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                             "examples", "ftp_routines.rexx")

with open(ROUTINES_FILE, encoding="latin-1") as _f:
    FTP_ROUTINES = "\n" + _f.read()
