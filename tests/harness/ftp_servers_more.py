"""Variants of the real FTP servers of harness.ftp_servers: passive-only, on IPv6
loopback, and with a transfer rate limit.

    with start_variant("vsftpd", passive_only=True) as srv:    # PORT and EPRT refused
    with start_variant("pyftpdlib", host="::1") as srv:        # listens on ::1 only
    with start_variant("vsftpd", rate=300_000) as srv:         # bytes a second, each transfer

The records are harness.ftp_servers.FtpServer: log in with srv.user and srv.password,
change to srv.workdir, find srv.files there.  Both servers allow passive mode in every
variant, and active mode unless passive_only.  `variant_params(...)` and
`variant_server(request)` make a parametrized pytest fixture from a table of variants.

vsftpd takes these settings directly (harness.ftp_servers.start_vsftpd); pyftpdlib runs
through pyftpd_variant.py beside this file.
"""

import contextlib
import functools
import os

from harness.ftp_servers import PYTHON, _launch, require_installed, start_named, start_vsftpd

VARIANT_SERVERS = ("vsftpd", "pyftpdlib")
PYFTPD_VARIANT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pyftpd_variant.py")


def _start_pyftpdlib(tmp, host, port, passive_only, rate):
    root = os.path.join(tmp, "root")
    os.mkdir(root)
    argv = [PYTHON, PYFTPD_VARIANT, host, str(port), root, "tester", "secret"]
    if passive_only:
        argv.append("--passive-only")
    if rate:
        argv += ["--rate", str(rate)]
    return _launch(argv, tmp, "pyftpdlib"), "tester", "secret", ".", root


_STARTERS = {"vsftpd": start_vsftpd, "pyftpdlib": _start_pyftpdlib}


def start_variant(name, host="127.0.0.1", passive_only=False, rate=None):
    """Start server `name` on a free high port of loopback `host` ('127.0.0.1', '::1')
    in the variant asked for; stop it on leaving."""
    return start_named(name, host, functools.partial(_STARTERS[name], passive_only=passive_only,
                                                     rate=rate))


# -- pytest fixtures ----------------------------------------------------------------------

def variant_params(**variant):
    """Fixture params: each variant server with these settings, named by the server."""
    import pytest
    return [pytest.param(dict(variant, name=n), id=n) for n in VARIANT_SERVERS]


@contextlib.contextmanager
def variant_server(request):
    """The server of a `variant_params` parameter, started; a missing required server
    fails the test, another one skips it."""
    settings = dict(request.param)
    name = settings.pop("name")
    require_installed(name)
    with start_variant(name, **settings) as srv:
        yield srv
