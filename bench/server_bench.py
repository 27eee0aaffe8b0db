"""Line servers on loopback: a REXX line server on the library beside a Python asyncio echo
server, in one run; and the time of RxIpWait(list, 0) over many idle sockets.

    /usr/bin/python3 bench/server_bench.py --lib-dir build [--seconds 2]

(bench/run.sh runs it as its "servers" section.)  Figures, not tests: nothing fails on
speed.  Each row: request/reply round trips a second of the busy clients (one line out, its
answer back), with the idle clients connected (each was served once, then stays quiet).
The clients are this Python process (one thread; 50 busy clients through one selector),
so both servers pay the same client cost.
"""

import argparse
import os
import resource
import selectors
import socket
import subprocess
import sys
import tempfile
import time

DESCRIPTORS = 8192

# The shape of examples/line_server.rexx, without its console lines.
REXX_SERVER = r"""
parse arg port
call RxFuncAdd 'RxIpInit', 'talvexon', 'RxIpInit'
call RxIpInit
listener = RxIpListen(port, '127.0.0.1', 1024)
if listener <= 0 then do
   say 'LISTEN-FAILED' RxIpLastError()
   exit 1
end
say 'READY'
clients = ''
do forever
   ready = RxIpWait(listener clients)
   if ready < 0 then leave
   do i = 1 to words(ready)
      s = word(ready, i)
      if s == listener then do
         client = RxIpAccept(listener, 5)
         if client <= 0 then iterate
         clients = clients client
         iterate
      end
      line = RxIpGetStrWait(s, 5)
      if line == '-1' | line == '-55' then do
         call RxIpClose s
         clients = space(delword(clients, wordpos(s, clients), 1))
         iterate
      end
      parse var line verb rest
      if verb == 'STOP' then exit 0
      if verb == 'ECHO' then answer = '200' rest
      else answer = '500 unknown command'
      call RxIpPutStrWait s, answer, 10
   end
end
"""

ASYNCIO_SERVER = r"""
import asyncio, sys

async def serve(reader, writer):
    while True:
        line = await reader.readline()
        if not line:
            break
        verb, _, rest = line.rstrip(b"\r\n").partition(b" ")
        if verb == b"STOP":
            sys.exit(0)
        writer.write((b"200 " + rest if verb == b"ECHO" else b"500 unknown command") + b"\r\n")
        await writer.drain()
    writer.close()

async def main():
    server = await asyncio.start_server(serve, "127.0.0.1", int(sys.argv[1]), backlog=1024)
    print("READY", flush=True)
    async with server:
        await server.serve_forever()

asyncio.run(main())
"""

WAIT_SCRIPT = r"""
parse arg port count rounds
call RxFuncAdd 'RxIpInit', 'talvexon', 'RxIpInit'
call RxIpInit
listener = RxIpListen(port, '127.0.0.1', 1024)
say 'READY'
list = ''
do i = 1 to count
   c = RxIpAccept(listener, 30)
   if c <= 0 then do
      say 'ACCEPT-FAILED' RxIpLastError()
      exit 1
   end
   list = list c
end
call RxIpWait list, 0   /* the first look learns the sockets */
call time 'R'
do rounds
   r = RxIpWait(list, 0)
end
elapsed = time('E')
say 'RESULT' r
say 'MS' format(elapsed * 1000 / rounds, , 4)
"""


def raise_descriptors():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = min(DESCRIPTORS, hard) if hard != resource.RLIM_INFINITY else DESCRIPTORS
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(argv, env):
    p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                         preexec_fn=raise_descriptors)
    line = p.stdout.readline()
    if not line.startswith(b"READY"):
        p.kill()
        raise RuntimeError("server did not start: %r" % line)
    return p


def connect(port):
    deadline = time.monotonic() + 10
    while True:
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=10)
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            return s
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.01)


def exchange(s, text=b"ECHO hello"):
    s.sendall(text + b"\r\n")
    got = b""
    while not got.endswith(b"\n"):
        chunk = s.recv(4096)
        if not chunk:
            raise RuntimeError("server closed")
        got += chunk
    if got != b"200 " + text[5:] + b"\r\n":
        raise RuntimeError("wrong answer %r" % got)


def busy_rate(clients, seconds):
    """Round trips a second of all `clients`, each keeping one request outstanding."""
    if len(clients) == 1:
        s = clients[0]
        count = 0
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            exchange(s)
            count += 1
        return count / seconds
    sel = selectors.DefaultSelector()
    pending = {}
    for s in clients:
        s.setblocking(False)
        s.sendall(b"ECHO hello\r\n")
        pending[s] = b""
        sel.register(s, selectors.EVENT_READ)
    count = 0
    start = time.monotonic()
    end = start + seconds
    while time.monotonic() < end:
        for key, _ in sel.select(1):
            s = key.fileobj
            data = s.recv(4096)
            if not data:
                raise RuntimeError("server closed")
            pending[s] += data
            while b"\n" in pending[s]:
                line, _, pending[s] = pending[s].partition(b"\n")
                if line != b"200 hello\r":
                    raise RuntimeError("wrong answer %r" % line)
                count += 1
                s.send(b"ECHO hello\r\n")
    elapsed = time.monotonic() - start
    sel.close()
    for s in clients:  # the answers still on their way are taken, so the next row starts clean
        s.setblocking(True)
        s.settimeout(10)
        got = pending[s]
        while b"\n" not in got:
            got += s.recv(4096)
    return count / elapsed


def serve_rows(argv, env, seconds):
    """{row: rate} for one server."""
    port = free_port()
    server = start(argv + [str(port)], env)
    rates = {}
    idle = []
    try:
        busy = connect(port)
        exchange(busy)
        for idle_count in (0, 100, 1000):
            while len(idle) < idle_count:
                s = connect(port)
                exchange(s)  # served once: the server knows it, then it stays quiet
                idle.append(s)
            rates["1 busy, %d idle" % idle_count] = busy_rate([busy], seconds)
        for s in idle:
            s.close()
        idle = []
        many = [connect(port) for _ in range(49)]
        for s in many:
            exchange(s)
        rates["50 busy, 0 idle"] = busy_rate([busy] + many, seconds)
        for s in many:
            s.close()
        busy.sendall(b"STOP\r\n")
        server.wait(timeout=30)
    finally:
        for s in idle:
            s.close()
        if server.poll() is None:
            server.kill()
            server.wait()
    return rates


def wait_time(script, env, count, rounds):
    port = free_port()
    p = start(["regina", script, str(port), str(count), str(rounds)], env)
    peers = []
    try:
        for _ in range(count):
            peers.append(connect(port))
        out = p.communicate(timeout=300)[0].decode(errors="replace")
    finally:
        for s in peers:
            s.close()
        if p.poll() is None:
            p.kill()
            p.wait()
    for line in out.splitlines():
        if line.startswith("MS "):
            return float(line[3:])
    raise RuntimeError("wait script: %r" % out)


def run(lib_dir, lib_label="", seconds=2.0):
    raise_descriptors()
    env = dict(os.environ)
    env["REGINA_ADDON_DIR"] = lib_dir
    env["LD_LIBRARY_PATH"] = lib_dir
    work = tempfile.mkdtemp(prefix="talvexon-server-bench-")
    try:
        server_script = os.path.join(work, "line_server.rexx")
        wait_script = os.path.join(work, "wait.rexx")
        with open(server_script, "w") as f:
            f.write(REXX_SERVER)
        with open(wait_script, "w") as f:
            f.write(WAIT_SCRIPT)
        asyncio_script = os.path.join(work, "asyncio_server.py")
        with open(asyncio_script, "w") as f:
            f.write(ASYNCIO_SERVER)
        print("bench: line servers, %g s a row" % seconds, flush=True)
        rexx = serve_rows(["regina", server_script], env, seconds)
        reference = serve_rows([sys.executable, asyncio_script], env, seconds)
        waits = {n: wait_time(wait_script, env, n, max(20, 20000 // n)) for n in (10, 100, 1000)}
    finally:
        for name in os.listdir(work):
            os.unlink(os.path.join(work, name))
        os.rmdir(work)
    print()
    print("Line servers on loopback: round trips a second (request line out, answer back)")
    print("library: %s/libtalvexon.so%s" % (lib_dir, ", " + lib_label if lib_label else ""))
    print("%-20s %14s %14s %8s" % ("clients", "REXX (library)", "Python asyncio", "ratio"))
    for row in rexx:
        print("%-20s %14.0f %14.0f %8.2f" % (row, rexx[row], reference[row], rexx[row] / reference[row]))
    print()
    print("RxIpWait(list, 0) over idle connected sockets, ms a call")
    for n, ms in waits.items():
        print("%-20s %14.4f" % ("%d sockets" % n, ms))
    print()


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--lib-dir", required=True, help="directory holding libtalvexon.so")
    ap.add_argument("--lib-label", default="")
    ap.add_argument("--seconds", type=float, default=2.0, help="length of each row (default 2 s)")
    args = ap.parse_args()
    run(args.lib_dir, args.lib_label, args.seconds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
