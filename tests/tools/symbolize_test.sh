#!/usr/bin/env bash
# symbolize_test.sh PYTHON BIN_DIR SOURCE_DIR [WINE_RUN PREFIX]
# zuka-symbolize on the demo's crash: skribzuka-replay --crash with the crash
# handler on and no report sent (AutoCrashReport=FALSE), as scripts/demo --crash
# crashes it, leaves its report in a .pending file beside the dump; the tool,
# given the build's folder, must name the crashing function (CrashOnPurpose)
# and confirm the build id; given a module of the same name with another build
# id, it must say that they differ and exit with 3; given no crash report, exit
# with 1.  With WINE_RUN the replay is the Windows build's, run under wine.
set -euo pipefail
[ $# -eq 3 ] || [ $# -eq 5 ] || { echo "usage: $0 PYTHON BIN_DIR SOURCE_DIR [WINE_RUN PREFIX]" >&2; exit 2; }
python=$1
bin=$(cd "$2" && pwd)
source_dir=$(cd "$3" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/skribzuka-symbolize.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/dumps" "$work/other"

# The demo's configuration, its collector's port closed and the crash handler on.
{
  grep -v '^ServerPort=' "$source_dir/examples/demo.conf"
  printf '%s\n' ServerPort=9 UseCrashHandler=TRUE AutoCrashReport=FALSE DeleteDumpFile=FALSE
} >"$work/demo.conf"
status=0
if [ $# -eq 5 ]; then
  replay=skribzuka-replay.exe
  windows() { printf 'Z:%s' "$1" | tr / '\\'; }
  ZUKA_DUMP_DIR=$(windows "$work/dumps") "$4" "$5" "$bin/$replay" --module SkribZUKA.dll \
    --config "$(windows "$work/demo.conf")" \
    --events "$(windows "$source_dir/examples/demo-events.jsonl")" --crash >"$work/replay.txt" 2>&1 ||
    status=$?
else
  replay=skribzuka-replay
  ZUKA_DUMP_DIR=$work/dumps "$bin/$replay" --module "$bin/libSkribZUKA.so" \
    --config "$work/demo.conf" --events "$source_dir/examples/demo-events.jsonl" --crash \
    >"$work/replay.txt" 2>&1 || status=$?
fi
[ "$status" -ne 0 ] || { cat "$work/replay.txt"; echo "FAIL: the replay did not crash"; exit 1; }
pending=$(find "$work/dumps" -name '*.pending' | head -n 1)
[ -n "$pending" ] || { cat "$work/replay.txt"; ls -l "$work/dumps"; echo "FAIL: no .pending report"; exit 1; }
echo "== the report: $(basename "$pending")"
cat "$pending"

failed=0
echo "== zuka-symbolize -d BIN_DIR"
"$python" "$bin/zuka-symbolize" -d "$bin" "$pending" >"$work/out.txt" 2>&1 || {
  echo "FAIL: exit status $? (0 expected)"; failed=1; }
cat "$work/out.txt"
first=$(grep -m1 '^#0 ' "$work/out.txt" || true)
case $first in
  *"$replay+0x"*" CrashOnPurpose at "*main.cpp:*) ;;
  *) echo "FAIL: frame 0 does not name CrashOnPurpose in main.cpp"; failed=1 ;;
esac
grep -q "matches .*$replay" "$work/out.txt" || { echo "FAIL: the build id was not confirmed"; failed=1; }

echo "== zuka-symbolize -d OTHER (the replay's debug file with another build id)"
# The same file but for its identity: the GNU build id's first byte changed (ELF), or the
# link time stamp (PE).
# A build that keeps the debug information in the binary has no .debug file beside it.
debug=$bin/$replay.debug
[ -f "$debug" ] || debug=$bin/$replay
"$python" - "$debug" "$work/other/$replay.debug" <<'PATCH'
import struct, sys
data = bytearray(open(sys.argv[1], 'rb').read())
if data[:4] == b'\x7fELF':
    note = data.find(b'GNU\0', 0)
    while note >= 0 and struct.unpack_from('<I', data, note - 4)[0] != 3:
        note = data.find(b'GNU\0', note + 1)
    data[note + 4] ^= 0xFF
else:
    stamp = struct.unpack_from('<I', data, 0x3C)[0] + 8
    struct.pack_into('<I', data, stamp, struct.unpack_from('<I', data, stamp)[0] ^ 0x5A5A)
open(sys.argv[2], 'wb').write(data)
PATCH
other=0
"$python" "$bin/zuka-symbolize" -d "$work/other" "$pending" >"$work/other.txt" 2>&1 || other=$?
cat "$work/other.txt"
[ "$other" -eq 3 ] || { echo "FAIL: exit status $other (3 expected)"; failed=1; }
grep -q '^#0 .*the build id does not match' "$work/other.txt" ||
  { echo "FAIL: the differing build id was not said"; failed=1; }
grep -q 'CrashOnPurpose' "$work/other.txt" && { echo "FAIL: symbolized from the wrong file"; failed=1; }

echo "== zuka-symbolize --help, and an input without a report"
"$python" "$bin/zuka-symbolize" --help | grep -q 'Exit status' ||
  { echo "FAIL: --help does not give the exit statuses"; failed=1; }
none=0
echo "<14>1 - host app - - - not a crash" | "$python" "$bin/zuka-symbolize" - 2>"$work/none.txt" ||
  none=$?
[ "$none" -eq 1 ] && grep -q 'no crash report' "$work/none.txt" ||
  { echo "FAIL: a record that is no crash report gave $none: $(cat "$work/none.txt")"; failed=1; }

[ "$failed" -eq 0 ] || exit 1
echo "zuka-symbolize named CrashOnPurpose from the build id it was given and refused another"
