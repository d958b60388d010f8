#!/usr/bin/env bash
# What `./run demo` shows once the default preset is built:
#   app/demo.sh BUILD_DIR
# Creates out/demo.sqlite when it is missing, prints the synthetic model of the bills
# receivable as text, and writes the three models of both directions as PDF into out/.
set -euo pipefail
build=${1:?usage: app/demo.sh BUILD_DIR}
root=$(cd "$(dirname "$0")/.." && pwd)
zkhost=$build/bin/zkhost
out=$root/out
db=$out/demo.sqlite
period=(-p pDataInicial=01/01/2025 -p pDataFinal=30/06/2025)

[ -x "$zkhost" ] || { echo "demo: $zkhost is not built" >&2; exit 1; }
mkdir -p "$out"
if [ ! -f "$db" ]; then
  "$zkhost" demo-db "$db" --bills 400
fi

"$zkhost" print --db "$db" "${period[@]}" -p pModelo=2 --format text

names=([1]=analitico [2]=sintetico [3]=supersintetico)
directions=([0]=Sai [1]=Ent)
written=()
for t in "${directions[@]}"; do
  for m in 1 2 3; do
    pdf=$out/conferencia_${t}_${names[$m]}.pdf
    "$zkhost" print --db "$db" "${period[@]}" -p pTipo="$t" -p pModelo="$m" --quiet \
      --format pdf -o "$pdf"
    written+=("$pdf")
  done
done

{
  echo
  echo "Demo database: $db"
  echo "PDF (Sai: a receber, Ent: a pagar):"
  for pdf in "${written[@]}"; do echo "  $pdf"; done
  echo "In a browser (form, preview, downloads): $zkhost serve --db $db"
} >&2
