"""A soak of bounded size: one regina serves 5,000 clients in turn (RxIpWait on the listener,
RxIpAccept, RxIpWait on the client, a line each way, RxIpClose: 10,000 waits in all) and
makes 1,000 look-ups under a limit among them (each on a helper thread). Its descriptors, threads and
memory are measured after a warm-up and at the end: they stay flat."""

import os
import socket
import threading

from harness.peer import closed_port
from harness.rexx import process_usage, start_rexx

CYCLES = 5000
WARM_UP = 500
LOOK_UPS = 1000

SCRIPT = """
l = RxIpListen(%(port)d, '127.0.0.1')
say '<L>'l'</L>'
waits = 0
do cycle = 1 to %(cycles)d
   if cycle = %(warm)d then call checkpoint
   if RxIpWait(l, 10) \\== l then exit 2
   a = RxIpAccept(l, 10)
   if a <= 0 then exit 3
   if RxIpWait(a, 10) \\== a then exit 4
   waits = waits + 2
   if RxIpPutStr(a, 'ok' RxIpGetStr(a)) \\== 0 then exit 5
   call RxIpClose a
   if cycle // %(every)d = 0 then if word(RxIpResolve('localhost', 5), 1) \\== '127.0.0.1' then exit 6
end
say '<W>'waits'</W>'
call checkpoint
exit 0

checkpoint:
   say '<CP>'
   pull .
   return
"""


def clients(port, errors):
    try:
        for n in range(CYCLES):
            with socket.create_connection(("127.0.0.1", port), timeout=30) as c:
                c.sendall(b"n%d\r\n" % n)
                reply = b""
                while not reply.endswith(b"\n"):
                    got = c.recv(64)
                    if not got:
                        break
                    reply += got
                if reply != b"ok n%d\r\n" % n:
                    raise AssertionError("cycle %d: %r" % (n, reply))
    except BaseException as e:  # reported by the test
        errors.append(e)


def test_accepts_waits_and_look_ups_leave_the_process_flat():
    port = closed_port()
    errors = []
    with start_rexx(SCRIPT % {"port": port, "cycles": CYCLES, "warm": WARM_UP + 1, "every": CYCLES // LOOK_UPS},
                    timeout=600) as proc:
        proc.expect("</L>")
        thread = threading.Thread(target=clients, args=(port, errors), daemon=True)
        thread.start()
        proc.expect("<CP>", timeout=300)
        before = process_usage(proc.pid)
        proc.send("go\n")
        proc.expect("<CP>", timeout=500)
        after = process_usage(proc.pid)
        proc.send("go\n")
        run = proc.finish()
        thread.join(30)
    assert not errors, errors
    assert run.rc == 0, run
    assert run.marked("W") == [str(2 * CYCLES)], run
    print("soak: descriptors %d -> %d, threads %d -> %d, resident %d kB -> %d kB"
          % (before[0], after[0], before[1], after[1], before[2], after[2]))
    assert after[0] == before[0], (before, after)
    assert after[1] == before[1], (before, after)
    # Resident memory: a leak of even 100 bytes a cycle would show as 450 kB. Under a
    # sanitizer freed memory is held back on purpose (its quarantine), so only without one.
    if not os.environ.get("TALVEXON_PRELOAD"):
        assert after[2] - before[2] < 256, (before, after)
