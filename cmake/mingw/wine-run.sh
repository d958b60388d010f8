#!/usr/bin/env bash
# wine-run.sh PROGRAM [ARGS...]: runs a Windows program built with cmake/mingw/toolchain.cmake
# under Wine and exits with its exit code. It is the toolchain's CMAKE_CROSSCOMPILING_EMULATOR,
# so ctest runs every test through it, many at a time.
# wine-run.sh --prepare: only makes sure the Wine prefix exists (build-deps.sh runs it, so
# that no test waits for the prefix to be created).
# wine-run.sh --isolated PROGRAM [ARGS...]: runs PROGRAM with nothing added to WINEPATH, so
# that it finds its DLLs only where Windows looks (its own folder, the system's): the test of
# an installed folder, which must run as it stands.
#
# The Wine prefix is private to the project (${XDG_CACHE_HOME:-$HOME/.cache}/zkreport/mingw/wine,
# or $ZK_WINEPREFIX), created once and reused. The program finds its DLLs through WINEPATH:
# the mingw-w64 runtime, the bin folders of the prefixes of deps.txt, the program's own folder,
# the bin folder of the CMake build tree it lies in, and the folders in $ZK_WINEPATH
# (colon-separated). Wine's own messages are silenced (WINEDEBUG=-all) and never reach stdout.
set -euo pipefail

# A failure of this script itself, before the program started, says where it happened: a
# test that ends with no output at all is then told from one whose program Wine did not start.
launched=0
# With ZK_WINE_RUN_LOG set, each run's start and end are one line each in that file, so that a
# run that never reached its end (a script ended by SIGKILL says nothing of itself) can be named.
log_run() {
  if [[ -n ${ZK_WINE_RUN_LOG:-} ]]; then echo "$1 $$ $2" >>"$ZK_WINE_RUN_LOG" || true; fi
}
log_run start "$*"
trap 'status=$?; log_run end "$status"; if ((status != 0 && launched == 0)); then
  echo "wine-run.sh: ended with status $status before starting the program (at: $BASH_COMMAND)" >&2
fi' EXIT
# A stop signal outside the program's run would end the script with no word (bash gives the
# EXIT trap a status of 0 then): it is said, with the status a shell gives such an end.
stopped_outside() {
  echo "wine-run.sh: stopped by SIG$1 while the program was not running (launched: $launched)" >&2
  log_run end "SIG$1"
  trap - EXIT
  exit "$2"
}
trap 'stopped_outside INT 130' INT
trap 'stopped_outside TERM 143' TERM

if (($# < 1)); then
  echo "usage: wine-run.sh [--isolated] PROGRAM [ARGS...] | --prepare" >&2
  exit 2
fi

here=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd)
cache="${XDG_CACHE_HOME:-$HOME/.cache}/zkreport/mingw"
host=x86_64-w64-mingw32

wineserver=wineserver
if [[ -x /usr/lib/wine/wine64 ]]; then
  wine=/usr/lib/wine/wine64          # Debian's wine64 loader, without the wrapper script
  export WINELOADER=$wine
  [[ -x /usr/lib/wine/wineserver ]] && wineserver=/usr/lib/wine/wineserver
elif command -v wine64 >/dev/null; then
  wine=wine64
elif command -v wine >/dev/null; then
  wine=wine
else
  echo "wine-run.sh: Wine is not installed (apt-get install wine wine64)" >&2
  exit 127
fi

export WINEPREFIX=${ZK_WINEPREFIX:-$cache/wine}
export WINEARCH=win64
export WINEDEBUG=-all

# The prefix is created on first use, once, under a lock, so that parallel runs wait for it.
prepare_prefix() {
  [[ -f $WINEPREFIX/.zk-ready ]] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 8>"$WINEPREFIX.lock"
  flock 8
  if [[ ! -f $WINEPREFIX/.zk-ready ]]; then
    rm -rf "$WINEPREFIX"
    # No Mono or Gecko: the programs are native code and need neither (and no prompt).
    if ! WINEDLLOVERRIDES="mscoree,mshtml=" "$wine" wineboot -i >"$WINEPREFIX.log" 2>&1 \
       || ! "$wineserver" -w >>"$WINEPREFIX.log" 2>&1; then
      echo "wine-run.sh: creating the Wine prefix $WINEPREFIX failed; see $WINEPREFIX.log" >&2
      exit 127
    fi
    touch "$WINEPREFIX/.zk-ready"
  fi
  exec 8>&-
}
prepare_prefix
[[ $1 == --prepare ]] && exit 0

# The Wine session (its server and the system processes it starts with the first program:
# services, explorer, ...) is started by a program of its own whose files are /dev/null: the
# system processes inherit the files of the program that started them and keep them open until
# the session ends, seconds after its last program, so a caller that reads the program's
# standard output and error to their end would otherwise wait for the session's end.
session_running() {
  local dev ino
  read -r dev ino < <(stat -c '%d %i' "$WINEPREFIX") || return 1
  local name
  name=$(printf 'server-%x-%x' "$dev" "$ino")
  compgen -G "${TMPDIR:-/tmp}/wine-*/$name/socket" >/dev/null ||
    compgen -G "/tmp/.wine-$(id -u)/$name/socket" >/dev/null
}
start_session() {
  session_running || "$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
}

# Runs the program once; its exit status. A stop request (SIGTERM, SIGINT) reaches it as the
# console's Ctrl-C, the way a Windows program is asked to stop (Wine would end it outright on
# SIGTERM).
run_once() {
  launched=1
  "$wine" "$@" <&0 &
  local child=$!
  trap 'kill -INT "$child" 2>/dev/null' TERM INT
  local status
  while true; do
    wait "$child" && status=0 || status=$?
    # A wait cut short by a trapped signal returns above 128 while the program still runs.
    kill -0 "$child" 2>/dev/null || break
  done
  trap 'stopped_outside INT 130' INT
  trap 'stopped_outside TERM 143' TERM
  return "$status"
}

# With ZK_WINE_RETRY_SILENT=1 (CTest's gtest programs, which always write before they do
# anything): under load Wine now and then fails to start a program at all, which then ends with
# a failure before writing a byte. Such a run is Wine's, not the program's: it is run again, up
# to twice, and the retry is said on standard error. Its outputs go through files so that
# silence can be told; any run that wrote something, or succeeded, is the program's.
run_program() {
  start_session
  if [[ ${ZK_WINE_RETRY_SILENT:-} != 1 ]]; then
    local status=0
    run_once "$@" || status=$?
    exit "$status"
  fi
  local out err status attempt
  out=$(mktemp) err=$(mktemp)
  for attempt in 1 2 3; do
    status=0
    run_once "$@" >"$out" 2>"$err" || status=$?
    if ((status != 0)) && [[ ! -s $out && ! -s $err ]]; then
      if ((attempt < 3)); then
        echo "[wine] $1 ended with status $status before writing anything: Wine did not start" \
          "it; starting it again (attempt $((attempt + 1)))" >&2
        continue
      fi
      echo "[wine] $1 ended with status $status before writing anything, $attempt times" >&2
    fi
    break
  done
  cat "$out"
  cat "$err" >&2
  rm -f "$out" "$err"
  exit "$status"
}

if [[ $1 == --isolated ]]; then
  shift
  export WINEPATH=""
  run_program "$@"
fi

# Unix folder -> the same folder on drive Z:, which Wine maps to /.
winpath() {
  local p
  p=$(cd -- "$1" 2>/dev/null && pwd) || return 1
  printf 'Z:%s' "${p//\//\\}"
}
dirs=()
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  f=$("$host-g++-posix" -print-file-name="$dll" 2>/dev/null) || continue
  [[ -f $f ]] && dirs+=("$(dirname -- "$f")")
done
while read -r name _pkg ver rev _rest; do
  case $name in '' | '#'*) continue ;; esac
  dirs+=("$cache/$name-${ver#*:}-r$rev/bin")
done <"$here/deps.txt"
program_dir=$(dirname -- "$1")
dirs+=("$program_dir")
d=$(cd -- "$program_dir" && pwd)
while [[ $d != / ]]; do
  if [[ -f $d/CMakeCache.txt ]]; then
    dirs+=("$d/bin")
    break
  fi
  d=$(dirname -- "$d")
done
if [[ -n ${ZK_WINEPATH:-} ]]; then
  IFS=: read -r -a extra <<<"$ZK_WINEPATH"
  dirs+=("${extra[@]}")
fi

winepath=""
for d in "${dirs[@]}"; do
  w=$(winpath "$d") || continue
  winepath+="${winepath:+;}$w"
done
export WINEPATH=$winepath

run_program "$@"
