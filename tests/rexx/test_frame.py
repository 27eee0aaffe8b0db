"""Registration, version and console output of the package."""

import os
import shutil
import subprocess
import tempfile
import time

import pytest

from harness.rexx import regina_env, run_rexx, say

ALL_NAMES = [
    "RxIpConnect", "RxIpConnectWait", "RxIpConsSay", "RxIpGetStr", "RxIpGetStrWait",
    "RxIpPutStr", "RxIpClose", "RxIpInit", "RxIpDrop", "RxIpGetFileWait", "RxIpGetHostName",
    "RxIpGetListenSocket", "RxIpAcceptListenSocket", "RxIpFtpGet", "RxIpFtpSend",
    "RxIpFtpDir", "RxIpVersion", "RxIpErrorText",
]
VERSION = "Talvexon Version 1.0 Release 1.1"


def query_all(tag):
    # RxFuncQuery gives 0 for a registered name, 1 otherwise.
    return "\n".join(say("RxFuncQuery('%s')" % n, tag) for n in ALL_NAMES)


def test_init_registers_everything_and_twice_gives_0():
    run = run_rexx("\n".join([
        "call RxFuncAdd 'RxIpInit', 'talvexon', 'RxIpInit'",
        say("RxIpInit()"),
        say("RxIpInit('any', 'arguments', 'at all')"),
        query_all("Q"),
    ]), prologue=False)
    assert run.rc == 0, run
    assert run.marked() == ["0", "0"]
    assert run.marked("Q") == ["0"] * len(ALL_NAMES)


def test_drop_removes_every_registration_including_its_own():
    run = run_rexx("\n".join([
        say("RxIpDrop('ignored')"),
        query_all("Q"),
        # Registered again, the package works again.
        "call RxFuncAdd 'RxIpInit', 'talvexon', 'RxIpInit'",
        say("RxIpInit()", "I"),
        say("RxIpVersion()", "I"),
    ]))
    assert run.rc == 0, run
    assert run.marked() == ["0"]
    assert run.marked("Q") == ["1"] * len(ALL_NAMES)
    assert run.marked("I") == ["0", VERSION]


def test_drop_with_most_names_unregistered_gives_0():
    run = run_rexx("\n".join([
        "call RxFuncAdd 'RxIpDrop', 'talvexon', 'RxIpDrop'",
        say("RxIpDrop()"),
        say("RxFuncQuery('RxIpDrop')", "Q"),
        say("RxFuncQuery('RxIpInit')", "Q"),
    ]), prologue=False)
    assert run.rc == 0, run
    assert run.marked() == ["0"]
    assert run.marked("Q") == ["1", "1"]


@pytest.mark.parametrize("call", ["RxIpVersion()", "RxIpVersion('a', 'b')", "RxIpVersion(, 7)"])
def test_version(call):
    run = run_rexx(say(call))
    assert run.rc == 0, run
    assert run.marked() == [VERSION]


# RxIpConsSay writes its text and a carriage return only, straight to the terminal.
@pytest.mark.parametrize("calls, shown", [
    (["RxIpConsSay('abc')", "RxIpConsSay('X')"], b"abc\rX\r"),
    (["RxIpConsSay('100% %s %d %n')"], b"100% %s %d %n\r"),
    (["RxIpConsSay('one', 'two')"], b"one\r"),
    (["RxIpConsSay()"], b""),
    (["RxIpConsSay('')"], b"\r"),
    (["RxIpConsSay(, 'x')"], b"\r"),         # an omitted text is an empty text
    (["RxIpConsSay('line' || '0a'x)"], b"line\n\r"),
    (["RxIpConsSay('8bit' || 'e9ff'x)"], b"8bit\xe9\xff\r"),
])
def test_conssay_bytes(calls, shown):
    body = ["say '<B>'"] + [say(c) for c in calls] + ["say '</B>'"]
    run = run_rexx("\n".join(body))
    assert run.rc == 0, run
    # say's own lines are "<R>0</R>\n"; what lies between is the console text.
    out = run.output
    seg = out[out.index(b"<B>\n") + 4:out.index(b"</B>\n")]
    assert seg.replace(b"<R>0</R>\n", b"") == shown, run
    assert seg.count(b"<R>0</R>\n") == len(calls), run


def test_conssay_overwrites_the_screen_line():
    """Seen through a real terminal emulator: the second text overwrites the first."""
    if shutil.which("tmux") is None:
        pytest.skip("tmux not installed")
    tmp = tempfile.mkdtemp(prefix="conssay-")
    sock = "talvexon-test-%d" % os.getpid()
    script = os.path.join(tmp, "s.rexx")
    done = os.path.join(tmp, "done")
    with open(script, "w") as f:
        f.write("call RxFuncAdd 'RxIpInit', 'talvexon', 'RxIpInit'\n"
                "call RxIpInit\n"
                "call RxIpConsSay 'abc'\n"
                "call RxIpConsSay 'X'\n")
    env = regina_env()
    settings = " ".join("%s='%s'" % (k, env[k])
                        for k in ("REGINA_ADDON_DIR", "LD_LIBRARY_PATH", "LD_PRELOAD") if k in env)
    cmd = "env %s regina '%s'; touch '%s'; sleep 60" % (settings, script, done)
    try:
        subprocess.run(["tmux", "-L", sock, "-f", "/dev/null", "new-session", "-d",
                        "-x", "80", "-y", "24", cmd], check=True, timeout=20)
        end = time.monotonic() + 20
        while not os.path.exists(done):
            assert time.monotonic() < end, "regina did not finish inside tmux"
            time.sleep(0.05)
        screen = subprocess.run(["tmux", "-L", sock, "capture-pane", "-p"], check=True,
                                capture_output=True, timeout=20).stdout.decode()
    finally:
        subprocess.run(["tmux", "-L", sock, "kill-server"], capture_output=True, timeout=20)
        shutil.rmtree(tmp, ignore_errors=True)
    lines = [l.rstrip() for l in screen.splitlines()]
    assert lines[0] == "Xbc", screen
    assert all(l == "" for l in lines[1:]), screen
