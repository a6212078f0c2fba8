#!/usr/bin/env bash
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

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
name=syslog-ng
# shellcheck source-path=SCRIPTDIR source=peer-common.sh
. "$here/peer-common.sh"
peer_args "$@"
conf_in=${PEER_CONF_IN:-$here/syslog-ng.conf.in}
if [ -z "${SYSLOGNG_ROOT:-}" ]; then
  if [ -x /usr/sbin/syslog-ng ]; then SYSLOGNG_ROOT=/; else SYSLOGNG_ROOT=${SYSLOGNG_UNPACK_DIR:-/var/tmp/syslog-ng-peer}; fi
fi
root=${SYSLOGNG_ROOT%/}
sng=$root/usr/sbin/syslog-ng
[ -x "$sng" ] || { echo "$0: $sng not found (scripts/setup unpacks it)" >&2; exit 1; }
modpath=$(echo "$root"/usr/lib/syslog-ng/3.*)
# an unpacked (not installed) package finds its own libsyslog-ng-3.38.so here
export LD_LIBRARY_PATH=$root/usr/lib/syslog-ng${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}

conf=$state/syslog-ng.conf
peer_config "$conf_in" "$conf"

t0=$(date +%s%N)
# -F: foreground, no supervisor process (we background it, so $! is the daemon)
# -p/-R/-c: private pid, persist and control-socket files (defaults are in /run
# and /var/lib, shared with a system instance); --no-caps: no capability juggling
"$sng" -F --no-caps --module-path="$modpath" -f "$conf" -p "$state/syslog-ng.pid" \
  -R "$state/syslog-ng.persist" -c "$state/syslog-ng.ctl" \
  </dev/null >"$state/syslog-ng.stderr" 2>&1 &
pid=$!

peer_wait "$pid" "$state/syslog-ng.stderr" "$t0"
