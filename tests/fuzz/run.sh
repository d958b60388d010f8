#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang against the project's sources and runs
# each for a bounded time. Outside the CMake build on purpose: it needs clang and libFuzzer,
# the normal build needs neither. See tests/fuzz/README.md.
#
# usage: tests/fuzz/run.sh [SECONDS] [TARGET...]
#   SECONDS  time for each target (default 60); 0 only builds
#   TARGET   FilterInterval, Dates, BillNumbers, Definition, Variant (default: all)
# environment:
#   ZK_FUZZ_OUT   build and corpus directory (default build/fuzz of the repository)
#   ZK_FUZZ_JOBS  parallel compilations (default 6)
#   CLANGXX       the compiler (default clang++)
# Exit status: 0 when every target ran its time without a finding, 1 otherwise.
set -euo pipefail

seconds=${1:-60}
if [[ $# -gt 0 ]]; then shift; fi
if ! [[ "$seconds" =~ ^[0-9]+$ ]]; then
  echo "run.sh: SECONDS must be a whole number, not '$seconds'" >&2
  exit 2
fi

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${ZK_FUZZ_OUT:-$root/build/fuzz}
jobs=${ZK_FUZZ_JOBS:-6}
cxx=${CLANGXX:-clang++}
all_targets=(FilterInterval Dates BillNumbers Definition Variant)
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then targets=("${all_targets[@]}"); fi
for t in "${targets[@]}"; do
  if [[ ! -f "$here/${t}_fuzz.cpp" ]]; then
    echo "run.sh: no target '$t' (expected one of: ${all_targets[*]})" >&2
    exit 2
  fi
done

command -v "$cxx" >/dev/null || { echo "run.sh: $cxx not found (apt-get install clang)" >&2; exit 2; }
packages="icu-uc icu-i18n sqlite3"
# __SANITIZE_ADDRESS__ is what gcc defines under -fsanitize=address and what the code tests
# (the low-memory arena of host objects registers itself with the leak checker then); clang 14
# does not define it, so it is given here.
cflags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined
        -fno-sanitize-recover=undefined -D__SANITIZE_ADDRESS__=1 -I"$root"
        $(pkg-config --cflags $packages))
libs=($(pkg-config --libs $packages) -lpthread -ldl)

# The code under test: the class library, the host (SQLite driver only), the report class
# and the definition loader, compiled once with coverage for libFuzzer.
mapfile -t sources < <(cd "$root" && ls platform/*.cpp platform/dataset/*.cpp host/report/*.cpp host/data/*.cpp \
  host/data/sqlite/*.cpp report/*.cpp report/data/*.cpp report/print/*.cpp \
  app/form/DefinitionLoader.cpp)

mkdir -p "$out/obj" "$out/bin" "$out/corpus" "$out/artifacts" "$out/logs"
stamp="$out/obj/.built"
if [[ ! -f "$stamp" ]] || [[ -n $(cd "$root" && find platform host report app tests/fuzz \
     -newer "$stamp" \( -name '*.cpp' -o -name '*.h' -o -name '*.inl' \) -print -quit) ]]; then
  echo "== compiling ${#sources[@]} sources with $cxx"
  rm -f "$out"/obj/*.o
  failed=0
  for s in "${sources[@]}"; do
    "$cxx" "${cflags[@]}" -fsanitize=fuzzer-no-link -c "$root/$s" \
      -o "$out/obj/$(echo "$s" | tr / _).o" &
    while [[ $(jobs -rp | wc -l) -ge $jobs ]]; do wait -n || failed=1; done
  done
  while [[ $(jobs -rp | wc -l) -gt 0 ]]; do wait -n || failed=1; done
  if [[ $failed -ne 0 ]]; then echo "run.sh: compilation failed" >&2; exit 1; fi
  touch "$stamp"
fi

for t in "${targets[@]}"; do
  echo "== linking $t"
  "$cxx" "${cflags[@]}" -fsanitize=fuzzer "$here/${t}_fuzz.cpp" "$out"/obj/*.o "${libs[@]}" \
    -o "$out/bin/$t"
done
[[ "$seconds" -eq 0 ]] && exit 0

# Extra inputs per target: seeds kept in the repository, and a dictionary where there is one.
declare -A extra=([Definition]="$root/reports")
declare -A dict=([FilterInterval]="$here/filter.dict" [BillNumbers]="$here/filter.dict"
                 [Definition]="$here/definition.dict")

status=0
summary=()
for t in "${targets[@]}"; do
  corpus="$out/corpus/$t"
  mkdir -p "$corpus"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
        -artifact_prefix="$out/artifacts/$t-")
  [[ -n "${dict[$t]:-}" ]] && args+=(-dict="${dict[$t]}")
  dirs=("$corpus")
  [[ -d "$here/seeds/$t" ]] && dirs+=("$here/seeds/$t")
  [[ -n "${extra[$t]:-}" ]] && dirs+=("${extra[$t]}")
  echo "== fuzzing $t for ${seconds}s"
  log="$out/logs/$t.log"
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
     "$out/bin/$t" "${args[@]}" "${dirs[@]}" > "$log" 2>&1; then
    result=ok
  else
    result="FINDING (see $log and $out/artifacts/$t-*)"
    status=1
  fi
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | awk '{print $2}')
  summary+=("$(printf '%-15s %12s executions  %s' "$t" "${runs:-?}" "$result")")
done

echo "== summary (${seconds}s per target)"
printf '%s\n' "${summary[@]}"
exit $status
