#!/usr/bin/env bash
# deb_test.sh DEB: the Debian package as a person who looks after a server meets it. lintian
# finds no error; `apt-get install ./DEB` installs it; the installed zkhost prints, from
# /usr/bin, the demo database the package made, as text and PDF; its manual pages show; the
# service's unit passes systemd-analyze verify, and the command it runs answers on loopback as
# the service's user with the installed settings; `apt-get remove` removes every installed file
# but the settings, and purge those and the state. The machine is left as it was: the package,
# the user it made and any package that the install pulled in are removed again.
#
# Installing needs root (CI runs as root on a throwaway machine); as another user only lintian
# runs, and the script says so.
set -euo pipefail
deb=$(realpath "${1:?usage: deb_test.sh DEB}")
fail() { echo "deb test: $*" >&2; exit 1; }
say() { echo "deb test: $*" >&2; }

lintian_out=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true)
if grep -q '^E:' <<<"$lintian_out"; then
  echo "$lintian_out" >&2
  fail "lintian found errors"
fi
say "lintian: ${lintian_out:-nothing to say}"

if [ "$(id -u)" -ne 0 ]; then
  say "not root: the install, service and removal checks need root (CI runs them)"
  exit 0
fi
if dpkg-query -W -f='${Status}' zkreport 2>/dev/null | grep -q 'install ok installed'; then
  fail "zkreport is installed already; this test installs and removes it"
fi

work=$(mktemp -d)
user_existed=0
getent passwd zkreport >/dev/null && user_existed=1
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null || true
  if dpkg-query -W -f='${Status}' zkreport 2>/dev/null | grep -q 'installed\|config-files'; then
    apt-get purge -y -q zkreport >/dev/null 2>&1 || true
  fi
  if [ "$user_existed" = 0 ] && getent passwd zkreport >/dev/null; then
    deluser --system --quiet zkreport >/dev/null 2>&1 || true
    getent group zkreport >/dev/null && delgroup --system --quiet zkreport >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

snapshot() { { find /usr /etc /lib /var/lib/zkreport -xdev 2>/dev/null || true; } | grep -v '^/etc/ld.so.cache$' | sort; }
dpkg-query -W -f='${Package}\n' | sort >"$work/packages.before"
snapshot >"$work/files.before"

export DEBIAN_FRONTEND=noninteractive
apt-get install -y -q "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log" >&2; fail "apt-get install failed"; }
dpkg-query -W -f='${Package}\n' | sort >"$work/packages.after"
comm -13 "$work/packages.before" "$work/packages.after" | grep -vx zkreport >"$work/pulled" || true
dpkg -L zkreport | sort >"$work/owned"
files=$(while read -r f; do if [ -f "$f" ] || [ -L "$f" ]; then echo; fi; done <"$work/owned" | wc -l)

zkhost=/usr/bin/zkhost
[ "$(command -v zkhost)" = "$zkhost" ] || fail "zkhost is not on the PATH as $zkhost"
info=$("$zkhost" info) || fail "zkhost info failed: $info"
grep -q '/usr/lib/zkreport/zkfisorconferenciaduplic.so' <<<"$info" || fail "info did not load the installed module: $info"
[ "$(stat -c %U /var/lib/zkreport)" = zkreport ] || fail "/var/lib/zkreport is not the service user's"
db=/var/lib/zkreport/demo.sqlite
[ -s "$db" ] || fail "the package made no demo database"
period=(-p pDataInicial=01/01/2025 -p pDataFinal=30/06/2025)
report=$("$zkhost" print --db "$db" "${period[@]}" -p pModelo=2 --quiet) || fail "print failed"
grep -q 'Conferência de Duplicatas a Receber' <<<"$report" || fail "print printed no report"
"$zkhost" print --db "$db" "${period[@]}" --format pdf -o "$work/r.pdf" --quiet || fail "print --format pdf failed"
pdfinfo "$work/r.pdf" | grep -q '^Pages:' || fail "the PDF does not open"

man -P cat zkhost 2>/dev/null | grep -q 'SETTINGS FILES' || fail "man zkhost shows no page"
for command in print serve demo-db form info; do
  man -P cat "zkhost-$command" 2>/dev/null | grep -q "zkhost $command" || fail "man zkhost-$command shows no page"
done

unit=/lib/systemd/system/zkhost-serve.service
[ -f "$unit" ] || fail "no $unit"
# It warns of an unknown key or a bad value and goes on: anything it says is a refusal here.
if ! verify=$(systemd-analyze verify "$unit" 2>&1) || [ -n "$verify" ]; then
  echo "$verify" >&2
  fail "systemd-analyze verify refused the unit"
fi
grep -q '^ExecStart=/usr/bin/zkhost serve --config /etc/zkreport/serve.conf$' "$unit" || fail "the unit does not run the settings file"
grep -q '^listen = 127.0.0.1:' /etc/zkreport/serve.conf || fail "the installed settings do not listen on loopback"

# The service's command as the service runs it: its user, its folder, the installed settings
# (with a free port in place of the fixed one, which may be taken on a test machine).
runuser -u zkreport -- sh -c "cd /var/lib/zkreport && exec $zkhost serve --config /etc/zkreport/serve.conf --listen 127.0.0.1:0" \
  >"$work/serve.out" 2>"$work/serve.err" &
server=$!
for _ in $(seq 100); do [ -s "$work/serve.out" ] && break; sleep 0.1; done
url=$(head -1 "$work/serve.out")
case "$url" in http://127.0.0.1:*) ;; *) cat "$work/serve.err" >&2; fail "the service printed no loopback address: $url" ;; esac
python3 - "$url" <<'EOF' || fail "the service did not answer its page"
import http.cookiejar, sys, urllib.request
# The printed link carries the token, which its first visit exchanges for a session cookie.
opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(http.cookiejar.CookieJar()))
with opener.open(sys.argv[1], timeout=10) as answer:
    assert answer.status == 200, answer.status
EOF
kill -TERM "$server"
wait "$server" || true
server=""

apt-get remove -y -q zkreport >"$work/remove.log" 2>&1 || { cat "$work/remove.log" >&2; fail "apt-get remove failed"; }
while read -r f; do
  [ -d "$f" ] && continue
  [ "$f" = /etc/zkreport/serve.conf ] && continue
  [ ! -e "$f" ] || fail "apt-get remove left $f"
done <"$work/owned"
[ -f /etc/zkreport/serve.conf ] || fail "apt-get remove removed the settings (they stay until purge)"
apt-get purge -y -q zkreport >/dev/null 2>&1 || fail "apt-get purge failed"
[ ! -e /etc/zkreport ] || fail "purge left /etc/zkreport"
[ ! -e /var/lib/zkreport ] || fail "purge left /var/lib/zkreport"
if [ -s "$work/pulled" ]; then
  apt-get purge -y -q $(cat "$work/pulled") >/dev/null 2>&1 || true
fi
if [ "$user_existed" = 0 ]; then
  deluser --system --quiet zkreport >/dev/null 2>&1 || true
  getent group zkreport >/dev/null && delgroup --system --quiet zkreport >/dev/null 2>&1 || true
fi
snapshot >"$work/files.after"
if ! diff "$work/files.before" "$work/files.after" >"$work/files.diff"; then
  cat "$work/files.diff" >&2
  fail "the machine's files differ from before the install"
fi
say "installed $files files, ran, removed and purged; the machine is as it was"
