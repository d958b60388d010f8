#!/usr/bin/env bash
# make-man.sh ZKHOST OUTDIR INCLUDE: the manual pages of zkhost, made from its --help by
# help2man: zkhost.1 (with INCLUDE's sections: settings files, files, environment) and
# zkhost-COMMAND.1 for each command that `zkhost --help` lists, each compressed (gzip -9n, so
# that the bytes do not depend on when they were made).
set -euo pipefail
zkhost=$(realpath "$1") out=$2 include=$3
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
version=$("$zkhost" --version)

page() {  # page NAME DESCRIPTION [COMMAND]
  local name=$1 description=$2 command=${3:-}
  local wrapper=$work/$name extra=()
  printf '#!/bin/sh\nexec "%s" %s "$@"\n' "$zkhost" "$command" >"$wrapper"
  chmod +x "$wrapper"
  [ -z "$command" ] && extra=(--include "$include")
  help2man --no-info --no-discard-stderr --section 1 --name "$description" \
    --version-string "$version" "${extra[@]}" "$wrapper" >"$work/$name.1"
  # help2man names the page after the program's first word; a command's page is zkhost-COMMAND.
  local upper
  upper=$(printf '%s' "$name" | tr '[:lower:]' '[:upper:]')
  sed -i -e "s/^\.TH ZKHOST /.TH $upper /" -e "s/^zkhost \\\\- /$name \\\\- /" "$work/$name.1"
  gzip -9n -c "$work/$name.1" >"$out/$name.1.gz"
}

page zkhost "print the check list of trade bills and installments from a database"
# The commands: the lines under "Subcommands:" of zkhost --help, "  NAME   DESCRIPTION".
"$zkhost" --help | sed -n '/^Subcommands:/,/^$/p' | tail -n +2 | while read -r command description; do
  [ -n "$command" ] || continue
  first=${description%% *}
  rest=${description#"$first"}
  page "zkhost-$command" "$(printf '%s' "$first" | tr '[:upper:]' '[:lower:]')$rest" "$command"
done
