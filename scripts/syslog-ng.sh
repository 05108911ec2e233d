#!/usr/bin/env bash
# Runs the distribution's syslog-ng beside rsyslog without installing it
# (the two conflict as packages): unpacks syslog-ng-core once, with the
# libraries it needs that this machine lacks, into PELLUCART_SYSLOG_NG_DIR
# (/opt/pellucart-syslog-ng unless set), then runs it with its library and
# module paths set and the arguments given, for example:
#
#   scripts/syslog-ng.sh -F -e -f /etc/pellucart-collector/syslog-ng-tcp.conf \
#       -p /run/pellucart-collector.pid -R /run/pellucart-collector.persist \
#       -c /run/pellucart-collector.ctl
#
# (-F: in the foreground; -e: its own messages on standard error.) Needs
# apt-get's sources for the first run; rm -rf the folder removes it again.
set -euo pipefail
folder=${PELLUCART_SYSLOG_NG_DIR:-/opt/pellucart-syslog-ng}
bash "$(dirname "${BASH_SOURCE[0]}")/unpack-syslog-ng.sh" "$folder" >&2
# shellcheck disable=SC1091
. "$folder/env"
export LD_LIBRARY_PATH=$SYSLOG_NG_LIBRARY_PATH${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
exec "$SYSLOG_NG" --module-path="$SYSLOG_NG_MODULE_PATH" "$@"
