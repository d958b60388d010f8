#!/usr/bin/env bash
# The Windows build's zkhost.exe, writing its report and its SQL log to a full disk, fails in
# every format with status 1 and a message that names what it could not write, and leaves the
# earlier files as they were, with no file of its own beside them. The full disk is a file
# system of 16 KiB mounted for the test (tmpfs; mounting needs root) and reached by Wine
# through its drive of the root folder. (The Linux build's full disk is its file-size limit:
# tests/app/common/WrittenFiles_test.cpp.)
#   windows_full_disk.sh WORKDIR WINDOWS_ZKHOST WITH_PDF RUNNER...
set -euo pipefail
work=$1 zkhost=$2 withPdf=$3
shift 3
runner=("$@")
fail() { echo "windows full disk: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "mounting the small file system of the test needs root"
[ -f "$zkhost" ] || fail "no $zkhost"

full=$work/full
if mountpoint -q "$full"; then umount "$full"; fi
rm -rf "$work"
mkdir -p "$full"
export SOURCE_DATE_EPOCH=1751362200 TZ=UTC
db=$work/demo.sqlite
"${runner[@]}" "$zkhost" demo-db "$db" --bills 300 --quiet >/dev/null
mount -t tmpfs -o size=16k zk-full-disk "$full"
trap 'umount "$full"' EXIT

earlier='the report of an earlier run'
formats=(text html xlsx csv trace)
[ "$withPdf" = 1 ] && formats+=(pdf)
for format in "${formats[@]}"; do
  printf '%s\n' "$earlier" >"$full/report"
  printf '%s\n' "$earlier" >"$full/statements.jsonl"
  status=0
  "${runner[@]}" "$zkhost" print --db "$db" --quiet --locale pt_BR --format "$format" \
    -p pDataInicial=01/01/2025 -p pDataFinal=30/06/2025 \
    -o "$full/report" --sql-log "$full/statements.jsonl" >"$work/out" 2>"$work/err" || status=$?
  [ "$status" -eq 1 ] || fail "$format: status $status, not 1; standard error: $(cat "$work/err")"
  grep -q '^zkhost: cannot write ' "$work/err" ||
    fail "$format: no message naming what could not be written: $(cat "$work/err")"
  for file in report statements.jsonl; do
    [ "$(cat "$full/$file")" = "$earlier" ] || fail "$format: the earlier $file was changed"
  done
  left=$(cd "$full" && ls -A | grep -v -x -e report -e statements.jsonl || true)
  [ -z "$left" ] || fail "$format: files left beside the earlier ones: $left"
  echo "$format: status 1, $(head -n 1 "$work/err")"
done
