#!/usr/bin/env bash
# Latency of the page bridge: commands and the event stream against the real program.
#   bench/bridge_latency.sh [BUILD_DIR] [LABEL=OTHER_RUVO_BINARY ...]
# With other binaries (an earlier build, say), they are measured in turns with this one.
set -euo pipefail
build=${1:-build}
shift || true
here=$(cd "$(dirname "$0")" && pwd)
python3 "$here/bridge_latency.py" "$@" "this=$build/ruvo"
