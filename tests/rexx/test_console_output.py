"""Where the library's console text goes, and that it never stalls a call or kills
the interpreter.

TALVEXON_CONSOLE chooses the destination: tty (the default: the controlling
terminal, else standard error, bytes unchanged), stderr, stdout, none, or a file
path (appended to).  Anywhere but a terminal the text is in log form: lines end
in "\\n" alone, RxIpConsSay's text ends in "\\n", and a transfer's progress lines
are left out while its summary line stays.
"""

import os
import time

import pytest

from harness.peer import ScriptedPeer
from harness.rexx import framed, open_descriptors, result, run_plain, run_rexx, seconds, start_rexx

THREE_BLOCKS = [("send", b"a" * 100), ("sleep", 0.4), ("send", b"b" * 200), ("sleep", 0.4),
                ("send", b"c" * 300), ("close",)]


def console_script(port):
    """RxIpConsSay, a talkative raw receive with a progress line, and a usage
    message (error 40 trapped), between lines of the script's own."""
    return "\n".join([
        "say '<B>'",
        "call RxIpConsSay 'abc'",
        "s = RxIpConnect('127.0.0.1', %d)" % port,
        "r = RxIpGetFileWait(s, 20, 10, 'out.bin')",
        "say '<R>'r'</R>'",
        "signal on syntax name usage",
        "r = RxIpGetStr()",
        "say '<NOT REACHED>'",
        "usage:",
        "say '<E>'",
        "exit 0",
    ])


SAYS = [b"<B>\n", b"<R>0</R>\n", b"<E>\n"]
TERMINAL = [b"abc\r", b"Bytes transferred: 300\rBytes transferred: 600 (done)\n\r",
            b"Parameter required is <socket number>.\n\r"]
LOG = [b"abc\n", b"Bytes transferred: 600 (done)\n", b"Parameter required is <socket number>.\n"]


def interleaved(says, texts):
    """The script's lines with the console texts between them, as written."""
    return says[0] + texts[0] + texts[1] + says[1] + texts[2] + says[2]


@pytest.mark.parametrize("setting", [None, "tty"], ids=["unset", "tty"])
def test_terminal_gets_the_bytes_unchanged(tmp_path, setting):
    env = {} if setting is None else {"TALVEXON_CONSOLE": setting}
    with ScriptedPeer(THREE_BLOCKS) as peer:
        run = run_rexx(console_script(peer.port), cwd=str(tmp_path), env_extra=env)
        peer.wait()
    assert run.rc == 0, run
    assert run.output == interleaved(SAYS, TERMINAL), run


# (setting, where the log-form text must appear: stdout, stderr or the file)
@pytest.mark.parametrize("setting, where", [
    ("stderr", "stderr"),
    ("stdout", "stdout"),
    ("file", "file"),
    ("none", None),
])
def test_destination_other_than_the_terminal_gets_log_form(tmp_path, setting, where):
    """regina runs on a terminal, its standard output and error go to files:
    the terminal shows nothing, and the text lands in log form where chosen."""
    log = tmp_path / "console.log"
    log.write_bytes(b"an earlier line\n")
    value = str(log) if setting == "file" else setting
    out_path, err_path = tmp_path / "stdout.txt", tmp_path / "stderr.txt"
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        with ScriptedPeer(THREE_BLOCKS) as peer:
            run = run_rexx(console_script(peer.port), cwd=str(tmp_path),
                           env_extra={"TALVEXON_CONSOLE": value}, stdout=out, stderr=err)
            peer.wait()
    assert run.rc == 0, run
    assert run.output == b"", run
    stdout, stderr = out_path.read_bytes(), err_path.read_bytes()
    if where == "stdout":
        assert stdout == interleaved(SAYS, LOG)
    else:
        assert stdout == b"".join(SAYS)
    assert stderr == (b"".join(LOG) if where == "stderr" else b"")
    assert log.read_bytes() == b"an earlier line\n" + (b"".join(LOG) if where == "file" else b"")


def test_without_a_terminal_the_default_is_standard_error_unchanged(tmp_path):
    with ScriptedPeer(THREE_BLOCKS) as peer:
        run = run_plain(console_script(peer.port), cwd=str(tmp_path))
        peer.wait()
    assert run.rc == 0, run
    assert run.stdout == b"".join(SAYS)
    assert run.stderr == b"".join(TERMINAL)


@pytest.mark.parametrize("value", ["/no/such/folder/console.log", "."])
def test_unwritable_destination_fails_no_call(tmp_path, value):
    with ScriptedPeer(THREE_BLOCKS) as peer:
        run = run_plain(console_script(peer.port), cwd=str(tmp_path),
                        env_extra={"TALVEXON_CONSOLE": value})
        peer.wait()
    assert run.rc == 0, run
    assert run.stdout == b"".join(SAYS)
    assert (tmp_path / "out.bin").read_bytes() == b"a" * 100 + b"b" * 200 + b"c" * 300


# The console opens the terminal once and keeps that one descriptor: the test looks at regina's
# descriptors while the script waits for a typed line, before and after the first console write.
@pytest.mark.parametrize("setting", [None, "/dev/tty"], ids=["unset", "terminal-by-name"])
def test_the_console_holds_one_descriptor_of_its_own(setting):
    env = {} if setting is None else {"TALVEXON_CONSOLE": setting}
    with start_rexx("\n".join([
        "say '<BEFORE>'",
        "parse pull .",
        "call RxIpConsSay 'abc'",
        "say '<AFTER>'",
        "parse pull .",
    ]), env_extra=env, timeout=30) as proc:
        proc.expect("<BEFORE>\n")
        before = open_descriptors(proc.pid)
        proc.send("\n")
        proc.expect("<AFTER>\n")
        after = open_descriptors(proc.pid)
        proc.send("\n")
        run = proc.finish()
    assert run.rc == 0, run
    assert b"abc\r" in run.output, run
    added = {fd: link for fd, link in after.items() if before.get(fd) != link}
    assert len(added) == 1, (before, after)
    assert list(added.values())[0] in ("/dev/tty", before[0]), (before, after)


# -- a console nobody reads ------------------------------------------------------------------------

@pytest.mark.parametrize("setting", [None, "tty", "stderr"], ids=["unset", "tty", "stderr"])
def test_standard_error_nobody_reads_does_not_kill_regina(setting):
    """No controlling terminal, standard error a pipe whose read end is closed:
    console lines (RxIpConsSay, a usage message) raise no SIGPIPE."""
    r, w = os.pipe()
    os.close(r)
    env = {} if setting is None else {"TALVEXON_CONSOLE": setting}
    try:
        run = run_plain("\n".join([
            "call RxIpConsSay 'nobody reads this'",
            "say '<A>'RxIpConsSay(copies('x', 200))'</A>'",
            "signal on syntax name usage",
            "r = RxIpGetStr()",
            "usage:",
            "say '<END>'",
            "exit 0",
        ]), stderr=w, env_extra=env)
    finally:
        os.close(w)
    assert run.rc == 0, run
    assert run.marked("A") == ["0"], run
    assert b"<END>\n" in run.stdout, run


def test_terminal_nobody_reads_does_not_stall_a_transfer(tmp_path):
    """The test stops reading the terminal while a peer sends 8 MiB in small
    pieces, making far more progress text than a terminal buffers: the call
    still ends within its total seconds, and never with a host time-out."""
    total, host = 20, 5
    actions = [("send", b"p" * 512), ("sleep", 0.0005)] * (16 * 1024) + [("close",)]
    with ScriptedPeer(actions, timeout=60) as peer:
        proc = start_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            framed("RxIpGetFileWait(s, %d, %d, 'out.bin')" % (total, host)),
        ]), cwd=str(tmp_path), timeout=120)
        try:
            proc.expect("<C>\n")
            time.sleep(total + 4)       # nothing read meanwhile
            run = proc.finish()
        finally:
            proc.close()
        assert run.rc == 0, run.output[-500:]
        assert result(run) in ("0", "-55"), run.output[-500:]
        assert seconds(run) <= total + 2, run.output[-500:]
        if result(run) == "0":
            peer.wait(30)
            assert (tmp_path / "out.bin").stat().st_size == 512 * 16 * 1024
