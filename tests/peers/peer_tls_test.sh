#!/usr/bin/env bash
# peer_tls_test.sh rsyslog-gtls|rsyslog-ossl|syslog-ng REPLAY MODULE
# A real collector receiving over TLS (RFC 5425) with the configuration that
# docs/tls.md prints, run as printed on a free port of 127.0.0.1 with a test
# PKI made here (tests/support/make-test-pki).
# 1. Octet-counted frames sent by `openssl s_client` (which verifies the
#    collector as the client does) arrive whole, the largest record the client
#    sends (65,536 bytes) among them; a frame sent in the clear to the TLS port
#    delivers nothing.
# 2. The client itself (skribzuka-replay with ZUKA_TLS=on and the test CA):
#    the peer events arrive whole, and a 200 KiB message arrives as one record
#    of at most 65,536 bytes marked truncated.  A REPLAY ending in .exe is the
#    win32 build's, run under wine (its prefix beside its bin folder) with the
#    module named as its folder holds it.
# Exits 77 (skipped) when the collector or its TLS driver is not installed.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
peers=$root/scripts/peers
if [ $# -ne 3 ]; then
  echo "usage: $0 rsyslog-gtls|rsyslog-ossl|syslog-ng REPLAY MODULE" >&2
  exit 2
fi
peer=$1 replay=$2 module=$3

case $peer in
  rsyslog-gtls | rsyslog-ossl)
    start=$peers/start-rsyslog.sh
    command -v rsyslogd >/dev/null || [ -x /usr/sbin/rsyslogd ] ||
      { echo "rsyslogd is not installed: skipped"; exit 77; }
    driver=${peer#rsyslog-}
    compgen -G "/usr/lib/*/rsyslog/lmnsd_$driver.so" >/dev/null ||
      { echo "rsyslog's $driver driver is not installed (rsyslog-${driver/gtls/gnutls}): skipped"; exit 77; }
    ;;
  syslog-ng)
    start=$peers/start-syslogng.sh
    sng=${SYSLOGNG_UNPACK_DIR:-/var/tmp/syslog-ng-peer}
    [ -x /usr/sbin/syslog-ng ] || [ -x "$sng/usr/sbin/syslog-ng" ] ||
      { echo "syslog-ng is not installed or unpacked: skipped"; exit 77; }
    ;;
  *) echo "usage: $0 rsyslog-gtls|rsyslog-ossl|syslog-ng REPLAY MODULE" >&2; exit 2 ;;
esac
snippet=$peer
[ "$peer" = syslog-ng ] && snippet=syslog-ng-tls

work=$(mktemp -d "${TMPDIR:-/tmp}/skribzuka-peer-tls-$peer.XXXXXX")
pid=
cleanup() {
  if [ -n "$pid" ]; then "$peers/stop-peer.sh" "$pid" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

"$root/tests/support/make-test-pki" "$work/pki" >/dev/null
mkdir "$work/out"
"$peers/guide-snippet" "$root/docs/tls.md" "$snippet" @TCP_PORT@ "$work/out" "$work/pki" \
  >"$work/tls.conf.in"
for _ in 1 2 3 4 5; do
  port=$("$peers/free-port" tcp)
  if pid=$(PEER_TCP_ONLY=1 PEER_CONF_IN=$work/tls.conf.in "$start" "$port" "$port" \
      "$work/out/records.jsonl" "$work/state" 2>"$work/start.log"); then break; fi
  pid=
done
[ -n "$pid" ] || { cat "$work/start.log" >&2; echo "$peer did not start docs/tls.md's configuration" >&2; exit 1; }
records=$work/out/records.jsonl

# wait_for FILE COUNT: until FILE has COUNT lines (at most 10 s), then a little longer, so
# that a duplicate would show.
wait_for() {
  for _ in $(seq 1 500); do
    [ "$(grep -c . "$1" || true)" -ge "$2" ] && break
    sleep 0.02
  done
  sleep 0.3
}

# send_tls FRAMES_FILE: the file's bytes inside one TLS session, the collector verified as
# the client verifies it (the test CA, its address among the certificate's names).
send_tls() {
  openssl s_client -quiet -no_ign_eof -connect "127.0.0.1:$port" -CAfile "$work/pki/ca.pem" \
    -verify_return_error -verify_ip 127.0.0.1 <"$1" >"$work/s_client.log" 2>&1 ||
    { cat "$work/s_client.log" >&2; echo "openssl s_client could not send to $peer" >&2; exit 1; }
}

# 1. Frames from openssl s_client, and one frame in the clear.
python3 - "$work/frames" "$work/plain" <<'FRAMES'
import sys
def record(n, message):
    head = (f'<11>1 2027-01-02T03:04:05.000000Z tls-host Peer_TLS 4242 peer-tls '
            f'[zuka@32473 tag="svc:tls" location="tls.cpp:{n}"][meta sequenceId="{n}"] ')
    return head.encode() + message
def frame(data):
    return str(len(data)).encode() + b" " + data
records = [record(1, b"first over TLS"),
           record(2, b"\xef\xbb\xbf" + "Quittung für Jürgen Müller: 42,50 € — 영수증".encode()),
           record(3, b"a line\r\nand another")]
# The largest record the client sends: 65,536 bytes.
head = record(4, b"")
records.append(head + b"x" * (65536 - len(head)))
open(sys.argv[1], "wb").write(b"".join(frame(r) for r in records))
open(sys.argv[2], "wb").write(frame(record(5, b"sent in the clear")))
FRAMES
send_tls "$work/frames"
# In the clear to the TLS port: the collector must take nothing of it.
if exec 3<>"/dev/tcp/127.0.0.1/$port"; then
  cat "$work/plain" >&3 || true
  sleep 0.3
  exec 3>&-
fi
wait_for "$records" 4
python3 - "$records" <<'CHECK'
import json, sys
got = [json.loads(l) for l in open(sys.argv[1], encoding="utf-8") if l.strip()]
want = {"1": "first over TLS", "2": "Quittung für Jürgen Müller: 42,50 € — 영수증",
        "3": "a line\r\nand another"}
problems = []
ids = sorted(r.get("sequenceid", r.get("sequenceId")) for r in got)
if ids != ["1", "2", "3", "4"]:
    problems.append(f"sequence ids {ids}, not 1 to 4 once each (5 was sent in the clear)")
for r in got:
    n = r.get("sequenceid", r.get("sequenceId"))
    msg = r.get("msg", "").lstrip("\ufeff")
    if r.get("tag") != "svc:tls" or r.get("location") != f"tls.cpp:{n}" or r.get("app") != "Peer_TLS":
        problems.append(f"record {n}: tag, location or app lost: {r}")
    if n in want and msg != want[n]:
        problems.append(f"record {n}: message {msg!r}, not {want[n]!r}")
    if n == "4" and (set(msg) != {"x"} or len(r["msg"].encode()) < 65000):
        problems.append(f"record 4 (65,536 bytes) not whole: {len(msg)} characters arrived")
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
CHECK
echo "openssl s_client: 4 frames arrived whole over TLS (the largest 65,536 bytes); none in the clear"

# 2. The client over TLS: the native build's, or the win32 build's under wine.
events=$here/peer-events.jsonl
expected=$(python3 -c 'import json,sys; print(sum(1 for l in open(sys.argv[1]) if l.strip() and json.loads(l)["level"] != 60000))' "$events")
python3 -c 'import json; print(json.dumps({"level":40000,"service":"svc","logger":"big","file":"big.cpp","line":1,"message":"y"*(200*1024)}))' >"$work/big.jsonl"

# run_client NAME APP EVENTS: the replay of EVENTS by the client with TLS on, as app APP.
run_client() {
  local name=$1 app=$2 events=$3
  cat >"$work/$name-$app.conf" <<CONF
ServerAddr=127.0.0.1
ServerPort=$port
ReportID=peer-test
AppTitle=$app
Version=9.8.7
CONF
  local conf=$work/$name-$app.conf
  if [ "$name" = native ]; then
    ZUKA_TLS=on ZUKA_TLS_CA_FILE=$work/pki/ca.pem ZUKA_TRACE=$work/$name-$app.trace LC_ALL=C.UTF-8 \
      "$replay" --module "$module" --config "$conf" --events "$events"
  else
    # The Windows program sees the host's root as drive Z:.
    ZUKA_TLS=on ZUKA_TLS_CA_FILE="Z:$work/pki/ca.pem" ZUKA_TRACE="Z:$work/$name-$app.trace" \
      WINEDEBUG=-all "$root/cmake/wine-run" "$(dirname "$replay")/../wineprefix" \
      "$replay" --module "$(basename "$module")" --config "Z:$conf" --events "Z:$events"
  fi
}

# The records the collector has written so far: the four frames of openssl s_client.
total=4
name=native
case $replay in *.exe) name=wine ;; esac
app="Peer TLS ${name^}"
status=0
run_client "$name" "$app" "$events" >"$work/$name.log" 2>&1 || status=$?
cat "$work/$name.log"
[ "$status" = 0 ] || { echo "the $name replay over TLS failed ($status)" >&2; exit 1; }
appname=${app// /_}
total=$((total + expected))
wait_for "$records" "$total"
grep "\"app\":\"$appname\"" "$records" >"$work/$name.jsonl" || true
python3 "$here/check_records.py" --guide "$work/$name.jsonl" "$events" "$appname" ||
  { echo "--- what $peer wrote:" >&2; cut -c1-400 "$work/$name.jsonl" >&2; exit 1; }
echo "the $name client: $expected records arrived whole over TLS"

run_client "$name" "Peer Big ${name^}" "$work/big.jsonl" >"$work/$name-big.log" 2>&1 ||
  { cat "$work/$name-big.log" >&2; exit 1; }
grep -q "client truncated: 1 " "$work/$name-big.log" ||
  { cat "$work/$name-big.log" >&2; echo "the client did not count the 200 KiB record as cut" >&2; exit 1; }
big=Peer_Big_${name^}
total=$((total + 1))
wait_for "$records" "$total"
python3 - "$records" "$big" <<'BIG'
import json, sys
got = [r for r in (json.loads(l) for l in open(sys.argv[1], encoding="utf-8") if l.strip())
       if r.get("app") == sys.argv[2]]
if len(got) != 1:
    sys.exit(f"{len(got)} records of the 200 KiB message arrived, not one")
msg = got[0]["msg"]
size = len(msg.encode())
if not 60000 < size <= 65536 or set(msg) != {"y"}:
    sys.exit(f"the cut message has {size} bytes")
# The original size in the truncated parameter of the meta element.
mark = got[0].get("truncated", "")
if not mark.isdigit() or int(mark) < 200 * 1024:
    sys.exit(f"the record is not marked truncated: {mark!r}")
print(f"the 200 KiB message arrived as one record of {size} message bytes, truncated={mark}")
BIG
