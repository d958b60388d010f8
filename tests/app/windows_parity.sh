#!/usr/bin/env bash
# The Windows build's zkhost.exe prints byte for byte what the Linux build's zkhost prints:
# the demo database each makes from one seed is the same file, and from that database, for
# every model and direction, ordered by the default and by name, in pt_BR and in en_US, the
# trace, the text, the CSV and the HTML are the same bytes (SOURCE_DATE_EPOCH fixes the
# emission time), and so is the workbook's report sheet (its sheet "Parâmetros" names the
# program and the output file, which differ).
#   windows_parity.sh WORKDIR LINUX_ZKHOST WINDOWS_ZKHOST RUNNER...
# RUNNER runs the Windows program (cmake/mingw/wine-run.sh). Prints one line per output
# compared; on a difference, the first differing line of each and where both files are kept.
set -euo pipefail
work=$1 linux=$2 windows=$3
shift 3
runner=("$@")
fail() { echo "windows parity: $*" >&2; exit 1; }
[ -x "$linux" ] || fail "no Linux zkhost at $linux: build the default preset first (./run test builds it before mingw)"
[ -f "$windows" ] || fail "no $windows"

rm -rf "$work"
mkdir -p "$work"
export SOURCE_DATE_EPOCH=1751362200 TZ=UTC

"$linux" demo-db "$work/linux.sqlite" --bills 10000 --seed 11 --quiet >/dev/null
"${runner[@]}" "$windows" demo-db "$work/windows.sqlite" --bills 10000 --seed 11 --quiet >/dev/null
cmp -s "$work/linux.sqlite" "$work/windows.sqlite" ||
  fail "the demo databases of seed 11 differ ($work/linux.sqlite, $work/windows.sqlite)"
echo "demo-db --bills 10000 --seed 11: the same $(stat -c %s "$work/linux.sqlite") bytes"
db=$work/linux.sqlite

# One case: both programs print it; the outputs are compared once both have ended.
print_case() {
  local name=$1
  shift
  "$linux" print --db "$db" --quiet -o "$work/$name.linux" "$@" 2>"$work/$name.linux.err" ||
    echo "exit $?" >>"$work/$name.linux.err"
  "${runner[@]}" "$windows" print --db "$db" --quiet -o "$work/$name.windows" "$@" \
    2>"$work/$name.windows.err" || echo "exit $?" >>"$work/$name.windows.err"
}

cases=()
jobs=0
for locale in pt_BR en_US; do
  if [ $locale = pt_BR ]; then period=(-p pDataInicial=01/01/2025 -p pDataFinal=30/06/2025)
  else period=(-p pDataInicial=1/1/2025 -p pDataFinal=6/30/2025)
  fi
  for model in 1 2 3; do
    for tipo in Sai Ent; do
      for order in 0 2; do
        for format in trace text csv html xlsx; do
          name=$locale-modelo$model-$tipo-ordem$order.$format
          cases+=("$name")
          print_case "$name" --locale $locale "${period[@]}" -p pTipo=$tipo -p pModelo=$model \
            -p oStep_1=$order --format $format &
          # A few at a time: each Windows run starts a Wine process.
          if (( ++jobs % 8 == 0 )); then wait; fi
        done
      done
    done
  done
done
wait

# A workbook is compared by its report sheet, the part that holds the rows.
report_sheet() {
  /usr/bin/python3 -c 'import sys, zipfile
sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read("xl/worksheets/sheet1.xml"))' "$1" >"$1.sheet1" &&
    mv "$1.sheet1" "$1"
}

different=0
for name in "${cases[@]}"; do
  if [[ $name == *.xlsx ]]; then
    for side in linux windows; do
      [ -s "$work/$name.$side" ] && report_sheet "$work/$name.$side"
    done
  fi
  for side in linux windows; do
    [ -s "$work/$name.$side.err" ] && fail "$name: the $side run failed: $(cat "$work/$name.$side.err")"
    [ -s "$work/$name.$side" ] || fail "$name: the $side run printed nothing"
  done
  if cmp -s "$work/$name.linux" "$work/$name.windows"; then
    echo "$name: equal, $(stat -c %s "$work/$name.linux") bytes"
  else
    different=$((different + 1))
    line=$({ cmp "$work/$name.linux" "$work/$name.windows" 2>&1 || true; } |
      sed -n 's/.* line \([0-9]*\).*/\1/p')
    echo "$name: DIFFERENT from line ${line:-?}" >&2
    echo "  linux:   $(sed -n "${line:-1}p" "$work/$name.linux")" >&2
    echo "  windows: $(sed -n "${line:-1}p" "$work/$name.windows")" >&2
  fi
done
[ "$different" -eq 0 ] || fail "$different of ${#cases[@]} outputs differ (files kept in $work)"

# --- PDF -----------------------------------------------------------------------------------
# The PDF of every model and direction in both locales: the document information, the page
# count and each page's text as a reader extracts it (pdfinfo, pdftotext -layout) are the same
# for both programs; the line says whether the files are the same bytes too.
pdf_cases=()
jobs=0
for locale in pt_BR en_US; do
  if [ $locale = pt_BR ]; then period=(-p pDataInicial=01/01/2025 -p pDataFinal=30/06/2025)
  else period=(-p pDataInicial=1/1/2025 -p pDataFinal=6/30/2025)
  fi
  for model in 1 2 3; do
    for tipo in Sai Ent; do
      name=$locale-modelo$model-$tipo.pdf
      pdf_cases+=("$name")
      print_case "$name" --locale $locale "${period[@]}" -p pTipo=$tipo -p pModelo=$model --format pdf &
      if (( ++jobs % 8 == 0 )); then wait; fi
    done
  done
done
wait
for name in "${pdf_cases[@]}"; do
  for side in linux windows; do
    [ -s "$work/$name.$side.err" ] && fail "$name: the $side run failed: $(cat "$work/$name.$side.err")"
    pdfinfo "$work/$name.$side" | grep -v '^File size:' >"$work/$name.$side.info" ||
      fail "$name: pdfinfo cannot read the $side PDF"
    pdftotext -layout "$work/$name.$side" "$work/$name.$side.txt" ||
      fail "$name: pdftotext cannot read the $side PDF"
  done
  cmp -s "$work/$name.linux.info" "$work/$name.windows.info" ||
    fail "$name: the document information differs: $(diff "$work/$name.linux.info" "$work/$name.windows.info" | head -4)"
  if ! cmp -s "$work/$name.linux.txt" "$work/$name.windows.txt"; then
    byte=$({ cmp "$work/$name.linux.txt" "$work/$name.windows.txt" 2>&1 || true; } |
      sed -n 's/.* byte \([0-9]*\).*/\1/p')
    page=$(( $(head -c "${byte:-0}" "$work/$name.linux.txt" | tr -cd '\f' | wc -c) + 1 ))
    fail "$name: the text of page $page differs (files kept in $work)"
  fi
  same=$(cmp -s "$work/$name.linux" "$work/$name.windows" && echo "the same bytes" || echo "other bytes")
  echo "$name: equal, $(sed -n 's/^Pages: *//p' "$work/$name.linux.info") pages, $same"
done
echo "windows parity: ${#pdf_cases[@]} PDFs read back the same"
# --- end of PDF ----------------------------------------------------------------------------

rm -rf "$work"
echo "windows parity: ${#cases[@]} outputs equal byte for byte"
