#!/usr/bin/python3
"""Two servers sharing a PostgreSQL state: 50 occurrences due at once, delivered once each by
one of them; one server killed (SIGKILL) in the middle, the other finishes, the occurrence the
dead one held taken over once its claim ran out, and sent no second time.

  schedule_two_servers_test.py ZKHOST WORKDIR     (ZK_PG_URI: tests/pg/with-postgres.sh)

Prints the figures: deliveries by each server, messages received, distinct messages.
"""

import email
import logging
import os
import signal
import socket
import subprocess
import sys
import time
import urllib.parse
import warnings

from aiosmtpd.controller import Controller

warnings.simplefilter("ignore")
logging.getLogger("mail.log").setLevel(logging.CRITICAL)

ZKHOST, WORK = sys.argv[1], sys.argv[2]
URI = os.environ.get("ZK_PG_URI", "")
if not URI:
    print("skipped: run under tests/pg/with-postgres.sh (ZK_PG_URI)")
    sys.exit(77)

NOW = 1799064000  # 2027-01-04 12:00 UTC
COUNT = 50
FAILURES = []


def check(condition, what):
    if not condition:
        FAILURES.append(what)
        print("FAIL:", what)


class Collect:
    def __init__(self):
        self.messages = []

    async def handle_DATA(self, server, session, envelope):
        self.messages.append(envelope.content)
        return "250 OK"


def main():
    os.makedirs(WORK, exist_ok=True)
    schema = "zksched_%d" % os.getpid()
    subprocess.run(["psql", "-q", URI, "-c", "create schema " + schema], check=True)
    state = URI + ("&" if "?" in URI else "?") + "options=" + urllib.parse.quote(
        "-csearch_path=" + schema)
    handler = Collect()
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    controller = Controller(handler, hostname="127.0.0.1", port=port)
    controller.start()
    mail = os.path.join(WORK, "mail.conf")
    with open(mail, "w") as f:
        f.write("server = 127.0.0.1\nport = %d\nsecurity = none\nfrom = reports@example.com\n" % port)
    os.chmod(mail, 0o600)
    db = os.path.join(WORK, "demo.sqlite")
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(NOW))

    def zk(*args, **kw):
        return subprocess.run([ZKHOST, *args], capture_output=True, text=True, env=env, **kw)

    zk("demo-db", db, "--bills", "200", "--force", "--quiet")
    rid = zk("schedule", "--state", state, "save-report", "--name", "Receivables", "--owner",
             "ana", "--format", "csv", "-p", "pDataInicial=inicio do mes anterior", "-p",
             "pDataFinal=fim do mes anterior").stdout.strip()
    for i in range(COUNT):
        added = zk("schedule", "--state", state, "--now", str(NOW - 60), "add", "--report", rid,
                   "--owner", "ana", "--rule", "daily 12:00", "--zone", "UTC", "--email",
                   "box%d@example.com" % i)
        check(added.returncode == 0, added.stderr)

    def server(name, now, kill_at=None):
        run_env = dict(env)
        if kill_at:
            run_env["ZK_SCHEDULE_KILL_AT"] = kill_at
        return subprocess.Popen([ZKHOST, "schedule", "--state", state, "--db", db,
                                 "--mail-settings", mail, "--server-name", name, "--now",
                                 str(now), "tick"], stderr=subprocess.PIPE, text=True,
                                env=run_env)

    start = time.time()
    a = server("a", NOW, kill_at="recorded:10")  # killed after its 10th delivery, holding it
    b = server("b", NOW)
    a_err = a.communicate()[1]
    b_err = b.communicate()[1]
    first = time.time() - start
    # Under Wine the crash is the C runtime's abort: status 3 (Windows has no SIGKILL).
    killed = 3 if os.environ.get("ZK_TARGET_SYSTEM") == "Windows" else -signal.SIGKILL
    check(a.returncode == killed, "a killed: %d" % a.returncode)
    check(b.returncode == 0, "b: %d %s" % (b.returncode, b_err[-500:]))
    by_a = a_err.count("delivered to email")
    by_b = b_err.count("delivered to email")
    received_before = len(handler.messages)
    # a's claim runs out: b takes the occurrence a held, whose mail was already recorded sent.
    late = server("b", NOW + 4000)
    late_err = late.communicate()[1]
    by_b_later = late_err.count("delivered to email")
    controller.stop()

    ids = [email.message_from_bytes(m)["Message-ID"] for m in handler.messages]
    rows = subprocess.run(["psql", "-qAt", URI, "-c",
                           "select state, count(*) from %s.occurrence group by state" % schema],
                          capture_output=True, text=True).stdout.split()
    subprocess.run(["psql", "-q", URI, "-c", "drop schema %s cascade" % schema],
                   capture_output=True)
    check(len(set(ids)) == COUNT, "distinct messages: %d" % len(set(ids)))
    check(len(ids) == COUNT, "messages received: %d (none twice)" % len(ids))
    check(rows == ["done|%d" % COUNT], "occurrences: %s" % rows)
    # The 10th was recorded sent; the process died before it said so.
    check(by_a == 9, "a said delivered %d times before it was killed" % by_a)
    check(by_a > 0 and by_b > 0, "both servers delivered")
    check(by_b_later == 0, "the held occurrence was not sent again: %d" % by_b_later)
    print("Two servers on one PostgreSQL state, %d occurrences due at once:" % COUNT)
    print("  server a: %d delivered, then SIGKILL after recording its 10th, still holding "
          "that occurrence's claim" % by_a)
    print("  server b: %d delivered in %.1f s; after a's claim ran out, %d more sent (the held "
          "one was recorded sent: finished without a second copy)" % (by_b, first, by_b_later))
    print("  messages received %d (%d before the takeover), distinct %d; occurrences %s"
          % (len(ids), received_before, len(set(ids)), rows))
    if FAILURES:
        sys.exit(1)
    print("all passed")


main()
