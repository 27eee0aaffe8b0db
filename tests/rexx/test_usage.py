"""Wrong argument counts, for every function that checks its count: the usage
message on the console, then REXX error 40, and nothing else done.

RxIpInit, RxIpDrop, RxIpVersion, RxIpConsSay and RxIpLastError take any arguments (see
test_frame and test_servers)."""

import pytest

from harness.rexx import assert_incorrect_call, run_wrong_count

HOST_PORT = b"Parameters required are <Hostname>,<port number>.\n\r"
HOST_PORT_SECONDS = b"Parameters required are <Hostname>,<port number>,<seconds>.\n\r"
SOCKET = b"Parameter required is <socket number>.\n\r"
SOCKET_SECONDS = b"Parameter required is <socket number>,<seconds>.\n\r"
SOCKET_TEXT = b"Parameters required are <socket number>,<text string>.\n\r"
NONE = b"No parameters are expected.\n\r"
LISTENER = b"Parameters required are <socket>.\n\r"
FIRST = b"Parameters required are <socket number>,<total seconds>,\n\r"
FILE_WAIT = FIRST + b" " * 24 + b"<host seconds>,<file>.\n\r"
FTP_FILES = FIRST + b" " * 12 + b"<host seconds>,<hostfile>,<pcfile>.\n\r"
FTP_DIR = FIRST + b" " * 12 + b"<host seconds>,<type LIST or NLST>,<pcfile>.\n\r"

LISTEN = b"Parameters required are <port number>[,<address>[,<backlog>]].\n\r"
ACCEPT = b"Parameters required are <socket>[,<seconds>].\n\r"
WAIT = b"Parameters required are <socket numbers>[,<seconds>].\n\r"
RESOLVE = b"Parameters required are <Hostname>[,<seconds>].\n\r"
BY_ADDRESS = b"Parameters required are <address>[,<seconds>].\n\r"
PUT_WAIT = b"Parameters required are <socket number>,<text string>,<seconds>.\n\r"

FTP_FEW = "5, 10, 5, 'x'"
FTP_MANY = "5, 10, 5, 'x', 'local.bin', 'quiet', 'more'"

CASES = [
    ("RxIpErrorText()", b"Parameter required are <error number>.\n\r"),
    ("RxIpConnect()", HOST_PORT),
    ("RxIpConnect('127.0.0.1')", HOST_PORT),
    ("RxIpConnect('127.0.0.1', 21, 5)", HOST_PORT),
    ("RxIpConnect('127.0.0.1', )", HOST_PORT),
    ("RxIpGetStr()", SOCKET),
    ("RxIpGetStr(3, 4)", SOCKET),
    ("RxIpPutStr()", SOCKET_TEXT),
    ("RxIpPutStr(3)", SOCKET_TEXT),
    ("RxIpPutStr(3, 'a', 'b')", SOCKET_TEXT),
    ("RxIpPutStr(3, )", SOCKET_TEXT),   # Regina passes no trailing omitted argument
    ("RxIpClose()", SOCKET),
    ("RxIpClose(3, 4)", SOCKET),
    ("RxIpGetListenSocket('')", NONE),
    ("RxIpGetListenSocket(1, 2)", NONE),
    ("RxIpAcceptListenSocket()", LISTENER),
    ("RxIpAcceptListenSocket(3, 4)", LISTENER),
    ("RxIpGetHostName()", SOCKET),
    ("RxIpGetHostName(3, 4)", SOCKET),
    ("RxIpConnectWait()", HOST_PORT_SECONDS),
    ("RxIpConnectWait('127.0.0.1', 21)", HOST_PORT_SECONDS),
    ("RxIpConnectWait('127.0.0.1', 21, 5, 6)", HOST_PORT_SECONDS),
    ("RxIpGetStrWait()", SOCKET_SECONDS),
    ("RxIpGetStrWait(3)", SOCKET_SECONDS),
    ("RxIpGetStrWait(3, 4, 5)", SOCKET_SECONDS),
    ("RxIpGetFileWait(5, 10, 5)", FILE_WAIT),
    ("RxIpGetFileWait(5, 10, 5, 'out.bin', 'quiet', 'more')", FILE_WAIT),
    ("RxIpFtpGet(%s)" % FTP_FEW, FTP_FILES),
    ("RxIpFtpGet(%s)" % FTP_MANY, FTP_FILES),
    ("RxIpFtpSend(%s)" % FTP_FEW, FTP_FILES),
    ("RxIpFtpSend(%s)" % FTP_MANY, FTP_FILES),
    ("RxIpFtpDir(%s)" % FTP_FEW, FTP_DIR),
    ("RxIpFtpDir(%s)" % FTP_MANY, FTP_DIR),
    ("RxIpListen()", LISTEN),
    ("RxIpListen(0, '127.0.0.1', 5, 6)", LISTEN),
    ("RxIpAccept()", ACCEPT),
    ("RxIpAccept(3, 4, 5)", ACCEPT),
    ("RxIpWait()", WAIT),
    ("RxIpWait('3 4', 5, 6)", WAIT),
    ("RxIpPeerName()", SOCKET),
    ("RxIpPeerName(3, 4)", SOCKET),
    ("RxIpResolve()", RESOLVE),
    ("RxIpResolve('localhost', 5, 6)", RESOLVE),
    ("RxIpHostByAddress()", BY_ADDRESS),
    ("RxIpHostByAddress('127.0.0.1', 5, 6)", BY_ADDRESS),
    ("RxIpPutStrWait(3, 'a')", PUT_WAIT),
    ("RxIpPutStrWait(3, 'a', 5, 6)", PUT_WAIT),
]


@pytest.mark.parametrize("call, usage", CASES)
def test_wrong_argument_count(tmp_path, call, usage):
    """The files a transfer would write are left as they were."""
    for name in ("local.bin", "out.bin"):
        (tmp_path / name).write_bytes(b"untouched")
    assert_incorrect_call(run_wrong_count(call, cwd=str(tmp_path)), usage)
    for name in ("local.bin", "out.bin"):
        assert (tmp_path / name).read_bytes() == b"untouched", name
