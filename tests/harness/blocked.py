"""Whether a running regina (a harness.rexx.RexxProcess) sleeps in poll: the call under test
is waiting, so that a test can act on it then rather than after a fixed pause."""

import time


def wait_until_blocked(run, timeout=20.0):
    """Polls /proc until regina sleeps in poll; AssertionError if it ends or never does."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            with open("/proc/%d/wchan" % run.pid) as f:
                if "poll" in f.read():
                    return
        except OSError:
            pass
        assert run.proc.poll() is None, run.output
        time.sleep(0.02)
    raise AssertionError("regina never blocked in poll; output: %r" % run.output)
