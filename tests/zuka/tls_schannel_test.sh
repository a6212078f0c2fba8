#!/usr/bin/env bash
# tls_schannel_test.sh MAKE_PKI RUN PROGRAM [ARGS...]
# Makes a throw-away PKI, starts one openssl s_server on loopback per
# certificate the Schannel session is tried against, and runs the test
# PROGRAM through RUN (the wine runner with its prefix, for the Windows build)
# with their ports and the PKI's folder in its environment.  What each server
# receives is in NAME.out in that folder.  The program stops (SIGSTOP) or kills
# the server NAME by making the file NAME.stop or NAME.kill there; NAME.stopped
# or NAME.killed tells it that it is done.  Exits 77 (skipped) without openssl.
set -euo pipefail
if [ $# -lt 3 ]; then
  echo "usage: $0 MAKE_PKI RUN PROGRAM [ARGS...]" >&2
  exit 2
fi
make_pki=$1
shift
command -v openssl >/dev/null || { echo "openssl is not installed: skipped"; exit 77; }
command -v ss >/dev/null || { echo "ss is not installed: skipped"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zuka-tls-schannel.XXXXXX")
pids=()
declare -A server_pids
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  exec 3>&- || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

bash "$make_pki" "$work" >/dev/null
# The servers read their standard input for the whole run: a pipe that stays open.
mkfifo "$work/input"
exec 3<>"$work/input"

# serve NAME CERT [ARGS...]: a server of CERT on a free port of 127.0.0.1, its port
# in TLS_TEST_PORT_NAME.
serve() {
  local name=$1 cert=$2
  shift 2
  openssl s_server -accept 127.0.0.1:0 -cert "$work/$cert.pem" -key "$work/$cert.key" "$@" \
    <&3 >"$work/${name,,}.out" 2>"$work/${name,,}.err" &
  local pid=$!
  pids+=("$pid")
  server_pids[$name]=$pid
  local port=
  for _ in $(seq 100); do
    # awk reads all that ss writes: ended at its first match, it could end ss by SIGPIPE
    # when many sockets listen, and pipefail would end this script without a word.
    port=$(ss -ltnpH 2>/dev/null | awk -v p="pid=$pid," \
      '!found && index($0, p) { sub(/.*:/, "", $4); print $4; found = 1 }' || true)
    [ -n "$port" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ -z "$port" ]; then
    cat "$work/${name,,}.err" >&2
    echo "$0: the $name server did not start" >&2
    exit 1
  fi
  export "TLS_TEST_PORT_$name=$port"
}

serve GOOD server -quiet
serve EXPIRED expired -quiet
serve WRONGCA wrongca -quiet
serve OTHER other -quiet
serve CLIENT server -quiet -Verify 1 -CAfile "$work/ca.pem"
serve REVERSE server -rev
serve STALL server -quiet
serve RESET server -quiet

# Answers the program's requests to stop or kill a server.
watch() {
  local request name action
  while :; do
    for request in "$work"/*.stop "$work"/*.kill; do
      [ -e "$request" ] || continue
      name=${request##*/}
      name=${name%.*}
      action=${request##*.}
      rm -f "$request"
      case $action in
        stop) kill -STOP "${server_pids[$name]}" && touch "$work/$name.stopped" ;;
        kill) kill -KILL "${server_pids[$name]}" && touch "$work/$name.killed" ;;
      esac
    done
    sleep 0.05
  done
}
watch &
pids+=($!)

# The Windows program sees the host's root as drive Z:.
case "$*" in
  *.exe*) export TLS_TEST_DIR="Z:$work" ;;
  *) export TLS_TEST_DIR="$work" ;;
esac
"$@"
