"""SFTP benchmark on loopback: the library's RxIpSftpGet and RxIpSftpSend beside OpenSSH's
`sftp -b` and `curl sftp://` (Debian's curl, over libssh2), against OpenSSH's sshd started
through tests/harness/sshd.py. Figures, not a test: every copy is checked, nothing fails on speed.

    TALVEXON_LIB_DIR=build /usr/bin/python3 bench/sftp_bench.py [--size MiB] [--repeat N]
                                                               [--small-count N] [--small-size KiB]

Every client checks the server's host key (the library and curl a pinned SHA-256 fingerprint,
sftp a known_hosts file) and logs in with the same ed25519 key. Each row shows the median wall
time of its rounds and the CPU time (user + system) of the client processes in that round; the
server's own CPU is not counted. Runs as root (sshd in a private mount namespace).
"""

import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from harness.rexx import regina_env  # noqa: E402
from harness.sshd import LOGIN_ID, start_sshd  # noqa: E402

PROLOGUE = "call RxFuncAdd 'RxIpInit', 'talvexon', 'RxIpInit'\ncall RxIpInit\n"


def measured(argv, **kw):
    """Runs argv to its end: (wall seconds, child CPU seconds, completed process)."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    proc = subprocess.run(argv, capture_output=True, **kw)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu, proc


def unique(work, suffix):
    fd, path = tempfile.mkstemp(dir=work, suffix=suffix)
    os.close(fd)
    return path


def rexx_script(work, srv, lines):
    path = unique(work, ".rexx")
    with open(path, "w") as f:
        f.write(PROLOGUE)
        f.write("s = RxIpSftpOpen('%s', %d, '%s', 'KEY:%s', '%s', 30)\n"
                % (srv.host, srv.port, srv.user, srv.user_key, srv.fingerprint))
        f.write("if s < 0 then exit 9\n")
        for line in lines:
            f.write("r = %s\nif r < 0 then do; say 'failed' r RxIpLastError(); exit 1; end\n" % line)
        f.write("call RxIpSftpClose s\n")
    return ["regina", path]


def sftp_batch(work, srv, commands, known_hosts):
    path = unique(work, ".batch")
    with open(path, "w") as f:
        f.write("\n".join(commands) + "\n")
    return ["sftp", "-q", "-b", path, "-i", srv.user_key, "-P", str(srv.port),
            "-o", "UserKnownHostsFile=" + known_hosts, "-o", "StrictHostKeyChecking=yes",
            "-o", "BatchMode=yes", "%s@%s" % (srv.user, srv.host)]


def curl_sftp(srv, fingerprint_b64, extra):
    return ["curl", "-sS", "--fail", "--hostpubsha256", fingerprint_b64, "--key", srv.user_key,
            "--pubkey", srv.user_key + ".pub", "-u", srv.user + ":", *extra]


def curl_has_sftp():
    out = subprocess.run(["curl", "-V"], capture_output=True, text=True).stdout
    return " sftp" in out


def same(a, b):
    return os.path.getsize(a) == os.path.getsize(b) and \
        subprocess.run(["cmp", "-s", a, b]).returncode == 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", type=int, default=256, help="large file, MiB")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--small-count", type=int, default=100)
    parser.add_argument("--small-size", type=int, default=16, help="small files, KiB")
    args = parser.parse_args()
    env = regina_env({"TALVEXON_CONSOLE": "none"})
    work = tempfile.mkdtemp(prefix="sftp-bench-")
    rows = {}
    try:
        with start_sshd() as srv:
            big = srv.put("big.bin", b"")
            with open(big, "wb") as f:
                for _ in range(args.size):
                    f.write(os.urandom(1 << 20))
            os.makedirs(srv.path("small"))
            os.chown(srv.path("small"), LOGIN_ID, LOGIN_ID)
            names = ["f%03d.bin" % i for i in range(args.small_count)]
            local_small = os.path.join(work, "small")
            os.mkdir(local_small)
            for n in names:
                srv.put("small/" + n, os.urandom(args.small_size << 10))
                shutil.copy(srv.path("small/" + n), os.path.join(local_small, n))
            os.makedirs(srv.path("up"))
            os.chown(srv.path("up"), LOGIN_ID, LOGIN_ID)
            known = srv.known_hosts(os.path.join(work, "known_hosts"))
            fp = srv.fingerprint[len("SHA256:"):]
            got = os.path.join(work, "got.bin")
            base = "sftp://%s:%d/%s" % (srv.host, srv.port, srv.files)
            out_small = os.path.join(work, "out")
            os.mkdir(out_small)

            def check_big_get():
                return same(got, big)

            def check_big_put():
                return same(srv.path("up/big.bin"), big)

            def check_small_get():
                return all(same(os.path.join(out_small, n), srv.path("small/" + n)) for n in names)

            def check_small_put():
                return all(same(srv.path("up/" + n), os.path.join(local_small, n)) for n in names)

            cases = [
                ("retrieve %d MiB" % args.size, check_big_get, {
                    "talvexon": rexx_script(work, srv, ["RxIpSftpGet(s, 600, 60, 'big.bin', '%s', 'QUIET')" % got]),
                    "DIGEST": rexx_script(work, srv, ["RxIpSftpGet(s, 600, 60, 'big.bin', '%s', 'QUIET DIGEST')"
                                                      % got]),
                    "sftp -b": sftp_batch(work, srv, ["get big.bin %s" % got], known),
                    "curl": curl_sftp(srv, fp, ["-o", got, base + "/big.bin"]),
                }),
                ("store %d MiB" % args.size, check_big_put, {
                    "talvexon": rexx_script(work, srv, ["RxIpSftpSend(s, 600, 60, 'up/big.bin', '%s', 'QUIET')" % big]),
                    "DIGEST": rexx_script(work, srv, ["RxIpSftpSend(s, 600, 60, 'up/big.bin', '%s', 'QUIET DIGEST')"
                                                      % big]),
                    "sftp -b": sftp_batch(work, srv, ["put %s up/big.bin" % big], known),
                    "curl": curl_sftp(srv, fp, ["-T", big, base + "/up/big.bin"]),
                }),
                ("retrieve %d x %d KiB" % (args.small_count, args.small_size), check_small_get, {
                    "talvexon": rexx_script(work, srv, ["RxIpSftpGet(s, 60, 30, 'small/%s', '%s/%s', 'QUIET')"
                                                        % (n, out_small, n) for n in names]),
                    "sftp -b": sftp_batch(work, srv, ["get small/%s %s/%s" % (n, out_small, n) for n in names],
                                          known),
                    "curl": curl_sftp(srv, fp, [x for n in names for x in
                                                ("-o", "%s/%s" % (out_small, n), base + "/small/" + n)]),
                }),
                ("store %d x %d KiB" % (args.small_count, args.small_size), check_small_put, {
                    "talvexon": rexx_script(work, srv, ["RxIpSftpSend(s, 60, 30, 'up/%s', '%s/%s', 'QUIET')"
                                                        % (n, local_small, n) for n in names]),
                    "sftp -b": sftp_batch(work, srv, ["put %s/%s up/%s" % (local_small, n, n) for n in names],
                                          known),
                    "curl": curl_sftp(srv, fp, [x for n in names for x in
                                                ("-T", "%s/%s" % (local_small, n), base + "/up/" + n)]),
                }),
            ]
            clients = ["talvexon", "DIGEST", "sftp -b"] + (["curl"] if curl_has_sftp() else [])
            outputs = [got, srv.path("up/big.bin")] + [os.path.join(out_small, n) for n in names] + \
                [srv.path("up/" + n) for n in names]
            for title, check, argvs in cases:
                present = [c for c in clients if c in argvs]  # DIGEST rows for the large files only
                walls = {c: [] for c in present}
                cpus = {c: [] for c in present}
                for round_number in range(args.repeat):
                    # Odd rounds run the clients in reverse order, so that a busy moment or the
                    # page cache's writeback hits each alike; every copy starts from no file.
                    for client in present if round_number % 2 == 0 else present[::-1]:
                        for path in outputs:
                            if os.path.exists(path):
                                os.unlink(path)
                        os.sync()
                        library = client in ("talvexon", "DIGEST")
                        wall, cpu, proc = measured(argvs[client], env=env if library else None)
                        if proc.returncode != 0 or not check():
                            print("WRONG: %s %s: %r %r" % (title, client, proc.stdout[-300:], proc.stderr[-300:]))
                        walls[client].append(wall)
                        cpus[client].append(cpu)
                for client in present:
                    rows[(title, client)] = (statistics.median(walls[client]), statistics.median(cpus[client]))
            print("SFTP on loopback, %d rounds, median wall s / client CPU s (ratio: the row's wall "
                  "time over talvexon's)" % args.repeat)
            for title, _, _ in cases:
                mine = rows[(title, "talvexon")][0]
                print("%-22s" % title + "".join(
                    "  %-9s %6.2f s %6.2f cpu (x%.2f)" % (c, rows[(title, c)][0], rows[(title, c)][1],
                                                         rows[(title, c)][0] / mine) for c in clients
                    if (title, c) in rows))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
