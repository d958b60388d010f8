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
# The PDF of every model and direction in both locales (and the analytical one with the
# ageing's summary pages): the document information, the page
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
  # With the ageing's summary pages after the report's.
  name=$locale-modelo1-Sai-ageing.pdf
  pdf_cases+=("$name")
  print_case "$name" --locale $locale "${period[@]}" --format pdf --ageing 15,45,720 \
    --ageing-order vencido &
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
# --- The parameters sheet, the SQL log and the messages of failing runs ----------------------
# The workbook's sheet "Parâmetros" once the paths of the database and the output file, which
# each system writes its own way, are one placeholder; the SQL log with the times of its lines
# blanked; and for runs that fail, the exit status and standard error (Windows ends its lines
# with \r\n on a text stream).
same_paths() {
  /usr/bin/python3 -c 'import re, sys
path, work = sys.argv[1], sys.argv[2]
text = open(path, encoding="utf-8").read()
text = text.replace("Z:" + work.replace("/", "\\"), "@WORK@").replace(work, "@WORK@")
text = re.sub(r"@WORK@[^<\s]*", lambda m: m.group(0).replace("\\", "/"), text)
text = re.sub(r"\.(linux|windows)\b", ".@SIDE@", text).replace("zkhost.exe", "zkhost")
open(path, "w", encoding="utf-8").write(text)' "$1" "$work"
}
params_sheet() {
  /usr/bin/python3 -c 'import sys, zipfile
sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read("xl/worksheets/sheet2.xml"))' "$1" >"$1.sheet2" &&
    mv "$1.sheet2" "$1"
}
# One run of each program with its own SQL log, NAME.sql.linux and NAME.sql.windows.
sql_log_case() {
  local name=$1
  shift
  "$linux" print --db "$db" --quiet -o "$work/$name.out.linux" --sql-log "$work/$name.linux" "$@" \
    2>"$work/$name.linux.err" || echo "exit $?" >>"$work/$name.linux.err"
  "${runner[@]}" "$windows" print --db "$db" --quiet -o "$work/$name.out.windows" \
    --sql-log "$work/$name.windows" "$@" 2>"$work/$name.windows.err" ||
    echo "exit $?" >>"$work/$name.windows.err"
}
extra=()
for model in 1 2 3; do
  for tipo in Sai Ent; do
    args=(-p pDataInicial=01/01/2025 -p pDataFinal=30/06/2025 -p pTipo=$tipo -p pModelo=$model)
    print_case "params-modelo$model-$tipo.xlsx" "${args[@]}" --format xlsx &
    sql_log_case "sqllog-modelo$model-$tipo.sql" "${args[@]}" --format text &
    extra+=("params-modelo$model-$tipo.xlsx" "sqllog-modelo$model-$tipo.sql")
  done
  wait
done
for name in "${extra[@]}"; do
  for side in linux windows; do
    f=$work/$name.$side
    [ -s "$f.err" ] && fail "$name: the $side run failed: $(cat "$f.err")"
    [ -s "$f" ] || fail "$name: the $side run wrote nothing"
    if [[ $name == *.xlsx ]]; then params_sheet "$f"; same_paths "$f"; fi
    if [[ $name == *.sql ]]; then sed -i -E 's/"ms": *[0-9.eE+-]+/"ms":0/' "$f"; fi
  done
  cmp -s "$work/$name.linux" "$work/$name.windows" ||
    fail "$name: DIFFERENT ($work/$name.linux, $work/$name.windows)"
  echo "$name: equal, $(stat -c %s "$work/$name.linux") bytes"
done

# Runs that fail: the same status and the same message.
failing=(
  "a date that is no date|-p pDataInicial=32/13/2025 -p pDataFinal=30/06/2025"
  "a period that ends before it starts|-p pDataInicial=01/07/2025 -p pDataFinal=30/06/2025"
  "a model that does not exist|-p pModelo=4 -p pDataInicial=01/01/2025 -p pDataFinal=30/06/2025"
  "a parameter the report does not have|-p R1=x -p pDataInicial=01/01/2025 -p pDataFinal=30/06/2025"
  "a company that is no number|-p pCodigoEmpresa=1;dois -p pDataInicial=01/01/2025 -p pDataFinal=30/06/2025"
)
for entry in "${failing[@]}"; do
  what=${entry%%|*}
  read -r -a args <<<"${entry#*|}"
  set +e
  "$linux" print --db "$db" --quiet -o "$work/failing.linux" "${args[@]}" 2>"$work/failing.linux.err"
  linux_status=$?
  "${runner[@]}" "$windows" print --db "$db" --quiet -o "$work/failing.windows" "${args[@]}" \
    2>"$work/failing.windows.err"
  windows_status=$?
  set -e
  tr -d '\r' <"$work/failing.windows.err" >"$work/failing.windows.err.lf"
  [ "$linux_status" -ne 0 ] || fail "$what: the Linux run did not fail"
  [ "$linux_status" -eq "$windows_status" ] ||
    fail "$what: exit $linux_status on Linux, $windows_status on Windows"
  cmp -s "$work/failing.linux.err" "$work/failing.windows.err.lf" ||
    fail "$what: the messages differ: $(cat "$work/failing.linux.err") | $(cat "$work/failing.windows.err.lf")"
  [ ! -e "$work/failing.windows" ] || fail "$what: the failed Windows run left its output file"
  echo "failing, $what: exit $linux_status and the same message on both"
done
# --- end of the parameters sheet, the SQL log and the messages of failing runs ---------------

rm -rf "$work"
echo "windows parity: ${#cases[@]} outputs, ${#extra[@]} parameters sheets and SQL logs and ${#failing[@]} failing runs equal byte for byte"
