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
rm -rf "$prefix"
echo "install layout ok"
