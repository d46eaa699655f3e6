#!/usr/bin/env bash
# Runs a command in a private network namespace with only loopback up, so that no test traffic
# (a UPnP discovery included) can leave the machine. Where no namespace can be made, the command
# runs as it is: the tests bind to 127.0.0.1 either way.
set -uo pipefail
inside='ip link set lo up && exec "$@"'
if unshare --net true 2>/dev/null; then
  exec unshare --net sh -c "$inside" sh "$@"
elif unshare --net --map-root-user true 2>/dev/null; then
  exec unshare --net --map-root-user sh -c "$inside" sh "$@"
fi
echo "No private network namespace can be made here: running in the host's." >&2
exec "$@"
