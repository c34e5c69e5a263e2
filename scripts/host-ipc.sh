#!/usr/bin/env bash
# Prints the host's SysV segments and POSIX queues, one per line, so a test run can
# show it left nothing behind. The queue folder is mounted in a private mount namespace.
set -euo pipefail
ipcs -m | awk 'NR > 3 && NF { print "shm", $1, $2, $5 }'
unshare -m bash -c '
  dir=$(mktemp -d)
  mount -t mqueue none "$dir" && ls -1 "$dir" | sed "s/^/mq /"
  umount "$dir" 2>/dev/null || true
  rmdir "$dir"
' || echo "mq (cannot list)"
