#!/usr/bin/env bash
# Installs the build into a fresh prefix and runs zkhost from there: it finds its module,
# definition and schema beside itself, not in the build tree.
#   install_layout.sh CMAKE BUILD_DIR PREFIX
set -euo pipefail
cmake=$1 build=$2 prefix=$3
rm -rf "$prefix"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
zkhost=$prefix/bin/zkhost
fail() { echo "install layout: $*" >&2; exit 1; }
[ -x "$zkhost" ] || fail "no $zkhost"
[ -f "$prefix/share/zkreport/conferencia_duplicatas.json" ] || fail "no definition"
[ -f "$prefix/share/zkreport/schema.sql" ] || fail "no schema"
info=$("$zkhost" info)
case "$info" in
  "module   $prefix/lib/zkreport/zkfisorconferenciaduplic.so"*) ;;
  *) fail "info did not load the installed module: $info" ;;
esac
"$zkhost" demo-db "$prefix/demo.sqlite" --bills 20 --quiet >/dev/null
report=$("$zkhost" print --db "$prefix/demo.sqlite" -p pDataInicial=01/01/2025 \
  -p pDataFinal=30/06/2025 -p pModelo=2 --quiet)
case "$report" in
  *"Conferência de Duplicatas a Receber"*) ;;
  *) fail "print from the install tree printed no report" ;;
esac
# The PDF renderer is a plug-in beside the module, loaded only for --format pdf.
[ -f "$prefix/lib/zkreport/zkpdf.so" ] || fail "no PDF plug-in"
"$zkhost" print --db "$prefix/demo.sqlite" -p pDataInicial=01/01/2025 -p pDataFinal=30/06/2025 \
  --format pdf -o "$prefix/report.pdf" --quiet
head -c 5 "$prefix/report.pdf" | grep -q '%PDF-' || fail "print --format pdf wrote no PDF"
rm "$prefix/lib/zkreport/zkpdf.so"
if message=$("$zkhost" print --db "$prefix/demo.sqlite" -p pDataInicial=01/01/2025 \
  -p pDataFinal=30/06/2025 --format pdf -o "$prefix/none.pdf" --quiet 2>&1); then
  fail "print --format pdf without its plug-in succeeded"
fi
case "$message" in
  *"cannot load the PDF renderer $prefix/lib/zkreport/zkpdf.so"*) ;;
  *) fail "a missing PDF plug-in was not named: $message" ;;
esac
[ ! -e "$prefix/none.pdf" ] || fail "a failed PDF run left its output file"
"$zkhost" print --db "$prefix/demo.sqlite" -p pDataInicial=01/01/2025 -p pDataFinal=30/06/2025 \
  --quiet >/dev/null || fail "a text run needs the PDF plug-in"
# The PostgreSQL driver is a plug-in too: with it installed, a server that is not there is
# what fails, and the password in the text is not shown.
if [ "${ZK_EXPECT_POSTGRES:-0}" = 1 ]; then
  [ -f "$prefix/lib/zkreport/zkpg.so" ] || fail "no PostgreSQL plug-in"
  if message=$("$zkhost" print --db "postgresql://nobody:s3cret@127.0.0.1:1/none" \
    -p pDataInicial=01/01/2025 -p pDataFinal=30/06/2025 --quiet -o /dev/null 2>&1); then
    fail "a PostgreSQL server that is not there was opened"
  fi
  case "$message" in
    *"não incluído"*) fail "the installed PostgreSQL plug-in was not loaded: $message" ;;
    *s3cret*) fail "the password was shown: $message" ;;
  esac
fi
rm -rf "$prefix"
echo "install layout ok"
