"""Result numbers and their texts, number reading, and wrong argument counts."""

import pytest

from harness.rexx import run_rexx, say

TEXTS = {
    0: "Execution was successful.",
    -10: "Error registering one or more DLL functions.",
    -11: "Error deregistering one or more DLL functions.",
    -20: "Port number is not valid.",
    -21: "Address is not an IPv4 or IPv6 address.",
    -25: "Socket number is not valid.",
    -30: "Error binding listening socket.",
    -31: "Error listening for host connection.",
    -32: "Error issuing FTP PORT command.",
    -35: "Error creating listening socket.",
    -40: "Listening socket is invalid.",
    -45: "Error creating data socket.",
    -46: "Listening socket was not created successfully.",
    -50: "Error allocating thread memory.",
    -51: "Error opening PC file.",
    -52: "Error PC file was not found.",
    -54: "Host timeout.  Host did not respond in allotted time.",
    -55: "Connection timeout.  The attempted process did not complete in the allotted time frame.",
    -56: "Error occurred downloading PC file.",
    -57: "Transfer verification failed: the server's checksum differs.",
    -60: "Error connecting to host.  Socket not created.",
    -62: "Host name was not found.",
    -70: "No text string was read from the host.",
    -75: "String was not sent to the host in its entirty.",
    -76: "Host RETR command was not executed successfully.",
    -77: "Host STOR command was not executed successfully.",
    -78: "Host LIST command was not executed successfully.",
    -79: "Host NLST command was not executed successfully.",
    -80: 'Error executing "getsockname" TCP/IP function.',
}


def unknown(n):
    return "Unknown error number (%d)." % n


def wrap32(n):
    n &= 0xFFFFFFFF
    return n - (1 << 32) if n & 0x80000000 else n


def errtext(n):
    return TEXTS.get(n, unknown(n))


def test_every_result_number_has_its_text():
    numbers = sorted(TEXTS) + [-1, 5, 1, -9, -12, -22, -47, -58, -61, -81, -100, 3, 255]
    run = run_rexx("\n".join(say("RxIpErrorText(%d)" % n) for n in numbers))
    assert run.rc == 0, run
    assert run.marked() == [errtext(n) for n in numbers]
    assert max(len(t) for t in TEXTS.values()) == 87


# How a number argument reads: like atoi, wrapping modulo 2**32.
NUMBER_TEXTS = [
    (" 42abc", 42),
    ("-5", -5),
    ("+7", 7),
    ("word", 0),
    ("", 0),
    ("-55xyz", -55),
    ("  \t-20", -20),
    ("- 5", 0),
    ("--5", 0),
    ("0x10", 0),
    ("-0", 0),
    ("1e3", 1),
    ("4294967276", -20),
    ("4294967295", -1),
    ("2147483648", -2147483648),
    ("-2147483649", 2147483647),
    ("99999999999999999999999", wrap32(99999999999999999999999)),
    ("-99999999999999999999999", wrap32(-99999999999999999999999)),
]


def test_number_reading():
    run = run_rexx("\n".join(say("RxIpErrorText('%s')" % a) for a, _ in NUMBER_TEXTS))
    assert run.rc == 0, run
    assert run.marked() == [errtext(n) for _, n in NUMBER_TEXTS]


def test_error_text_uses_only_its_first_argument():
    run = run_rexx("\n".join([say("RxIpErrorText(-55, 'x')"), say("RxIpErrorText('-70', -20, 3)"),
                              say("RxIpErrorText(-25, )")]))
    assert run.rc == 0, run
    assert run.marked() == [TEXTS[-55], TEXTS[-70], TEXTS[-25]]


def test_omitted_first_argument_reads_as_0():
    run = run_rexx(say("RxIpErrorText(, 5)"))
    assert run.rc == 0, run
    assert run.marked() == [TEXTS[0]]


@pytest.mark.parametrize("arg", ["0", "-5", "word", "''", "' '", "'-1x'"])
@pytest.mark.parametrize("func", ["RxIpGetStr(%s)", "RxIpPutStr(%s, 'text')", "RxIpClose(%s)"])
def test_bad_socket_numbers_give_minus_25(func, arg):
    run = run_rexx(say(func % arg))
    assert run.rc == 0, run
    assert run.marked() == ["-25"]


SOCKET = "Parameter required is <socket number>.\n\r"


def test_wrong_count_can_be_trapped_and_the_script_goes_on():
    run = run_rexx("\n".join([
        "signal on syntax",
        "r = RxIpGetStr()",
        "exit 0",
        "syntax:",
        say("rc", "E"),
        say("RxIpVersion()"),
        "exit 0",
    ]))
    assert run.rc == 0, run
    assert run.marked("E") == ["40"]
    assert run.marked() == ["Talvexon Version 1.0 Release 1.1"]
    assert run.output.startswith(SOCKET.encode()), run
