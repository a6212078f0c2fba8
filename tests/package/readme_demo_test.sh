#!/usr/bin/env bash
# readme_demo_test.sh BIN_DIR [--tls]
# README.md's demo output as written: scripts/demo runs on the build's tools
# and module (BIN_DIR, no setup and no build), and what it prints from its
# collector's section on must be the README's block from the same line on.
# The port is the one thing that differs; the records come in the order they
# arrive, which UDP beside TCP does not fix, so they are compared as a set,
# every other line in order.  With --tls, `scripts/demo --tls` against the
# block after "<!-- demo output: --tls -->".
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
[ $# -eq 1 ] || { [ $# -eq 2 ] && [ "$2" = --tls ]; } ||
  { echo "usage: $0 BIN_DIR [--tls]" >&2; exit 2; }
bin=$(cd "$1" && pwd)
mode=${2:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/skribzuka-readme-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The block that follows the demo's description: from "== collector" to its fence.
if [ "$mode" = --tls ]; then
  awk '/^<!-- demo output: --tls -->$/ { marked = 1; next }
       marked && /^```text$/ { inside = 1; next } inside && /^```$/ { exit } inside' \
    "$source_dir/README.md" | sed -n '/^== collector: /,$p' >"$work/readme.txt"
else
  awk '/^```text$/ { inside = 1; next } inside && /^```$/ { exit } inside' "$source_dir/README.md" |
    sed -n '/^== collector: /,$p' >"$work/readme.txt"
fi
[ -s "$work/readme.txt" ] || { echo "README.md has no demo output block with a collector line"; exit 1; }

status=0
(cd "$source_dir" && SKRIBZUKA_DEMO_BIN=$bin SKRIBZUKA_DEMO_WORK=$work/demo scripts/demo $mode) \
  >"$work/demo-all.txt" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$work/demo-all.txt"; echo "scripts/demo $mode failed"; exit 1; }
sed -n '/^== collector: /,$p' "$work/demo-all.txt" >"$work/demo.txt"

split() { # FILE PREFIX: the record lines sorted, the others in order
  sed -E 's/127\.0\.0\.1:[0-9]+/127.0.0.1:PORT/' "$1" >"$work/$2.all"
  grep -E '^[0-7] (udp|tcp|tls) ' "$work/$2.all" | sort >"$work/$2.records" || true
  grep -vE '^[0-7] (udp|tcp|tls) ' "$work/$2.all" >"$work/$2.lines" || true
}
split "$work/readme.txt" readme
split "$work/demo.txt" demo
status=0
diff -u "$work/readme.lines" "$work/demo.lines" || status=1
diff -u "$work/readme.records" "$work/demo.records" || status=1
if [ "$status" -ne 0 ]; then
  echo "README.md's demo output (-) is not what scripts/demo prints (+)"
  exit 1
fi
echo "README.md's demo output matches scripts/demo ($(grep -c . "$work/demo.txt") lines)"
