#!/usr/bin/python3
"""Scheduled delivery end to end: bin/zkhost schedule against real SMTP servers on loopback
(aiosmtpd, and one that drops the connection in the middle of a message), the messages parsed
back with the email package.

  schedule_delivery_test.py ZKHOST WORKDIR

- the message: subject and body with the report's name and period, the attachment with its
  MIME type, byte for byte what `zkhost print` writes for the same parameters and day;
  the password appears in no output and not in the state;
- a server that refuses and one that drops mid-message: retried after 1 and 5 minutes, then one
  message once a server accepts; one that always refuses: given up after four attempts;
- a crash (SIGKILL) at each step of a delivery to a folder and a mailbox, then a restart once
  the claim has run out: what each destination received.
The delivery table and the crash sweep's figures are printed.
"""

import email
import email.policy
import logging
import os
import shutil
import signal
import socket
import sqlite3
import ssl
import subprocess
import sys
import threading
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

# The servers here ask for a password over a plain connection, on loopback alone.
warnings.simplefilter("ignore")
logging.getLogger("mail.log").setLevel(logging.CRITICAL)

ZKHOST, WORK = sys.argv[1], sys.argv[2]
# The Windows build runs under Wine: a crash is its C runtime's abort (status 3, there is no
# SIGKILL). Wine gives a file an access list from its Unix mode: mode 644 lets everyone read it.
WINDOWS = os.environ.get("ZK_TARGET_SYSTEM") == "Windows"
KILLED = 3 if WINDOWS else -signal.SIGKILL
NOW = 1751630400  # 2025-07-04 12:00 UTC: the demo database has bills in the month before
PASSWORD = "s3cret-Pa55word"
FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what)


class Collect:
    def __init__(self, refuse=False):
        self.refuse = refuse
        self.messages = []
        self.attempts = 0

    async def handle_DATA(self, server, session, envelope):
        self.attempts += 1
        if self.refuse:
            return "554 5.7.1 delivery refused by policy"
        self.messages.append(envelope.content)
        return "250 OK"


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = auth_data.login == b"reports" and auth_data.password == PASSWORD.encode()
    return AuthResult(success=ok)


def smtp_server(refuse=False):
    handler = Collect(refuse)
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    controller = Controller(handler, hostname="127.0.0.1", port=port, authenticator=authenticator,
                            auth_require_tls=False, auth_required=True)
    controller.start()
    return handler, controller, port


class Dropping:
    """Speaks SMTP up to the message's data, reads a little of it and closes the connection."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen()
        self.port = self.sock.getsockname()[1]
        self.drops = 0
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            with conn:
                f = conn.makefile("rb")
                conn.sendall(b"220 dropping ESMTP\r\n")
                for line in f:
                    word = line[:4].upper()
                    if word == b"EHLO":
                        conn.sendall(b"250-dropping\r\n250 AUTH PLAIN\r\n")
                    elif word == b"AUTH":
                        if len(line.split()) < 3:  # the credentials on a line of their own
                            conn.sendall(b"334 \r\n")
                            f.readline()
                        conn.sendall(b"235 2.7.0 accepted\r\n")
                    elif word == b"DATA":
                        conn.sendall(b"354 go on\r\n")
                        f.read(200)
                        self.drops += 1
                        conn.shutdown(socket.SHUT_RDWR)
                        break
                    else:
                        conn.sendall(b"250 ok\r\n")
                f.close()


def settings(port, security="none", ca_file=None, server="127.0.0.1"):
    path = os.path.join(WORK, "mail-%d.conf" % port)
    with open(path, "w") as f:
        f.write("server = %s\nport = %d\nsecurity = %s\nuser = reports\n"
                "password = \"%s\"\nfrom = reports@example.com\ntimeout = 20\n"
                % (server, port, security, PASSWORD))
        if ca_file:
            f.write("ca-file = %s\n" % ca_file)
    os.chmod(path, 0o600)
    return path


OUTPUTS = []


def zk(*args, env=None, expect=0):
    run_env = dict(os.environ, SOURCE_DATE_EPOCH=str(NOW))
    run_env.update(env or {})
    p = subprocess.run([ZKHOST, *args], capture_output=True, text=True, env=run_env)
    OUTPUTS.append(p.stdout + p.stderr)
    if expect is not None and p.returncode != expect:
        print("zkhost", " ".join(args), "->", p.returncode, p.stdout, p.stderr)
        check(False, "exit status %d, expected %d" % (p.returncode, expect))
    return p


def fresh(name):
    folder = os.path.join(WORK, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "out"))
    return folder


DB = os.path.join(WORK, "demo.sqlite")
PERIOD = ["-p", "pDataInicial=inicio do mes anterior", "-p", "pDataFinal=fim do mes anterior"]


def setup(folder, fmt, rule, destinations):
    state = os.path.join(folder, "state.sqlite")
    rid = zk("schedule", "--state", state, "save-report", "--name", "Recebíveis do mês",
             "--owner", "ana", "--format", fmt, *PERIOD).stdout.strip()
    args = ["schedule", "--state", state, "--now", str(NOW - 60), "add", "--report", rid,
            "--owner", "ana", "--rule", rule, "--zone", "UTC"]
    for kind, target in destinations:
        args += ["--" + kind, target]
    sid = zk(*args).stdout.strip()
    return state, sid


def common(state, mail, now):
    return ["schedule", "--state", state, "--db", DB, "--mail-settings", mail, "--now", str(now)]


def parts(raw):
    message = email.message_from_bytes(raw, policy=email.policy.default)
    attachments = [p for p in message.iter_attachments()]
    return message, attachments


TABLE = []


def delivered_message():
    handler, controller, port = smtp_server()
    folder = fresh("message")
    fmt = "pdf" if os.environ.get("ZK_WITH_PDF", "1") in ("1", "ON", "TRUE") else "xlsx"
    state, sid = setup(folder, fmt, "daily 08:00", [("email", "ana@example.com, bob@example.com")])
    zk(*common(state, settings(port), NOW), "run-now", "--schedule", sid)
    check(len(handler.messages) == 1, "run now: one message")
    message, attachments = parts(handler.messages[0])
    # The server's language: Portuguese by default, English with --locale en_US.
    check(message["Subject"] == "Recebíveis do mês: 01/06/2025 a 30/06/2025", message["Subject"])
    body = message.get_body(("plain",)).get_content()
    check("Período: 01/06/2025 a 30/06/2025" in body, "body names the period")
    check("Agendado para" in body and "Scheduled" not in body, "body in Portuguese: " + body)
    check("Total Período: 01/06/2025 a 30/06/2025" in body, "body has the period's totals: " + body)
    check(len(attachments) == 1, "one attachment")
    print("Subject:", message["Subject"], "\n" + body)
    attached = attachments[0]
    check(attached.get_content_type() == ("application/pdf" if fmt == "pdf" else
          "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"),
          attached.get_content_type())
    check(attached.get_filename().startswith("Recebíveis do mês_2025-06-01_2025-06-30_run-"),
          attached.get_filename())
    printed = os.path.join(folder, "printed." + fmt)
    zk("print", "--db", DB, "--format", fmt, "-o", printed, "--time-zone", "UTC", *PERIOD)
    with open(printed, "rb") as f:
        printed_bytes = f.read()
        check(len(printed_bytes) > 5000, "a report with bills: %d bytes" % len(printed_bytes))
        check(attached.get_content() == printed_bytes, "the attachment is what zkhost print writes")
    check(message["To"] == "ana@example.com, bob@example.com", message["To"])
    # The same period for a server in English, whose dates are written as English ones are.
    rid = zk("schedule", "--state", state, "save-report", "--name", "Receivables", "--owner", "ana",
             "--format", fmt, "-p", "pDataInicial=06/01/2025", "-p", "pDataFinal=06/30/2025").stdout.strip()
    sid = zk("schedule", "--state", state, "add", "--report", rid, "--owner", "ana", "--rule",
             "daily 08:00", "--zone", "UTC", "--email", "ana@example.com").stdout.strip()
    zk(*common(state, settings(port), NOW), "--locale", "en_US", "run-now", "--schedule", sid)
    check(len(handler.messages) == 2, "run now in English: one more message")
    english, _ = parts(handler.messages[-1])
    check(english["Subject"] == "Receivables: 06/01/2025 to 06/30/2025", english["Subject"])
    check("Period: 06/01/2025 to 06/30/2025" in english.get_body(("plain",)).get_content(),
          "the English body names the period")
    controller.stop()
    TABLE.append(("server accepts (run now twice, %s)" % fmt, "delivered", len(handler.messages)))


def refused_dropped_then_accepted():
    refusing, refusing_controller, refusing_port = smtp_server(refuse=True)
    dropping = Dropping()
    accepting, accepting_controller, accepting_port = smtp_server()
    folder = fresh("retries")
    state, sid = setup(folder, "csv", "daily 12:00", [("email", "ana@example.com")])
    due = NOW  # the first occurrence after NOW - 60
    zk(*common(state, settings(refusing_port), due), "tick")
    zk(*common(state, settings(dropping.port), due + 59), "tick")  # not due yet
    zk(*common(state, settings(dropping.port), due + 60), "tick")
    listing = zk(*common(state, settings(dropping.port), due + 60), "list").stdout
    check("attempt 2 failed: e-mail through 127.0.0.1" in listing, listing)
    zk(*common(state, settings(accepting_port), due + 359), "tick")  # not due yet
    zk(*common(state, settings(accepting_port), due + 360), "tick")
    zk(*common(state, settings(accepting_port), due + 2200), "tick")
    listing = zk(*common(state, settings(accepting_port), due + 2200), "list").stdout
    check(refusing.attempts == 1, "the refusing server saw one attempt: %d" % refusing.attempts)
    check(dropping.drops == 1, "the dropping server saw one attempt: %d" % dropping.drops)
    check(len(accepting.messages) == 1, "one message once a server accepts")
    check("done\tdelivered" in listing, listing)
    TABLE.append(("refuses (554), then drops mid-message, then accepts", "delivered at the "
                  "third attempt, 6 min after", len(accepting.messages)))
    refusing_controller.stop()
    accepting_controller.stop()

    folder = fresh("giveup")
    state, sid = setup(folder, "csv", "daily 12:00", [("email", "ana@example.com")])
    for at in (0, 60, 360, 2160, 5000):
        r2, c2, p2 = smtp_server(refuse=True)
        zk(*common(state, settings(p2), due + at), "tick")
        c2.stop()
    listing = zk(*common(state, settings(accepting_port), due + 5000), "list").stdout
    check("given up after 4 attempts: e-mail through 127.0.0.1" in listing, listing)
    TABLE.append(("always refuses", "given up after 4 attempts (0, 1, 5, 30 min)", 0))

    folder = fresh("noserver")
    state, sid = setup(folder, "csv", "daily 12:00", [("email", "ana@example.com")])
    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))
    closed_port = closed.getsockname()[1]
    closed.close()
    zk(*common(state, settings(closed_port), due), "tick")
    listing = zk(*common(state, settings(closed_port), due), "list").stdout
    check("attempt 1 failed" in listing, listing)
    TABLE.append(("no server listening", "attempt 1 failed, retried at +1 min", 0))


# The name the TLS cases give the server. Schannel's libcurl matches the server's name only
# against the certificate's DNS names (not its IP addresses): the Windows build is given
# "localhost", the Linux build the address itself; the certificate names both.
TLS_SERVER = "localhost" if WINDOWS else "127.0.0.1"


def certificate(name, host="localhost"):
    """A self-signed certificate for `host` (and for 127.0.0.1 when it is localhost): its key and
    certificate files."""
    key, cert = os.path.join(WORK, name + ".key"), os.path.join(WORK, name + ".pem")
    names = "DNS:localhost,IP:127.0.0.1" if host == "localhost" else "DNS:" + host
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=" + host, "-addext", "subjectAltName=" + names,
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
    return key, cert


def signed_certificate(name, ca_key, ca_cert):
    """A certificate for localhost and 127.0.0.1 that the authority `ca_cert` signed: its key
    and the file with the chain the server presents (the certificate, then the authority's)."""
    key, request, cert = (os.path.join(WORK, name + ext) for ext in (".key", ".csr", ".crt"))
    names = os.path.join(WORK, name + ".ext")
    with open(names, "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost",
                    "-keyout", key, "-out", request], check=True, capture_output=True)
    subprocess.run(["openssl", "x509", "-req", "-in", request, "-CA", ca_cert, "-CAkey", ca_key,
                    "-CAcreateserial", "-days", "2", "-extfile", names, "-out", cert],
                   check=True, capture_output=True)
    chain = os.path.join(WORK, name + ".pem")
    with open(chain, "w") as out, open(cert) as leaf, open(ca_cert) as ca:
        out.write(leaf.read() + ca.read())
    return key, chain


def tls_server(key, cert, implicit):
    """A server that asks for STARTTLS before the password, or (implicit) speaks TLS at once."""
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    handler = Collect()
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    # aiosmtpd counts only STARTTLS as TLS for its auth_require_tls: a connection in TLS from
    # its start offers AUTH with it off.
    tls = ({"ssl_context": context, "auth_require_tls": False} if implicit else
           {"tls_context": context, "require_starttls": True, "auth_require_tls": True})
    controller = Controller(handler, hostname="127.0.0.1", port=port, authenticator=authenticator,
                            auth_required=True, **tls)
    controller.start()
    return handler, controller, port


def tls():
    key, cert = certificate("server")
    _, other = certificate("other")
    named_key, named = certificate("named", "mail.example.com")
    ca_key, ca = certificate("authority", "authority.example")
    leaf_key, leaf = signed_certificate("signed", ca_key, ca)
    # Why the client refused, as each TLS library says it: OpenSSL's, Schannel's.
    reasons = {"trust": "CERT_TRUST_IS_UNTRUSTED_ROOT" if WINDOWS else "SSL certificate problem",
               "name": "failed to match connection hostname" if WINDOWS else
                       "no alternative certificate subject name matches"}
    # security, the server's certificate, the ca-file given, the refusal (None: delivered)
    cases = [
        ("starttls", (key, cert), other, "trust", "STARTTLS, the server's certificate not trusted"),
        ("starttls", (named_key, named), named, "name",
         "STARTTLS, a trusted certificate for another name"),
        ("starttls", (key, cert), cert, None, "STARTTLS and a password, the certificate trusted"),
        ("starttls", (leaf_key, leaf), ca, None,
         "STARTTLS, the certificate signed by the authority trusted"),
        ("tls", (key, cert), other, "trust", "TLS, the server's certificate not trusted"),
        ("tls", (key, cert), cert, None, "TLS and a password, the certificate trusted"),
    ]
    for n, (security, (server_key, server_cert), ca_file, refusal, case) in enumerate(cases):
        handler, controller, port = tls_server(server_key, server_cert, security == "tls")
        folder = fresh("tls-%d" % n)
        state, sid = setup(folder, "csv", "daily 08:00", [("email", "ana@example.com")])
        mail = settings(port, security, ca_file, TLS_SERVER)
        zk(*common(state, mail, NOW), "run-now", "--schedule", sid)
        listing = zk(*common(state, mail, NOW), "list").stdout
        if refusal is None:
            check(len(handler.messages) == 1 and "run-now\tdelivered" in listing,
                  case + ": " + listing)
        else:
            # Refused at the handshake: nothing delivered, retried later.
            check("attempt 1 failed" in listing and reasons[refusal] in listing and
                  not handler.messages, case + ": " + listing)
        TABLE.append((case, "delivered" if refusal is None else "attempt 1 failed, retried",
                      len(handler.messages)))
        controller.stop()


STEPS = [("claimed", 1), ("ran", 1), ("sending", 1), ("accepted", 1), ("recorded", 1),
         ("sending", 2), ("accepted", 2), ("recorded", 2), ("finished", 1)]
SWEEP = []


def crash_sweep():
    handler, controller, port = smtp_server()
    mail = settings(port)
    for step, nth in STEPS:
        handler.messages.clear()
        folder = fresh("crash-%s-%d" % (step, nth))
        out = os.path.join(folder, "out")
        state, sid = setup(folder, "csv", "daily 12:00", [("folder", out),
                                                          ("email", "ana@example.com")])
        killed = zk(*common(state, mail, NOW), "tick",
                    env={"ZK_SCHEDULE_KILL_AT": "%s:%d" % (step, nth)}, expect=None)
        check(killed.returncode == KILLED, "%s:%d killed: %d" % (step, nth, killed.returncode))
        zk(*common(state, mail, NOW + 60), "tick")  # the dead process's claim still holds
        early = len(handler.messages)
        zk(*common(state, mail, NOW + 4000), "tick")  # it ran out (the run's limit, an hour, and more)
        files = [f for f in os.listdir(out) if not f.startswith(".")]
        ids = {email.message_from_bytes(m)["Message-ID"] for m in handler.messages}
        db = sqlite3.connect(state)
        outcome = db.execute("SELECT state FROM occurrence").fetchall()
        db.close()
        SWEEP.append((step, nth, len(files), len(handler.messages), len(ids), early, outcome))
        check(outcome == [("done",)], "%s:%d: %s" % (step, nth, outcome))
        check(len(files) == 1, "%s:%d: one file: %s" % (step, nth, files))
        check(len(ids) == 1, "%s:%d: one message: %d" % (step, nth, len(ids)))
        expected = 2 if (step, nth) == ("accepted", 2) else 1
        check(len(handler.messages) == expected,
              "%s:%d: %d copies, expected %d" % (step, nth, len(handler.messages), expected))
        check(early == (1 if (step, nth) in (("recorded", 2), ("finished", 1), ("accepted", 2))
                        else 0), "%s:%d: nothing sent while the claim held" % (step, nth))
    controller.stop()


def main():
    os.makedirs(WORK, exist_ok=True)
    zk("demo-db", DB, "--bills", "400", "--force", "--quiet")
    delivered_message()
    loose = settings(1)
    os.chmod(loose, 0o644)
    refused = zk("schedule", "--state", os.path.join(WORK, "loose.sqlite"), "--db", DB,
                 "--mail-settings", loose, "tick", expect=2)
    check("readable by it alone" in refused.stderr, refused.stderr)
    refused_dropped_then_accepted()
    tls()
    crash_sweep()
    for text in OUTPUTS:
        check(PASSWORD not in text, "the password shows in an output")
    for root, _, files in os.walk(WORK):
        for name in files:
            if name.startswith("state.sqlite"):
                with open(os.path.join(root, name), "rb") as f:
                    check(PASSWORD.encode() not in f.read(), "the password is in the state")
    print("\nDelivery table (case | outcome | messages delivered)")
    for case, outcome, count in TABLE:
        print("  %s | %s | %d" % (case, outcome, count))
    print("\nCrash sweep (SIGKILL, abort under Windows, at step | files | copies received | "
          "distinct messages | state)")
    for step, nth, files, copies, ids, early, outcome in SWEEP:
        print("  %s #%d | %d | %d | %d | %s" % (step, nth, files, copies, ids, outcome[0][0]))
    if FAILURES:
        print("\n%d failures" % len(FAILURES))
        sys.exit(1)
    print("\nall passed")


main()
