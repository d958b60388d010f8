#!/usr/bin/env bash
# Installs the build into a fresh prefix and runs zkhost from there: it finds its module,
# definition, schema and plug-ins beside itself, not in the build tree.
#   install_layout.sh CMAKE BUILD_DIR PREFIX [RUNNER...]
# RUNNER runs a program of another system (the Windows build: cmake/mingw/wine-run.sh
# --isolated, which adds no folder of DLLs, so the installed folder must hold every DLL it
# needs). With ZK_LAYOUT_CPACK (the cpack program) the tree checked is the build's package
# instead: the zip that `cpack -G ZIP` makes (the Windows folder), unzipped into a new folder
# outside the build tree. The environment tells what the build holds: ZK_EXPECT_PDF and ZK_EXPECT_POSTGRES (1
# or 0), ZK_EXE_SUFFIX and ZK_LIB_SUFFIX (".exe" and ".dll" on Windows).
set -euo pipefail
cmake=$1 build=$2 prefix=$3
shift 3
runner=("$@")
exe=${ZK_EXE_SUFFIX:-}
lib=${ZK_LIB_SUFFIX:-.so}
rm -rf "$prefix"
if [ -n "${ZK_LAYOUT_CPACK:-}" ]; then
  mkdir -p "$prefix"
  "$ZK_LAYOUT_CPACK" -G ZIP --config "$build/CPackConfig.cmake" -B "$prefix" >/dev/null
  zips=("$prefix"/*.zip)
  [ -f "${zips[0]}" ] || { echo "install layout: cpack made no zip" >&2; exit 1; }
  unzipped=$(mktemp -d /tmp/zkreport-zip.XXXXXX)
  trap 'rm -rf "$unzipped"' EXIT
  unzip -q "${zips[0]}" -d "$unzipped"
  rm -rf "$prefix"
  prefix=$unzipped/$(basename "${zips[0]}" .zip)
  [ -f "$prefix/README.txt" ] && [ -f "$prefix/LEIAME.txt" ] || { echo "install layout: the zip has no README.txt and LEIAME.txt" >&2; exit 1; }
else
  "$cmake" --install "$build" --prefix "$prefix" >/dev/null
fi
zkhost=$prefix/bin/zkhost$exe
fail() { echo "install layout: $*" >&2; exit 1; }
run() { "${runner[@]}" "$zkhost" "$@"; }
[ -f "$zkhost" ] || fail "no $zkhost"
[ -f "$prefix/share/zkreport/conferencia_duplicatas.json" ] || fail "no definition"
[ -f "$prefix/share/zkreport/schema.sql" ] || fail "no schema"

# The path zkhost prints for a file of the install tree: on Windows (under Wine) the same
# folder on drive Z:, with backslashes.
shown() {
  if [ "$exe" = .exe ]; then
    local p=$1
    printf 'Z:%s' "${p//\//\\}"
  else
    printf '%s' "$1"
  fi
}
module=$(shown "$prefix/lib/zkreport/zkfisorconferenciaduplic$lib")
info=$(run info) || fail "info failed: $info"
case "$info" in
  "module   $module"*) ;;
  *) fail "info did not load the installed module: $info" ;;
esac
run demo-db "$prefix/demo.sqlite" --bills 20 --quiet >/dev/null
report=$(run print --db "$prefix/demo.sqlite" -p pDataInicial=01/01/2025 \
  -p pDataFinal=30/06/2025 -p pModelo=2 --quiet)
case "$report" in
  *"Conferência de Duplicatas a Receber"*) ;;
  *) fail "print from the install tree printed no report" ;;
esac

# The workbook writer is a library of its own (with zlib): it is installed where it is found.
run print --db "$prefix/demo.sqlite" -p pDataInicial=01/01/2025 -p pDataFinal=30/06/2025 \
  --format xlsx -o "$prefix/report.xlsx" --quiet || fail "print --format xlsx failed"
head -c 2 "$prefix/report.xlsx" | grep -q 'PK' || fail "print --format xlsx wrote no workbook"

if [ "${ZK_EXPECT_PDF:-1}" = 1 ]; then
  # The PDF renderer is a plug-in beside the module, loaded only for --format pdf.
  [ -f "$prefix/lib/zkreport/zkpdf$lib" ] || fail "no PDF plug-in"
  run print --db "$prefix/demo.sqlite" -p pDataInicial=01/01/2025 -p pDataFinal=30/06/2025 \
    --format pdf -o "$prefix/report.pdf" --quiet
  head -c 5 "$prefix/report.pdf" | grep -q '%PDF-' || fail "print --format pdf wrote no PDF"
  # Its fonts are embedded as subsets; on Windows they come from the install folder (no font
  # service is asked), on Linux from the system's fonts-dejavu-core.
  if [ "$exe" = .exe ]; then
    for font in DejaVuSans.ttf DejaVuSans-Bold.ttf LICENSE-DejaVu.txt; do
      [ -f "$prefix/share/zkreport/fonts/$font" ] || fail "no share/zkreport/fonts/$font"
    done
  fi
  qpdf --check "$prefix/report.pdf" >/dev/null || fail "qpdf --check rejects the PDF"
  pdfinfo "$prefix/report.pdf" | grep -q '^Pages: *[1-9]' || fail "pdfinfo reads no pages"
  [ "$(pdffonts "$prefix/report.pdf" | grep -c ' yes yes yes ')" -ge 1 ] ||
    fail "the PDF's fonts are not embedded subsets: $(pdffonts "$prefix/report.pdf")"
  rm "$prefix/lib/zkreport/zkpdf$lib"
  if message=$(run print --db "$prefix/demo.sqlite" -p pDataInicial=01/01/2025 \
    -p pDataFinal=30/06/2025 --format pdf -o "$prefix/none.pdf" --quiet 2>&1); then
    fail "print --format pdf without its plug-in succeeded"
  fi
  case "$message" in
    *"cannot load the PDF renderer $(shown "$prefix/lib/zkreport/zkpdf$lib")"*) ;;
    *) fail "a missing PDF plug-in was not named: $message" ;;
  esac
  [ ! -e "$prefix/none.pdf" ] || fail "a failed PDF run left its output file"
  run print --db "$prefix/demo.sqlite" -p pDataInicial=01/01/2025 -p pDataFinal=30/06/2025 \
    --quiet >/dev/null || fail "a text run needs the PDF plug-in"
else
  # Built without the renderer: a usage error that names the build option.
  [ ! -e "$prefix/lib/zkreport/zkpdf$lib" ] || fail "a PDF plug-in was installed"
  status=0
  message=$(run print --db "$prefix/demo.sqlite" -p pDataInicial=01/01/2025 \
    -p pDataFinal=30/06/2025 --format pdf -o "$prefix/none.pdf" --quiet 2>&1) || status=$?
  [ "$status" = 2 ] || fail "print --format pdf without the renderer exited with $status: $message"
  case "$message" in
    *"built without its PDF renderer (build option ZK_WITH_PDF=OFF)"*) ;;
    *) fail "print --format pdf did not name the build option: $message" ;;
  esac
  [ ! -e "$prefix/none.pdf" ] || fail "a refused PDF run made its output file"
fi

# The PostgreSQL driver is a plug-in too: with it installed, a server that is not there is
# what fails, and the password in the text is not shown.
if [ "${ZK_EXPECT_POSTGRES:-0}" = 1 ]; then
  [ -f "$prefix/lib/zkreport/zkpg$lib" ] || fail "no PostgreSQL plug-in"
  if message=$(run print --db "postgresql://nobody:s3cret@127.0.0.1:1/none" \
    -p pDataInicial=01/01/2025 -p pDataFinal=30/06/2025 --quiet -o "$prefix/none.txt" 2>&1); then
    fail "a PostgreSQL server that is not there was opened"
  fi
  case "$message" in
    *"não incluído"* | *"cannot load"*) fail "the installed PostgreSQL plug-in was not loaded: $message" ;;
    *s3cret*) fail "the password was shown: $message" ;;
    *"Could not connect to PostgreSQL"*) ;;
    *) fail "an unexpected failure instead of the refused connection: $message" ;;
  esac
fi
rm -rf "$prefix"
echo "install layout ok"
