#!/usr/bin/env bash
# replay_tls_test.sh BIN_DIR SOURCE_DIR [WINE_RUN PREFIX]
# The demo's events through skribzuka-replay with ZUKA_TLS=on and the test CA
# (tests/support/make-test-pki, made here), to `openssl s_server` instances on
# loopback and a plain TCP listener.  The server whose certificate holds gets
# every message; one that the client must refuse (an expired certificate,
# another CA, another name, a TLSServerName the certificate lacks) gets
# nothing: the client counts all 9 events dropped and traces the reason once;
# the plain listener sees none of the messages' text.  With WINE_RUN the
# replay is the Windows build's (Schannel), run under wine.  A crash with TLS
# on leaves its report pending, sent in no clear text; the next start sends it
# over TLS (not with REPLAY_TLS_NO_CRASH set: the undefined-behaviour
# sanitizer stops the replay's store through null before it faults).  Exits 77
# without openssl.
set -euo pipefail
[ $# -eq 2 ] || [ $# -eq 4 ] || { echo "usage: $0 BIN_DIR SOURCE_DIR [WINE_RUN PREFIX]" >&2; exit 2; }
bin=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
command -v openssl >/dev/null || { echo "openssl is not installed: skipped"; exit 77; }
work=$(mktemp -d "${TMPDIR:-/tmp}/skribzuka-replay-tls.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

"$source_dir/tests/support/make-test-pki" "$work/pki" >/dev/null
mkdir "$work/dumps"
# The servers' input stays open: at its end s_server would end the session it serves.
mkfifo "$work/input"
exec 3<>"$work/input"
events=$source_dir/examples/demo-events.jsonl
if [ $# -eq 4 ]; then
  # The Windows program sees the host's root as drive Z:.
  windows() { printf 'Z:%s' "$1" | tr / '\\'; }
  run_replay() { "$wine_run" "$wine_prefix" "$bin/skribzuka-replay.exe" --module SkribZUKA.dll "$@"; }
  wine_run=$3 wine_prefix=$4
else
  windows() { printf '%s' "$1"; }
  run_replay() { LC_ALL=C.UTF-8 "$bin/skribzuka-replay" --module "$bin/libSkribZUKA.so" "$@"; }
fi

# A free port of 127.0.0.1, the kernel's choice.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# wait_listening PORT: until a connection to PORT of 127.0.0.1 is taken (4 s at most).
wait_listening() {
  for _ in $(seq 1 200); do
    python3 -c 'import socket,sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1).close()' \
      "$1" 2>/dev/null && return
    sleep 0.02
  done
}

# serve NAME CERT: an s_server with the certificate CERT of the PKI, its output in NAME.out.
serve() {
  local name=$1 cert=$2 port
  port=$(free_port)
  openssl s_server -accept "127.0.0.1:$port" -cert "$work/pki/$cert.pem" \
    -key "$work/pki/$cert.key" -quiet <&3 >"$work/$name.out" 2>"$work/$name.err" &
  pids+=($!)
  wait_listening "$port"
  echo "$port"
}

# send NAME PORT [SERVER_NAME [CRASH_HANDLER]]: the events to PORT, what the replay printed
# in NAME.log.  With CRASH_HANDLER (crash, or start) the crash handler is on, its folder
# dumps/, and with crash the replay crashes once the events are handed over.
send() {
  local name=$1 port=$2 serverName=${3:-} handler=${4:-} status=0
  printf '%s\n' ServerAddr=127.0.0.1 "ServerPort=$port" ReportID=tls-test AppTitle=tls-test \
    Version=1.0 Timeout=2000 >"$work/$name.conf"
  local crash=()
  if [ -n "$handler" ]; then
    printf '%s\n' UseCrashHandler=TRUE AutoCrashReport=TRUE DeleteDumpFile=FALSE >>"$work/$name.conf"
    [ "$handler" = crash ] && crash=(--crash)
  fi
  ZUKA_TLS=on ZUKA_TLS_CA_FILE=$(windows "$work/pki/ca.pem") ZUKA_TLS_SERVER_NAME=$serverName \
    ZUKA_TRACE=$(windows "$work/$name.trace") ZUKA_DUMP_DIR=$(windows "$work/dumps") \
    run_replay --config "$(windows "$work/$name.conf")" --events "$(windows "$events")" \
    "${crash[@]}" >"$work/$name.log" 2>&1 || status=$?
  if [ "$handler" = crash ]; then
    [ "$status" -ne 0 ] || { cat "$work/$name.log" >&2; echo "$name: the replay did not crash" >&2; exit 1; }
  elif [ "$status" -ne 0 ]; then
    cat "$work/$name.log" >&2
    echo "$name: the replay failed" >&2
    exit 1
  fi
}

messages=$(python3 -c 'import json,sys; [print(json.loads(l)["message"]) for l in open(sys.argv[1], encoding="utf-8") if l.strip()]' "$events")
count=$(grep -c . <<<"$messages")
failed=0
fail() { echo "FAILED $*" >&2; failed=1; }

# The good server: every message arrives.
port=$(serve good server)
send good "$port"
grep -q "client tcp: $count sent, 0 dropped" "$work/good.log" || fail "good: $(cat "$work/good.log")"
for _ in $(seq 1 250); do
  [ "$(grep -o 'sequenceId=' "$work/good.out" | wc -l)" -ge "$count" ] && break
  sleep 0.02
done
while IFS= read -r message; do
  # The ASCII messages' beginnings (an event without a file gives its message's last
  # words to the tag and location); the others travel as the build's code set makes them.
  if LC_ALL=C grep -q '^[ -~]*$' <<<"$message"; then
    grep -qF -- "${message:0:20}" "$work/good.out" || fail "good: \"$message\" did not arrive"
  fi
done <<<"$messages"
arrived=$(grep -o 'sequenceId=' "$work/good.out" | wc -l)
[ "$arrived" -eq "$count" ] || fail "good: $arrived records arrived, not $count"
echo "the good server: $count records arrived over TLS"

# The refusals: CASE CERTIFICATE TLS_SERVER_NAME REASON.
while read -r name cert serverName reason; do
  [ "$serverName" = - ] && serverName=
  port=$(serve "$name" "$cert")
  send "$name" "$port" "$serverName"
  grep -q "client tcp: 0 sent, $count dropped" "$work/$name.log" || fail "$name: $(cat "$work/$name.log")"
  traced=$(grep -cF "{\"call\":\"zuka:tls\",\"args\":[\"$reason" "$work/$name.trace" || true)
  [ "$traced" -eq 1 ] || fail "$name: the reason \"$reason\" traced $traced times: $(grep zuka:tls "$work/$name.trace" || true)"
  [ ! -s "$work/$name.out" ] || fail "$name: the server received $(cat "$work/$name.out")"
  echo "$name: nothing delivered, $count dropped, traced \"$reason\""
done <<'CASES'
expired expired - certificate expired
wrongca wrongca - unknown certificate authority
other other - name mismatch: expected 127.0.0.1
name server other.example name mismatch: expected other.example
CASES

# A plain TCP listener: whatever the client sends it, no message is readable in it.
port=$(free_port)
python3 - "$port" "$work/plain.bytes" <<'LISTEN' &
import socket, sys
server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", int(sys.argv[1])))
server.listen(8)
with open(sys.argv[2], "ab") as out:
    while True:
        connection, _ = server.accept()
        connection.settimeout(5)
        try:
            while data := connection.recv(65536):
                out.write(data)
                out.flush()
        except OSError:
            pass
        connection.close()
LISTEN
pids+=($!)
wait_listening "$port"
send plain "$port"
grep -q "client tcp: 0 sent, $count dropped" "$work/plain.log" || fail "plain: $(cat "$work/plain.log")"
[ -s "$work/plain.bytes" ] || fail "plain: the client sent the listener no handshake"
while IFS= read -r message; do
  grep -qF -- "$message" "$work/plain.bytes" && fail "plain: \"$message\" readable in the clear"
done <<<"$messages"
echo "a plain TCP listener: $(wc -c <"$work/plain.bytes") bytes of handshake, no message readable"

# A crash with TLS on sends no report from the crashing process (not in the clear to the
# plain listener either): it stays pending, and the next start sends it over TLS.
if [ -n "${REPLAY_TLS_NO_CRASH:-}" ]; then
  echo "a crash: not in this build (REPLAY_TLS_NO_CRASH)"
  exit "$failed"
fi
send crash "$port" "" crash
pending=$(find "$work/dumps" -name '*.pending' | head -n 1)
[ -n "$pending" ] || fail "crash: no pending report in $(ls "$work/dumps")"
grep -qF 'zuka:crash' "$work/plain.bytes" && fail "crash: the report went to the plain listener"
port=$(serve restart server)
send restart "$port" "" start
for _ in $(seq 1 250); do
  grep -qF 'tag="zuka:crash"' "$work/restart.out" && break
  sleep 0.02
done
grep -qF 'tag="zuka:crash"' "$work/restart.out" || fail "restart: no crash report arrived over TLS"
[ -z "$(find "$work/dumps" -name '*.pending')" ] || fail "restart: the pending report stayed"
echo "a crash: its report pending, then sent over TLS by the next start"
exit "$failed"
