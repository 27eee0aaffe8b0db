"""TLS servers, client certificates, pinned certificates and RxIpTlsInfo through regina:
RxIpAcceptTls against Python `ssl` clients and `openssl s_client` (a good certificate, a chain,
certificates and keys that cannot be used, required client certificates present, absent and
untrusted, a plain client, a client that stalls mid-handshake, a renewed certificate), the
library at both ends (two regina processes), pins right and wrong against self-signed
servers, a client certificate a Python server requires, RxIpTlsInfo against what the peer
knows, and 2,000 server handshakes in one process with its descriptors and memory flat."""

import calendar
import hashlib
import os
import shutil
import socket
import ssl
import subprocess
import threading
import time

import pytest

from harness.peer import ScriptedPeer
from harness.rexx import (assert_incorrect_call, process_usage, rexx_str, run_rexx, run_wrong_count, say,
                          start_rexx)
from harness.tls_peer import TlsAcceptor, make_server_certificates, tls_records

MARGIN = 3.0


@pytest.fixture(scope="module")
def certs(tmp_path_factory):
    return make_server_certificates(str(tmp_path_factory.mktemp("certs")))


def fingerprint_of(pem_file):
    """The FINGERPRINT form of a PEM file's first certificate: SHA256: and 64 upper-case hex
    digits."""
    end = "-----END CERTIFICATE-----"
    with open(pem_file) as f:
        der = ssl.PEM_cert_to_DER_cert(f.read().split(end)[0] + end)
    return "SHA256:" + hashlib.sha256(der).hexdigest().upper()


def with_colons(fingerprint):
    digits = fingerprint[7:].lower()
    return "sha256:" + ":".join(digits[i:i + 2] for i in range(0, len(digits), 2))


def openssl_field(pem_file, field):
    r = subprocess.run(["openssl", "x509", "-in", pem_file, "-noout", "-nameopt", "RFC2253", "-" + field],
                       capture_output=True, text=True, check=True)
    return r.stdout.strip().split("=", 1)[1]


def not_after(pem_file):
    """The certificate's expiry in RxIpTlsInfo's form, from openssl's `notAfter=Dec 19 ... GMT`."""
    stamp = time.strptime(openssl_field(pem_file, "enddate"), "%b %d %H:%M:%S %Y GMT")
    return time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(calendar.timegm(stamp)))


# -- a REXX server: one RxIpAcceptTls per case ---------------------------------------------

ITEMS = "VERSION CIPHER PEER ISSUER NOTAFTER FINGERPRINT VERIFIED"

SERVER = """
l = RxIpListen(0, '127.0.0.1')
parse value RxIpGetHostName(l) with . '-' port
say '<P>'port + 0'</P>'
do n = 1 to cases
   a = RxIpAccept(l, 60)
   call time 'R'
   r = RxIpAcceptTls(a, cert.n, key.n, trust.n)
   say '<R>'r'</R><E>'RxIpLastError()'</E><T>'time('E')'</T>'
   if r = 0 then do
      info = ''
      do i = 1 to words('%(items)s')
         info = info || word('%(items)s', i)'='RxIpTlsInfo(a, word('%(items)s', i))'|'
      end
      say '<I>'info'</I>'
      line = RxIpGetStrWait(a, 10)
      call RxIpPutStr a, 'echo' line
   end
   else say '<X>'RxIpPutStr(a, 'not in clear')'</X>'
   say '<C>'RxIpClose(a)'</C>'
end
call RxIpClose l
""" % {"items": ITEMS}


def server_script(cases):
    """The REXX server for a list of (certificate, key, client trust) arguments."""
    lines = ["cases = %d" % len(cases)]
    for n, (cert, key, trust) in enumerate(cases, 1):
        lines += ["cert.%d = %s" % (n, rexx_str(cert)), "key.%d = %s" % (n, rexx_str(key)),
                  "trust.%d = %s" % (n, rexx_str(trust))]
    return "\n".join(lines) + SERVER


def info_of(run):
    """RxIpTlsInfo's items of each accepted connection, as dicts."""
    return [dict(part.split("=", 1) for part in shown.split("|") if part) for shown in run.marked("I")]


def serve_cases(cases, client, timeout=60):
    """Runs the REXX server for `cases` ((cert, key, trust), client action) and the client
    actions against it one after another: the run and what each client action gave."""
    proc = start_rexx(server_script([c[0] for c in cases]), timeout=timeout)
    try:
        proc.expect("<P>")
        proc.expect("</P>")
        port = int(proc.output.split(b"<P>")[1].split(b"</P>")[0])
        got = [client(port, action) for _, action in cases]
        run = proc.finish()
    finally:
        proc.close()
    return run, got


def tls_client(port, authority, identity=None, line=b"hi", version=None):
    """A Python ssl client: ("ok", version, cipher, reply) or ("failed", error)."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.load_verify_locations(authority)
    if identity:
        context.load_cert_chain(identity)
    if version:
        context.minimum_version = context.maximum_version = version
    with socket.create_connection(("127.0.0.1", port), timeout=20) as raw:
        try:
            with context.wrap_socket(raw, server_hostname="localhost") as tls:
                tls.sendall(line + b"\r\n")
                reply = tls.makefile("rb").readline()
                if not reply:
                    return ("failed", "closed")
                return ("ok", tls.version(), tls.cipher()[0], reply)
        except (ssl.SSLError, OSError) as e:
            return ("failed", repr(e))


def raw_client(port, send=b""):
    """A TCP client that sends `send` and reads until the server closes: what came."""
    got = b""
    with socket.create_connection(("127.0.0.1", port), timeout=20) as raw:
        raw.sendall(send)
        while True:
            try:
                data = raw.recv(4096)
            except ConnectionResetError:
                break
            if not data:
                break
            got += data
    return got


def test_python_clients_against_rxipaccepttls(certs, tmp_path):
    in_one = tmp_path / "server-with-key.pem"
    in_one.write_text(open(certs.server[0]).read() + open(certs.server[1]).read())
    server, chain = certs.server, certs.chain
    cases = [
        ((server[0], server[1], ""), "plain"),
        ((str(in_one), "", ""), "plain"),                                  # the key in the certificate file
        ((chain[0], chain[1], ""), "plain"),                               # the client knows only the root
        ((server[0], server[1], certs.authority), "identity"),
        ((server[0], server[1], certs.authority), "no-identity"),
        ((server[0], server[1], certs.authority), "stranger"),
        ((server[0], server[1], ""), "clear-text"),
    ]

    def client(port, action):
        if action == "clear-text":
            return raw_client(port, b"HELLO in clear text\r\n")
        identity = {"identity": certs.client_identity, "stranger": certs.stranger_identity}.get(action)
        return tls_client(port, certs.authority, identity)

    run, got = serve_cases(cases, client)
    assert run.rc == 0, run
    assert run.marked() == ["0", "0", "0", "0", "-91", "-91", "-90"], run
    reasons = run.marked("E")
    assert reasons[:4] == [""] * 4, run
    assert reasons[4] == "the client presented no certificate", run
    assert "issuer" in reasons[5], run
    assert reasons[6] != "", run
    assert all(g[0] == "ok" and g[3] == b"echo hi\r\n" for g in got[:4]), got
    assert got[4][0] == got[5][0] == "failed", got
    # The plain client got TLS records (an alert) at most, and never the script's line.
    tls_records(got[6])
    assert b"not in clear" not in got[6]
    assert run.marked("X") == ["-75"] * 3, run
    assert run.marked("C") == ["0"] * 7, run
    assert float(run.marked("T")[6]) < MARGIN, run
    info = info_of(run)
    for shown, (_, version, cipher, _) in zip(info, got[:4]):
        assert (shown["VERSION"], shown["CIPHER"]) == (version, cipher), (shown, version, cipher)
    assert [i["VERIFIED"] for i in info] == ["0", "0", "0", "1"], info
    assert [i["PEER"] for i in info[:3]] == ["", "", ""], info
    client_cert = certs.client[0]
    assert info[3]["PEER"] == openssl_field(client_cert, "subject") == "CN=client", info
    assert info[3]["ISSUER"] == openssl_field(client_cert, "issuer"), info
    assert info[3]["NOTAFTER"] == not_after(client_cert), info
    assert info[3]["FINGERPRINT"] == fingerprint_of(client_cert), info


@pytest.fixture(scope="module")
def unusable(certs, tmp_path_factory):
    """(name, certificate, key, client trust, part of the reason) of files that cannot be used."""
    d = tmp_path_factory.mktemp("unusable")
    fifo = str(d / "waiting.pem")
    os.mkfifo(fifo)
    encrypted = str(d / "encrypted.key")
    subprocess.run(["openssl", "pkey", "-in", certs.server[1], "-aes256", "-passout", "pass:secret",
                    "-out", encrypted], check=True)
    server = certs.server[0]
    return [
        ("wrong-key", server, certs.stranger[1], "", "the key does not belong to the certificate"),
        ("missing", "/nonexistent/server.pem", "", "", "/nonexistent/server.pem: No such file or directory"),
        ("expired", certs.expired[0], certs.expired[1], "", "the certificate has expired"),
        ("no-key", server, "", "", "holds no private key"),
        ("key-not-a-certificate", certs.server[1], certs.server[1], "", "holds no PEM certificate"),
        ("encrypted-key", server, encrypted, "", "holds no private key that can be read without a pass phrase"),
        ("fifo", fifo, certs.server[1], "", "not a regular file"),
        ("device", "/dev/tty", certs.server[1], "", "not a regular file"),
        ("none-named", "", "", "", "no certificate file was named"),
        ("client-trust", server, certs.server[1], "/nonexistent/authorities", "client trust"),
    ]


def test_unusable_certificates_and_keys_give_minus_92_with_nothing_sent(certs, unusable):
    cases = [((cert, key, trust), None) for _, cert, key, trust, _ in unusable]
    run, got = serve_cases(cases, lambda port, _: raw_client(port))
    assert run.rc == 0, run
    assert run.marked() == ["-92"] * len(unusable), run
    for (name, *_, reason), shown in zip(unusable, run.marked("E")):
        assert reason in shown, (name, shown)
    assert got == [b""] * len(unusable)
    assert run.marked("X") == ["-75"] * len(unusable), run
    assert run.marked("C") == ["0"] * len(unusable), run
    # No pass phrase was asked for, and nothing of a key reached the console.
    assert b"pass phrase" not in run.output.lower().replace(b"without a pass phrase", b"")
    assert b"PRIVATE KEY" not in run.output


def test_error_text_of_minus_92():
    run = run_rexx(say("RxIpErrorText(-92)"))
    assert run.marked() == ["TLS certificate or key cannot be used."], run


def test_openssl_s_client(certs):
    """TLS 1.2, TLS 1.3 with a client certificate the server requires, and TLS 1.1, refused."""
    server = certs.server
    cases = [((server[0], server[1], ""), ["-tls1_2"]),
             ((server[0], server[1], certs.authority), ["-tls1_3", "-cert", certs.client[0], "-key", certs.client[1]]),
             ((server[0], server[1], ""), ["-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"])]

    def client(port, options):
        r = subprocess.run(["openssl", "s_client", "-connect", "127.0.0.1:%d" % port, "-CAfile", certs.authority,
                            "-servername", "localhost", "-verify_return_error", "-ign_eof", *options],
                           input=b"hello from s_client\n", capture_output=True, timeout=30)
        return r.stdout.decode("latin-1")

    run, got = serve_cases(cases, client)
    assert run.rc == 0, run
    assert run.marked() == ["0", "0", "-90"], run
    assert run.marked("E")[2] == "unsupported protocol", run        # the server's refusal
    info = info_of(run)
    for shown, output in zip(info, got):
        assert "echo hello from s_client" in output, output
        assert "Cipher is %s" % shown["CIPHER"] in output, output
    assert [i["VERSION"] for i in info] == ["TLSv1.2", "TLSv1.3"], info
    assert (info[1]["PEER"], info[1]["VERIFIED"]) == ("CN=client", "1"), info
    assert "echo" not in got[2]


def test_a_client_that_stalls_mid_handshake_is_given_thirty_seconds(certs):
    hello_start = bytes.fromhex("160301020001000200fc0303")    # a ClientHello cut short

    def client(port, _):
        with socket.create_connection(("127.0.0.1", port), timeout=60) as raw:
            raw.sendall(hello_start)
            got = b""
            while True:
                data = raw.recv(4096)
                if not data:
                    return got
                got += data

    run, got = serve_cases([((certs.server[0], certs.server[1], ""), None)], client, timeout=90)
    assert run.rc == 0, run
    assert run.marked() == ["-90"], run
    assert run.marked("E") == ["the TLS handshake did not finish in time"], run
    assert 30 - 0.1 <= float(run.marked("T")[0]) < 30 + MARGIN, run
    assert run.marked("C") == ["0"], run
    assert b"not in clear" not in got[0]


def test_a_renewed_certificate_is_read_again(certs, tmp_path):
    """The server keeps what it loaded; a certificate file replaced (a new file) or rewritten
    in place is read again for the next client."""
    cert, key = tmp_path / "cert.pem", tmp_path / "key.pem"
    shutil.copy(certs.server[0], cert)
    shutil.copy(certs.server[1], key)
    steps = [None, ("replace", certs.chain), None, ("rewrite", certs.server)]

    def client(port, step):
        if step is not None:
            how, (new_cert, new_key) = step
            if how == "replace":
                for source, target in ((new_cert, cert), (new_key, key)):
                    shutil.copy(source, str(target) + ".new")
                    os.replace(str(target) + ".new", target)
            else:
                cert.write_bytes(open(new_cert, "rb").read())
                key.write_bytes(open(new_key, "rb").read())
        context = ssl.create_default_context(cafile=certs.authority)
        with socket.create_connection(("127.0.0.1", port), timeout=20) as raw:
            with context.wrap_socket(raw, server_hostname="localhost") as tls:
                der = tls.getpeercert(binary_form=True)
                tls.sendall(b"x\r\n")
                tls.makefile("rb").readline()
        return "SHA256:" + hashlib.sha256(der).hexdigest().upper()

    run, got = serve_cases([((str(cert), str(key), ""), step) for step in steps], client)
    assert run.rc == 0 and run.marked() == ["0"] * 4, run
    old, new = fingerprint_of(certs.server[0]), fingerprint_of(certs.chain[0])
    assert got == [old, new, new, old], got


def test_starttls_answered_by_the_script(certs):
    """A plain-text dialogue turned to TLS by the server's script: the lines before the
    handshake are read without taking a byte of it, and RxIpWait sees the decrypted lines."""
    script = "\n".join([
        "l = RxIpListen(0, '127.0.0.1')",
        "parse value RxIpGetHostName(l) with . '-' port",
        "say '<P>'port + 0'</P>'",
        "a = RxIpAccept(l, 30)",
        "call RxIpPutStr a, '220 plain greeting'",
        say("RxIpGetStr(a)", "L"),
        "call RxIpPutStr a, '220 go ahead'",
        say("RxIpAcceptTls(a, %s, %s)" % (rexx_str(certs.server[0]), rexx_str(certs.server[1]))),
        say("RxIpWait(a, 10) == a", "W"),
        say("RxIpGetStr(a)", "L"),
        say("RxIpGetStr(a)", "L"),
        "call RxIpPutStr a, 'bye over tls'",
        say("RxIpClose(a)"),
    ])
    with start_rexx(script, timeout=60) as proc:
        proc.expect("</P>")
        port = int(proc.output.split(b"<P>")[1].split(b"</P>")[0])
        with socket.create_connection(("127.0.0.1", port), timeout=20) as raw:
            plain = raw.makefile("rb")
            assert plain.readline() == b"220 plain greeting\r\n"
            raw.sendall(b"STARTTLS\r\n")
            assert plain.readline() == b"220 go ahead\r\n"
            context = ssl.create_default_context(cafile=certs.authority)
            with context.wrap_socket(raw, server_hostname="localhost") as tls:
                tls.sendall(b"first\r\nsec")
                time.sleep(0.2)
                tls.sendall(b"ond\r\n")
                assert tls.makefile("rb").readline() == b"bye over tls\r\n"
        run = proc.finish()
    assert run.rc == 0, run
    assert run.marked("L") == ["STARTTLS", "first", "second"], run
    assert run.marked() == ["0", "0"] and run.marked("W") == ["1"], run


# -- the library at both ends ----------------------------------------------------------------

def test_the_library_at_both_ends(certs):
    """RxIpStartTls in one regina against RxIpAcceptTls in another: a client certificate
    checked by the server's authority, then a self-signed server pinned by the client."""
    server_fp = fingerprint_of(certs.self_signed[0])
    cases = [(certs.server[0], certs.server[1], certs.authority), (certs.self_signed[0], certs.self_signed[1], "")]
    proc = start_rexx(server_script(cases), timeout=60)
    try:
        proc.expect("</P>")
        port = int(proc.output.split(b"<P>")[1].split(b"</P>")[0])
        client_lines = []
        for n, (trust, identity) in enumerate([(certs.authority, certs.client_identity),
                                               (with_colons(server_fp), "")]):
            client_lines += [
                "s = RxIpConnect('127.0.0.1', %d)" % port,
                say("RxIpStartTls(s, 'localhost', %s, %s)" % (rexx_str(trust), rexx_str(identity))),
                "do i = 1 to words('%s')" % ITEMS,
                "   say '<I%d>'word('%s', i)'='RxIpTlsInfo(s, word('%s', i))'</I%d>'" % (n, ITEMS, ITEMS, n),
                "end",
                say("RxIpPutStr(s, 'from the client %d')" % n),
                say("RxIpGetStrWait(s, 10)", "L"),
                say("RxIpClose(s)"),
            ]
        client = run_rexx("\n".join(client_lines))
        server = proc.finish()
    finally:
        proc.close()
    assert client.rc == 0 and server.rc == 0, (client, server)
    assert client.marked() == ["0", "0", "0", "0", "0", "0"], client
    assert client.marked("L") == ["echo from the client 0", "echo from the client 1"], client
    assert server.marked() == ["0", "0"], server
    seen = [dict(i.split("=", 1) for i in client.marked("I%d" % n)) for n in range(2)]
    served = info_of(server)
    for ours, theirs in zip(seen, served):
        assert (ours["VERSION"], ours["CIPHER"]) == (theirs["VERSION"], theirs["CIPHER"]), (ours, theirs)
    assert seen[0]["PEER"] == "CN=server" and seen[0]["ISSUER"] == "CN=talvexon authority", seen
    assert seen[0]["FINGERPRINT"] == fingerprint_of(certs.server[0]) and seen[0]["VERIFIED"] == "1", seen
    assert served[0]["PEER"] == "CN=client" and served[0]["VERIFIED"] == "1", served
    assert seen[1]["FINGERPRINT"] == server_fp and seen[1]["VERIFIED"] == "1", seen
    assert seen[1]["PEER"] == seen[1]["ISSUER"] == "CN=talvexon self-signed", seen
    assert served[1]["PEER"] == "" and served[1]["VERIFIED"] == "0", served


# -- pinning ---------------------------------------------------------------------------------

def pin_cases(certs):
    right = fingerprint_of(certs.self_signed[0])
    other = fingerprint_of(certs.server[0])
    # (trust, server name, result)
    return [
        (right, "", "0"),                          # the FINGERPRINT form
        (with_colons(right), "localhost", "0"),    # colons, lower case
        (right.lower(), "wrong.example", "0"),     # the pin replaces the name check
        (other, "localhost", "-91"),
    ]


def test_pins_against_a_self_signed_server(certs):
    cases = pin_cases(certs)
    with TlsAcceptor(certs.self_signed) as acceptor:
        lines = []
        for trust, name, _ in cases:
            lines += ["s = RxIpConnect('127.0.0.1', %d)" % acceptor.port,
                      say("RxIpStartTls(s, %s, %s)" % (rexx_str(name), rexx_str(trust))),
                      say("RxIpLastError()", "E"),
                      say("RxIpTlsInfo(s, 'FINGERPRINT')", "F"),
                      say("RxIpGetStrWait(s, 5)", "L"),
                      "call RxIpClose s"]
        run = run_rexx("\n".join(lines))
    assert run.rc == 0, run
    assert run.marked() == [c[2] for c in cases], run
    right = fingerprint_of(certs.self_signed[0])
    assert run.marked("F") == [right, right, right, ""], run
    assert run.marked("L")[:3] == ["hello over tls"] * 3, run
    # The mismatch: nothing decrypted reaches the script (at most the TLS records that came
    # before the handshake was broken off, still undecrypted in the socket).
    assert "hello" not in run.marked("L")[3], run
    assert run.marked("E")[3] == "certificate fingerprint does not match the pin: " + right, run
    assert acceptor.outcomes.count("ok") == 3, acceptor.outcomes


@pytest.mark.parametrize("pin", ["SHA256:", "SHA256:abc", "sha256:" + "0" * 63, "SHA256:" + "0" * 65,
                                 "SHA256:" + "g" * 64, "SHA256:" + "0" * 62 + " 0"])
def test_a_pin_that_is_no_fingerprint_gives_minus_91_with_nothing_sent(pin):
    with ScriptedPeer([("recv_until_close",)]) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            say("RxIpStartTls(s, 'localhost', %s)" % rexx_str(pin)),
            say("RxIpLastError()", "E"),
            say("RxIpPutStr(s, 'PASS secret')", "P"),
            say("RxIpClose(s)", "C"),
        ]))
        received = peer.wait(10)
    assert run.rc == 0, run
    assert run.marked() == ["-91"], run
    assert run.marked("E") == ["a pin is SHA256: and 64 hex digits"], run
    assert run.marked("P") == ["-75"] and run.marked("C") == ["0"], run
    assert received == b""


# -- client certificates against a Python server ---------------------------------------------

def test_a_client_certificate_required_by_a_python_server(certs):
    with TlsAcceptor(certs.server, client_authority=certs.authority) as acceptor:
        lines = []
        for identity in (certs.client_identity, ""):
            lines += ["s = RxIpConnect('127.0.0.1', %d)" % acceptor.port,
                      say("RxIpStartTls(s, 'localhost', %s, %s)" % (rexx_str(certs.authority), rexx_str(identity))),
                      say("RxIpGetStrWait(s, 10)", "L"),
                      "call RxIpClose s"]
        run = run_rexx("\n".join(lines))
        deadline = time.monotonic() + 10
        while len(acceptor.outcomes) < 2 and time.monotonic() < deadline:
            time.sleep(0.05)
    assert run.rc == 0, run
    assert run.marked("L")[0] == "hello over tls", run
    assert acceptor.outcomes[0] == "ok", acceptor.outcomes
    subject = dict(pair[0] for pair in acceptor.sessions[0][2]["subject"])
    assert subject["commonName"] == "client"
    # Without one the server refuses: in the handshake (TLS 1.2), or, over TLS 1.3, with an
    # alert that the first read meets.
    assert "CERTIFICATE" in acceptor.outcomes[1].upper(), acceptor.outcomes
    assert run.marked()[1] == "-90" or run.marked("L")[1] in ("-1", "-55"), run


@pytest.mark.parametrize("identity, reason", [
    ("/nonexistent/identity.pem", "No such file or directory"),
    ("server-cert-only", "holds no private key"),
    ("mismatched", "the key does not belong to the certificate"),
])
def test_an_identity_that_cannot_be_used_gives_minus_92_with_nothing_sent(certs, tmp_path, identity, reason):
    if identity == "server-cert-only":
        identity = certs.client[0]
    elif identity == "mismatched":
        identity = str(tmp_path / "mismatched.pem")
        with open(identity, "w") as f:
            f.write(open(certs.client[0]).read() + open(certs.stranger[1]).read())
    with ScriptedPeer([("recv_until_close",)]) as peer:
        run = run_rexx("\n".join([
            "s = RxIpConnect('127.0.0.1', %d)" % peer.port,
            say("RxIpStartTls(s, 'localhost', %s, %s)" % (rexx_str(certs.authority), rexx_str(identity))),
            say("RxIpLastError()", "E"),
            say("RxIpPutStr(s, 'PASS secret')", "P"),
            "call RxIpClose s",
        ]))
        received = peer.wait(10)
    assert run.rc == 0, run
    assert run.marked() == ["-92"], run
    assert reason in run.marked("E")[0], run
    assert run.marked("P") == ["-75"], run
    assert received == b""


# -- RxIpTlsInfo -------------------------------------------------------------------------------

def test_tls_info_against_a_python_server(certs):
    with TlsAcceptor(certs.server) as acceptor:
        lines = []
        for trust in (certs.authority, "NOVERIFY"):
            lines += ["s = RxIpConnect('127.0.0.1', %d)" % acceptor.port,
                      say("RxIpStartTls(s, 'localhost', %s)" % rexx_str(trust)),
                      "call RxIpGetStr s"]
            lines += [say("RxIpTlsInfo(s, %s)" % rexx_str(item), item) for item in ITEMS.split()]
            lines.append("call RxIpClose s")
        run = run_rexx("\n".join(lines))
    assert run.rc == 0 and run.marked() == ["0", "0"], run
    cert = certs.server[0]
    for n, (version, cipher, _) in enumerate(acceptor.sessions):
        assert run.marked("VERSION")[n] == version and run.marked("CIPHER")[n] == cipher, (run, acceptor.sessions)
        assert run.marked("PEER")[n] == openssl_field(cert, "subject"), run
        assert run.marked("ISSUER")[n] == openssl_field(cert, "issuer"), run
        assert run.marked("NOTAFTER")[n] == not_after(cert), run
        assert run.marked("FINGERPRINT")[n] == fingerprint_of(cert), run
    assert run.marked("VERIFIED") == ["1", "0"], run


def test_tls_info_of_a_socket_without_tls():
    with ScriptedPeer([("recv_until_close",)]) as peer:
        lines = ["s = RxIpConnect('127.0.0.1', %d)" % peer.port]
        lines += [say("RxIpTlsInfo(s, %s)" % rexx_str(item.lower())) for item in ITEMS.split()]
        lines += [say("RxIpTlsInfo(0, 'VERSION')", "Z"), say("RxIpTlsInfo(s, 'version')", "V"), "call RxIpClose s"]
        run = run_rexx("\n".join(lines))
    assert run.rc == 0, run
    assert run.marked() == [""] * 7, run
    assert run.marked("Z") == ["-25"] and run.marked("V") == [""], run


INFO_USAGE = (b"Parameters required are <socket number>,<VERSION, CIPHER, PEER, ISSUER, NOTAFTER, FINGERPRINT or "
              b"VERIFIED>.\n\r")
ACCEPT_USAGE = b"Parameters required are <socket number>,<certificate>[,<key>[,<clienttrust>]].\n\r"


@pytest.mark.parametrize("call, usage", [
    ("RxIpTlsInfo(3)", INFO_USAGE),
    ("RxIpTlsInfo(3, 'VERSION', 'x')", INFO_USAGE),
    ("RxIpTlsInfo(3, 'EXPIRY')", INFO_USAGE),
    ("RxIpTlsInfo(3, '')", INFO_USAGE),
    ("RxIpAcceptTls(3)", ACCEPT_USAGE),
    ("RxIpAcceptTls(3, 'a', 'b', 'c', 'd')", ACCEPT_USAGE),
])
def test_wrong_calls_raise_error_40(call, usage):
    assert_incorrect_call(run_wrong_count(call), usage)


def test_accepttls_on_sockets_that_cannot_take_it(certs):
    """A number below 1: -25. A listening socket, or one that runs TLS already: -90, and
    the socket goes on as it was."""
    cert, key = (rexx_str(p) for p in certs.server)
    with TlsAcceptor(certs.server) as acceptor:
        run = run_rexx("\n".join([
            say("RxIpAcceptTls(0, %s, %s)" % (cert, key)),
            "l = RxIpListen(0, '127.0.0.1')",
            say("RxIpAcceptTls(l, %s, %s)" % (cert, key)),
            say("RxIpLastError()", "E"),
            "s = RxIpConnect('127.0.0.1', %d)" % acceptor.port,
            say("RxIpStartTls(s, 'localhost', %s)" % rexx_str(certs.authority)),
            say("RxIpAcceptTls(s, %s, %s)" % (cert, key)),
            say("RxIpLastError()", "E"),
            say("RxIpGetStr(s)"),
            "call RxIpClose s",
            "call RxIpClose l",
        ]))
    assert run.rc == 0, run
    assert run.marked() == ["-25", "-90", "0", "-90", "hello over tls"], run
    assert run.marked("E") == ["Transport endpoint is not connected", "the socket runs TLS already"], run


# -- many handshakes in one process ------------------------------------------------------------

HANDSHAKES = 2000
WARM_UP = 200

SOAK = """
l = RxIpListen(%(port)d, '127.0.0.1')
say '<L>'l'</L>'
do n = 1 to %(count)d
   if n = %(warm)d then call checkpoint
   a = RxIpAccept(l, 30)
   if a <= 0 then exit 2
   if RxIpAcceptTls(a, %(cert)s, %(key)s) \\== 0 then exit 3
   if RxIpPutStr(a, 'ok' RxIpGetStr(a)) \\== 0 then exit 4
   call RxIpClose a
end
call checkpoint
exit 0

checkpoint:
   say '<CP>'
   pull .
   return
"""


def soak_clients(port, authority, errors):
    context = ssl.create_default_context(cafile=authority)
    try:
        for n in range(HANDSHAKES):
            with socket.create_connection(("127.0.0.1", port), timeout=30) as raw:
                with context.wrap_socket(raw, server_hostname="localhost") as tls:
                    tls.sendall(b"n%d\r\n" % n)
                    reply = tls.makefile("rb").readline()
                    if reply != b"ok n%d\r\n" % n:
                        raise AssertionError("handshake %d: %r" % (n, reply))
    except BaseException as e:  # reported by the test
        errors.append(e)


def test_two_thousand_server_handshakes_leave_the_process_flat(certs):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    port = listener.getsockname()[1]
    listener.close()
    errors = []
    script = SOAK % {"port": port, "count": HANDSHAKES, "warm": WARM_UP + 1, "cert": rexx_str(certs.server[0]),
                     "key": rexx_str(certs.server[1])}
    with start_rexx(script, timeout=900) as proc:
        proc.expect("</L>")
        thread = threading.Thread(target=soak_clients, args=(port, certs.authority, errors), daemon=True)
        thread.start()
        proc.expect("<CP>", timeout=300)
        before = process_usage(proc.pid)
        started = time.monotonic()
        proc.send("go\n")
        proc.expect("<CP>", timeout=800)
        after = process_usage(proc.pid)
        seconds = time.monotonic() - started
        proc.send("go\n")
        run = proc.finish()
        thread.join(30)
    assert not errors, errors
    assert run.rc == 0, run
    print("tls soak: %d handshakes in %.1f s; descriptors %d -> %d, threads %d -> %d, resident %d kB -> %d kB"
          % (HANDSHAKES - WARM_UP, seconds, before[0], after[0], before[1], after[1], before[2], after[2]))
    assert after[0] == before[0] and after[1] == before[1], (before, after)
    # A leak of 100 bytes a handshake would show as 175 kB. Under a sanitizer freed memory is
    # held back on purpose (its quarantine), so only without one.
    if not os.environ.get("TALVEXON_PRELOAD"):
        assert after[2] - before[2] < 128, (before, after)
