"""A soak of bounded size: one regina runs 1,000 SFTP sessions in turn against sshd (open with the
host key checked and a password login, a quiet retrieve, close). Its descriptors, threads and
memory are measured after a warm-up and at the end: they stay flat."""

import os

import pytest

from harness.rexx import process_usage, rexx_str, start_rexx
from harness.sshd import start_sshd

# A soak runs once, on the plain build: under a sanitizer its thousand SSH handshakes would take
# most of the suite's time and prove no more than the SFTP tests run there already.
pytestmark = pytest.mark.skipif(bool(os.environ.get("TALVEXON_PRELOAD")), reason="soaks run on the plain build")

CYCLES = 1000
WARM_UP = 100

SCRIPT = """
do cycle = 1 to %(cycles)d
   if cycle = %(warm)d then call checkpoint
   s = RxIpSftpOpen(%(host)s, %(port)d, %(user)s, %(password)s, %(key)s, 20)
   if s < 0 then do
      say '<F>open' cycle s RxIpLastError()'</F>'
      exit 2
   end
   r = RxIpSftpGet(s, 20, 10, 'soak.bin', %(local)s, 'QUIET')
   if r \\== 5000 then do
      say '<F>get' cycle r RxIpLastError()'</F>'
      exit 3
   end
   if RxIpSftpClose(s) \\== 0 then exit 4
end
say '<W>'cycle - 1'</W>'
call checkpoint
exit 0

checkpoint:
   say '<CP>'
   pull .
   return
"""


def test_sessions_leave_the_process_flat(tmp_path):
    with start_sshd() as srv:
        srv.put("soak.bin", os.urandom(5000))
        body = SCRIPT % {"cycles": CYCLES, "warm": WARM_UP + 1, "host": rexx_str(srv.host), "port": srv.port,
                         "user": rexx_str(srv.user), "password": rexx_str(srv.password),
                         "key": rexx_str(srv.fingerprint), "local": rexx_str(str(tmp_path / "soak.bin"))}
        with start_rexx(body, timeout=900) as proc:
            proc.expect("<CP>", timeout=300)
            before = process_usage(proc.pid)
            proc.send("go\n")
            proc.expect("<CP>", timeout=800)
            after = process_usage(proc.pid)
            proc.send("go\n")
            run = proc.finish()
    assert run.rc == 0 and run.marked("W") == [str(CYCLES)], run
    print("sftp soak: descriptors %d -> %d, threads %d -> %d, resident %d kB -> %d kB"
          % (before[0], after[0], before[1], after[1], before[2], after[2]))
    assert after[0] == before[0], (before, after)
    assert after[1] == before[1], (before, after)
    # A leak of 300 bytes a session would show as 256 kB. Under a sanitizer freed memory is held
    # back on purpose (its quarantine), so only without one.
    if not os.environ.get("TALVEXON_PRELOAD"):
        assert after[2] - before[2] < 256, (before, after)
