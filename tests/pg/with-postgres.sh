#!/usr/bin/env bash
# with-postgres.sh CMD [ARGS...]
#
# Runs CMD against a throwaway PostgreSQL cluster of its own: a fresh data directory in a
# temporary folder, a server that listens only on a Unix socket inside that folder, and one
# database. CMD sees
#   ZK_PG_URI           postgresql:///zktest?host=<socket dir>&port=<port>&user=postgres
#                       (the superuser, trusted on the local socket)
#   ZK_PG_PASSWORD_URI  the same database as the role zk_password, which must log in with a
#                       password (scram-sha-256); the URI carries no password, so a test can add
#                       a wrong one
# The cluster is stopped and its folder removed when CMD ends, also when it fails or the
# script is interrupted; the script exits with CMD's status.
#
# With ZK_PG_TCP=1 the server also listens on 127.0.0.1, on a free port, for clients that
# cannot reach a Unix socket (the Windows build's tests under Wine). There every role logs in
# with a password: the superuser's is random per cluster and reaches CMD only through
# PGPASSFILE, a file readable by the caller alone; the URIs then name 127.0.0.1 and carry no
# password.
#
# When run as root, the cluster is owned by and runs as the `postgres` user (the server refuses
# to run as root); CMD itself runs as the caller. Nothing is installed here: the PostgreSQL
# server binaries (Debian package postgresql) must be present. ZK_PG_BINDIR overrides where
# they are looked for.
set -euo pipefail

say() { printf 'with-postgres.sh: %s\n' "$*" >&2; }

if [ $# -eq 0 ]; then
  say "usage: with-postgres.sh CMD [ARGS...]"
  exit 2
fi

find_bindir() {
  if [ -n "${ZK_PG_BINDIR:-}" ]; then
    printf '%s\n' "$ZK_PG_BINDIR"
    return
  fi
  local dir best=""
  # The newest installed major version wins.
  for dir in $(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -t/ -k4,4n); do
    [ -x "$dir/initdb" ] && best=$dir
  done
  if [ -z "$best" ] && command -v initdb >/dev/null 2>&1; then
    best=$(dirname "$(command -v initdb)")
  fi
  printf '%s\n' "$best"
}

BINDIR=$(find_bindir)
if [ -z "$BINDIR" ] || [ ! -x "$BINDIR/initdb" ] || [ ! -x "$BINDIR/pg_ctl" ]; then
  say "initdb and pg_ctl not found (looked in ${ZK_PG_BINDIR:-/usr/lib/postgresql/*/bin and PATH})."
  say "Install the PostgreSQL server (Debian: apt-get install postgresql) or set ZK_PG_BINDIR."
  exit 127
fi

# The server must not run as root: as root, the cluster belongs to the postgres user.
if [ "$(id -u)" -eq 0 ]; then
  if ! id postgres >/dev/null 2>&1; then
    say "running as root, but there is no 'postgres' user to own the cluster"
    exit 1
  fi
  as_owner() { runuser -u postgres -- "$@"; }
else
  as_owner() { "$@"; }
fi

# A short path: a Unix socket path may not exceed 107 bytes.
WORK=$(mktemp -d /tmp/zkpg.XXXXXX)
DATA=$WORK/data
LOG=$WORK/server.log
PORT=5432  # only names the socket file; the server opens no TCP port unless ZK_PG_TCP=1
STARTED=0

cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  if [ "$STARTED" -eq 1 ]; then
    as_owner "$BINDIR/pg_ctl" -D "$DATA" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$WORK"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

if [ "$(id -u)" -eq 0 ]; then
  chown postgres: "$WORK"
fi
chmod 700 "$WORK"

if ! as_owner "$BINDIR/initdb" -D "$DATA" -U postgres -E UTF8 --no-locale \
     --auth-local=trust --auth-host=reject --no-sync >"$WORK/initdb.log" 2>&1; then
  say "initdb failed:"
  cat "$WORK/initdb.log" >&2
  exit 1
fi

# The local socket: the password role first (scram), then everyone else trusted. Over TCP
# (ZK_PG_TCP=1) every role needs its password.
as_owner tee "$DATA/pg_hba.conf" >/dev/null <<'EOF'
local all zk_password scram-sha-256
local all all         trust
host  all all         127.0.0.1/32 scram-sha-256
EOF

LISTEN=""
if [ "${ZK_PG_TCP:-0}" = 1 ]; then
  LISTEN=127.0.0.1
  # A port nothing listens on now (perl-base is on every Debian system).
  PORT=$(perl -MIO::Socket::INET -e 'print IO::Socket::INET->new(LocalAddr => "127.0.0.1",
           LocalPort => 0, Proto => "tcp", Listen => 1)->sockport')
fi
as_owner tee -a "$DATA/postgresql.conf" >/dev/null <<EOF
listen_addresses = '$LISTEN'
unix_socket_directories = '$WORK'
port = $PORT
fsync = off
synchronous_commit = off
full_page_writes = off
max_connections = 200
shared_buffers = 32MB
password_encryption = 'scram-sha-256'
EOF

if ! as_owner "$BINDIR/pg_ctl" -D "$DATA" -l "$LOG" -w -t 60 start >/dev/null; then
  say "the server did not start:"
  cat "$LOG" >&2 || true
  exit 1
fi
STARTED=1

psql_admin() {
  as_owner "$BINDIR/psql" -X -q -v ON_ERROR_STOP=1 -h "$WORK" -p "$PORT" -U postgres "$@"
}
# The password is only for the wrong-password test's counterpart; it is random per cluster
# and never leaves this script.
ROLE_PASSWORD=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
psql_admin -d postgres -c "create database zktest" \
  -c "create role zk_password login password '$ROLE_PASSWORD'" \
  -c "grant all on database zktest to zk_password" >/dev/null

if [ -n "$LISTEN" ]; then
  # The superuser's password, random per cluster, written only to the caller's password file.
  SUPER_PASSWORD=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
  psql_admin -d postgres -c "alter role postgres password '$SUPER_PASSWORD'" >/dev/null
  (umask 077 && printf '%s:%s:*:postgres:%s\n' "$LISTEN" "$PORT" "$SUPER_PASSWORD" >"$WORK/pgpass")
  unset SUPER_PASSWORD
  export PGPASSFILE=$WORK/pgpass
  export ZK_PG_URI="postgresql://postgres@$LISTEN:$PORT/zktest"
  export ZK_PG_PASSWORD_URI="postgresql://zk_password@$LISTEN:$PORT/zktest"
else
  export ZK_PG_URI="postgresql:///zktest?host=$WORK&port=$PORT&user=postgres"
  export ZK_PG_PASSWORD_URI="postgresql:///zktest?host=$WORK&port=$PORT&user=zk_password"
fi
unset ROLE_PASSWORD

# The socket folder must be reachable by CMD when it runs as another user than the owner.
chmod 711 "$WORK"

set +e
"$@"
STATUS=$?
set -e
exit "$STATUS"
