#!/bin/bash
# Start a private syslog-ng (Debian syslog-ng-core 3.38) as a syslog test peer.
#   usage: start-syslogng.sh UDP_PORT TCP_PORT OUTPUT_FILE STATE_DIR
# Listens on 127.0.0.1 only: UDP (RFC 5426) and TCP (RFC 6587 octet counting
# only).  Every received message becomes one JSON line in OUTPUT_FILE.  Prints
# the daemon's PID on stdout once both sockets are bound; stop it with
# `kill PID`.  Config, pid, persist and control files and syslog-ng's own
# messages (syslog-ng-internal.log, syslog-ng.stderr) live in STATE_DIR.
# Env: PEER_CONF_IN (config template, default: syslog-ng.conf.in beside this
# script), PEER_START_TIMEOUT (seconds, default 10), SYSLOGNG_ROOT (a root
# that syslog-ng-core was unpacked into with dpkg -x; default: the installed
# /usr/sbin/syslog-ng, else $SYSLOGNG_UNPACK_DIR, default /var/tmp/syslog-ng-peer).
set -euo pipefail

if [ $# -ne 4 ]; then
  echo "usage: $0 UDP_PORT TCP_PORT OUTPUT_FILE STATE_DIR" >&2
  exit 2
fi
udp=$1 tcp=$2
for p in "$udp" "$tcp"; do
  [[ $p =~ ^[0-9]+$ ]] && [ "$p" -ge 1 ] && [ "$p" -le 65535 ] ||
    { echo "$0: bad port '$p'" >&2; exit 2; }
done
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
conf_in=${PEER_CONF_IN:-$here/syslog-ng.conf.in}
timeout=${PEER_START_TIMEOUT:-10}
if [ -z "${SYSLOGNG_ROOT:-}" ]; then
  if [ -x /usr/sbin/syslog-ng ]; then SYSLOGNG_ROOT=/; else SYSLOGNG_ROOT=${SYSLOGNG_UNPACK_DIR:-/var/tmp/syslog-ng-peer}; fi
fi
root=${SYSLOGNG_ROOT%/}
sng=$root/usr/sbin/syslog-ng
[ -x "$sng" ] || { echo "$0: $sng not found (scripts/setup unpacks it)" >&2; exit 1; }
modpath=$(echo "$root"/usr/lib/syslog-ng/3.*)
# an unpacked (not installed) package finds its own libsyslog-ng-3.38.so here
export LD_LIBRARY_PATH=$root/usr/lib/syslog-ng${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}

mkdir -p "$4" "$(dirname "$3")"
state=$(cd "$4" && pwd)
out=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
touch "$out"

# socket inode of a 127.0.0.1:PORT socket in /proc/net/{udp,tcp}; for tcp only LISTEN (0A)
sock_inode() { # proto port
  local hex; hex=$(printf '0100007F:%04X' "$2")
  awk -v a="$hex" -v p="$1" '$2==a && (p=="udp" || $4=="0A") {print $10; exit}' "/proc/net/$1"
}
owned_by() { # pid inode
  [ -n "$2" ] && ls -l "/proc/$1/fd" 2>/dev/null | grep -q "socket:\[$2\]"
}
port_busy() { # proto port: any IPv4/IPv6 socket on that port (tcp: listening)
  local hex; hex=$(printf ':%04X' "$2")
  awk -v h="$hex" -v p="$1" 'substr($2, length($2)-4)==h && (p=="udp" || $4=="0A") {f=1} END {exit !f}' \
    "/proc/net/$1" "/proc/net/${1}6" 2>/dev/null
}
if port_busy udp "$udp" || port_busy tcp "$tcp"; then
  echo "$0: port $udp/udp or $tcp/tcp is already in use" >&2; exit 1
fi

conf=$state/syslog-ng.conf
sed -e "s|@UDP_PORT@|$udp|g" -e "s|@TCP_PORT@|$tcp|g" \
    -e "s|@OUT_FILE@|$out|g" -e "s|@STATE_DIR@|$state|g" "$conf_in" > "$conf"

t0=$(date +%s%N)
# -F: foreground, no supervisor process (we background it, so $! is the daemon)
# -p/-R/-c: private pid, persist and control-socket files (defaults are in /run
# and /var/lib, shared with a system instance); --no-caps: no capability juggling
"$sng" -F --no-caps --module-path="$modpath" -f "$conf" -p "$state/syslog-ng.pid" \
  -R "$state/syslog-ng.persist" -c "$state/syslog-ng.ctl" \
  </dev/null >"$state/syslog-ng.stderr" 2>&1 &
pid=$!

deadline=$(( $(date +%s) + timeout ))
while :; do
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "$0: syslog-ng exited during start-up:" >&2; cat "$state/syslog-ng.stderr" >&2; exit 1
  fi
  if owned_by "$pid" "$(sock_inode udp "$udp")" && owned_by "$pid" "$(sock_inode tcp "$tcp")"; then
    break
  fi
  if [ "$(date +%s)" -ge "$deadline" ]; then
    echo "$0: syslog-ng not listening after ${timeout}s:" >&2; cat "$state/syslog-ng.stderr" >&2
    kill "$pid" 2>/dev/null || true; exit 1
  fi
  sleep 0.005
done
echo "syslog-ng pid $pid ready in $(( ($(date +%s%N) - t0) / 1000000 )) ms (udp $udp, tcp $tcp, out $out)" >&2
echo "$pid"
