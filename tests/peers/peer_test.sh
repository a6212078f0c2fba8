#!/usr/bin/env bash
# peer_test.sh rsyslog|syslog-ng REPLAY MODULE
# The whole road against a real collector: skribzuka-replay loads the module,
# whose client sends every event of peer-events.jsonl by UDP and then by TCP
# to a private instance of the collector on loopback; check_records.py then
# checks what the collector wrote.  Then a second instance runs the collector
# guide's configuration file, read from docs/collectors.md and run as printed,
# on one port for both transports, and receives the same events with the
# default transport choice.
# Exits 77 (skipped) when the collector is not installed.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
peers=$(cd "$here/../../scripts/peers" && pwd)
if [ $# -ne 3 ]; then
  echo "usage: $0 rsyslog|syslog-ng REPLAY MODULE" >&2
  exit 2
fi
peer=$1 replay=$2 module=$3

case $peer in
  rsyslog)
    start=$peers/start-rsyslog.sh
    command -v rsyslogd >/dev/null || [ -x /usr/sbin/rsyslogd ] ||
      { echo "rsyslogd is not installed: skipped"; exit 77; }
    ;;
  syslog-ng)
    start=$peers/start-syslogng.sh
    root=${SYSLOGNG_UNPACK_DIR:-/var/tmp/syslog-ng-peer}
    [ -x /usr/sbin/syslog-ng ] || [ -x "$root/usr/sbin/syslog-ng" ] ||
      { echo "syslog-ng is not installed or unpacked: skipped"; exit 77; }
    ;;
  *) echo "usage: $0 rsyslog|syslog-ng REPLAY MODULE" >&2; exit 2 ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/skribzuka-peer-$peer.XXXXXX")
pid=
guide_pid=
cleanup() {
  if [ -n "$pid" ]; then "$peers/stop-peer.sh" "$pid" || true; fi
  if [ -n "$guide_pid" ]; then "$peers/stop-peer.sh" "$guide_pid" || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Free ports can be taken between the choice and the start: try a few times.
for _ in 1 2 3 4 5; do
  udp=$("$peers/free-port" udp)
  tcp=$("$peers/free-port" tcp)
  if pid=$("$start" "$udp" "$tcp" "$work/out.jsonl" "$work/state" 2>"$work/start.log"); then break; fi
  pid=
done
[ -n "$pid" ] || { cat "$work/start.log" >&2; echo "$peer did not start" >&2; exit 1; }

events=$here/peer-events.jsonl
expected=$(python3 -c 'import json,sys; print(sum(1 for l in open(sys.argv[1]) if l.strip() and json.loads(l)["level"] != 60000))' "$events")
for transport in UDP TCP; do
  port=$udp
  [ "$transport" = TCP ] && port=$tcp
  cat >"$work/$transport.conf" <<CONF
ServerAddr=127.0.0.1
ServerPort=$port
ReportID=peer-test
AppTitle=Peer Test App
Version=9.8.7
ProtocolType=$transport
CONF
  # Narrow texts travel in the locale's encoding: a UTF-8 one holds them all.
  LC_ALL=C.UTF-8 "$replay" --module "$module" --config "$work/$transport.conf" --events "$events"
done

# Wait for every record, then a little longer, so that a duplicate would show.
want=$((2 * expected))
wait_for() { # FILE COUNT
  for _ in $(seq 1 500); do
    [ "$(grep -c . "$1" || true)" -ge "$2" ] && break
    sleep 0.02
  done
  sleep 0.3
}
wait_for "$work/out.jsonl" "$want"
if ! python3 "$here/check_records.py" "$work/out.jsonl" "$events" Peer_Test_App peer-test 9.8.7 udp tcp; then
  echo "--- what $peer wrote:" >&2
  cut -c1-400 "$work/out.jsonl" >&2
  exit 1
fi

# The guide's configuration exactly as the document prints it, as the whole
# configuration file: only its port 5514 becomes a free port of 127.0.0.1 and
# its folder /var/log/zuka/ one of this test.
guide=$(cd "$here/../.." && pwd)/docs/collectors.md
mkdir "$work/guide-out"
"$peers/guide-snippet" "$guide" "$peer" @UDP_PORT@ "$work/guide-out" >"$work/guide.conf.in"
for _ in 1 2 3 4 5; do
  port=$("$peers/free-port" both)
  if guide_pid=$(PEER_CONF_IN=$work/guide.conf.in "$start" "$port" "$port" \
      "$work/guide-out/records.jsonl" "$work/guide-state" 2>"$work/guide-start.log"); then break; fi
  guide_pid=
done
[ -n "$guide_pid" ] || { cat "$work/guide-start.log" >&2; echo "$peer did not start the guide's configuration" >&2; exit 1; }
cat >"$work/guide.conf" <<CONF
ServerAddr=127.0.0.1
ServerPort=$port
ReportID=peer-test
AppTitle=Peer Test App
Version=9.8.7
CONF
LC_ALL=C.UTF-8 "$replay" --module "$module" --config "$work/guide.conf" --events "$events"
wait_for "$work/guide-out/records.jsonl" "$expected"
if ! python3 "$here/check_records.py" --guide "$work/guide-out/records.jsonl" "$events" Peer_Test_App; then
  echo "--- what $peer wrote with the guide's configuration:" >&2
  cut -c1-400 "$work/guide-out/records.jsonl" >&2
  exit 1
fi

# The outage guide's check for sequenceId gaps, as printed, over what the
# guide's configuration wrote: every record arrived.
"$peers/guide-snippet" "$here/../../docs/outages.md" gap-check |
  sed "s|/var/log/zuka/|$work/guide-out/|g" >"$work/gap-check.sh"
gaps=$(bash "$work/gap-check.sh")
echo "gap check: $gaps"
[ "$gaps" = "$(hostname) Peer_Test_App: $expected records, 0 missing up to id $expected" ] ||
  { echo "the outage guide's gap check printed '$gaps'" >&2; exit 1; }

# Loss, and the two ways the outage guide says it shows: a burst over TCP into
# the smallest queue, which drops when full.  The guide's configuration writes
# the drop notices to losses.jsonl; their counts must add up to the ids the
# gap check finds missing.
cat >"$work/burst.conf" <<CONF
ServerAddr=127.0.0.1
ServerPort=$port
ReportID=peer-test
AppTitle=Peer Burst
Version=9.8.7
ProtocolType=TCP
CONF
ZUKA_QUEUE_KB=64 ZUKA_OVERFLOW=drop LC_ALL=C.UTF-8 "$replay" --module "$module" \
  --config "$work/burst.conf" --events "$events" --repeat 2000 >"$work/burst.log" 2>&1
cat "$work/burst.log"
# Until the collector's file has stopped growing for half a second (at most 30 s).
previous=-1
for _ in $(seq 1 60); do
  now=$(wc -l <"$work/guide-out/records.jsonl")
  [ "$now" -eq "$previous" ] && break
  previous=$now
  sleep 0.5
done
gaps=$(bash "$work/gap-check.sh" | grep ' Peer_Burst: ' || true)
echo "gap check: $gaps"
python3 - "$work/guide-out/losses.jsonl" "$gaps" <<'CHECK'
import json, re, sys
notices = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8") if line.strip()]
notices = [n for n in notices if n.get("app") == "Peer_Burst"]
dropped = 0
for n in notices:
    found = re.match(r"(\d+) records? (dropped|may have been lost): ", n.get("msg", ""))
    if n.get("tag") != "zuka:client" or not found:
        sys.exit(f"losses.jsonl holds what is no drop notice: {n}")
    dropped += int(found.group(1))
gap = re.search(r", (\d+) missing up to id", sys.argv[2])
if not notices or not gap:
    sys.exit(f"the burst lost nothing that shows: {len(notices)} notices, gap check '{sys.argv[2]}'")
if int(gap.group(1)) != dropped:
    sys.exit(f"the notices count {dropped} dropped records, the gaps {gap.group(1)}")
print(f"{len(notices)} drop notices in losses.jsonl, {dropped} records, as many as the gaps")
CHECK
