#!/usr/bin/env bash
# The bridge under abuse by a local program: memory after an unauthenticated request announcing
# 1 GB, and command latency with 40 open event streams and 60 stalled requests, and with 300
# token-less slow clients.
#   bench/bridge_abuse.sh [BUILD_DIR] [OTHER_RUVO_BINARY ...]
# Other binaries (an earlier build, say) are measured first, then this build's.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
shift || true
python3 "$here/bridge_abuse.py" "$@" "$build/ruvo"
