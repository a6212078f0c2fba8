#!/usr/bin/env bash
# Shared by start-rsyslog.sh and start-syslogng.sh (sourced, not run): the
# argument checks, the config from its template, and the wait until the daemon
# has bound both sockets.  Callers set `name` (for messages) and `here`.
# shellcheck disable=SC2154  # name: set by the caller
set -euo pipefail
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  echo "usage: . peer-common.sh   (sourced by start-rsyslog.sh and start-syslogng.sh)" >&2
  exit 2
fi

# socket inode of a 127.0.0.1:PORT socket in /proc/net/{udp,tcp}; for tcp only LISTEN (0A)
sock_inode() { # proto port
  local hex; hex=$(printf '0100007F:%04X' "$2")
  awk -v a="$hex" -v p="$1" '$2==a && (p=="udp" || $4=="0A") {print $10; exit}' "/proc/net/$1"
}
owned_by() { # pid inode
  [ -n "$2" ] && [[ $(ls -l "/proc/$1/fd" 2>/dev/null) == *"socket:[$2]"* ]]
}
port_busy() { # proto port: any IPv4/IPv6 socket on that port (tcp: listening)
  local hex; hex=$(printf ':%04X' "$2")
  awk -v h="$hex" -v p="$1" 'substr($2, length($2)-4)==h && (p=="udp" || $4=="0A") {f=1} END {exit !f}' \
    "/proc/net/$1" "/proc/net/${1}6" 2>/dev/null
}

# peer_args UDP_PORT TCP_PORT OUTPUT_FILE STATE_DIR: checks them and sets udp,
# tcp, out and state (absolute paths: the daemons change directory) and timeout.
peer_args() {
  if [ $# -ne 4 ]; then
    echo "usage: $0 UDP_PORT TCP_PORT OUTPUT_FILE STATE_DIR" >&2
    exit 2
  fi
  udp=$1 tcp=$2
  local p
  for p in "$udp" "$tcp"; do
    if ! [[ $p =~ ^[0-9]+$ ]] || [ "$p" -lt 1 ] || [ "$p" -gt 65535 ]; then
      echo "$0: bad port '$p'" >&2
      exit 2
    fi
  done
  timeout=${PEER_START_TIMEOUT:-10}
  mkdir -p "$4" "$(dirname "$3")"
  state=$(cd "$4" && pwd)
  out=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
  touch "$out"
  if port_busy udp "$udp" || port_busy tcp "$tcp"; then
    echo "$0: port $udp/udp or $tcp/tcp is already in use" >&2; exit 1
  fi
}

# peer_config TEMPLATE CONF: fills the template's placeholders.
peer_config() {
  sed -e "s|@UDP_PORT@|$udp|g" -e "s|@TCP_PORT@|$tcp|g" \
      -e "s|@OUT_FILE@|$out|g" -e "s|@STATE_DIR@|$state|g" "$1" > "$2"
}

# peer_wait PID STDERR_FILE START_NS: waits until PID has bound both sockets,
# then prints the PID; on exit or time-out shows the daemon's stderr and fails.
peer_wait() {
  local pid=$1 stderr=$2 t0=$3
  local deadline=$(( $(date +%s) + timeout ))
  while :; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "$0: $name exited during start-up:" >&2; cat "$stderr" >&2; exit 1
    fi
    # PEER_TCP_ONLY=1: a configuration without UDP (TLS), whose UDP port is not waited for.
    if { [ "${PEER_TCP_ONLY:-0}" = 1 ] || owned_by "$pid" "$(sock_inode udp "$udp")"; } &&
      owned_by "$pid" "$(sock_inode tcp "$tcp")"; then
      break
    fi
    if [ "$(date +%s)" -ge "$deadline" ]; then
      echo "$0: $name not listening after ${timeout}s:" >&2; cat "$stderr" >&2
      kill "$pid" 2>/dev/null || true; exit 1
    fi
    sleep 0.005
  done
  echo "$name pid $pid ready in $(( ($(date +%s%N) - t0) / 1000000 )) ms (udp $udp, tcp $tcp, out $out)" >&2
  echo "$pid"
}
