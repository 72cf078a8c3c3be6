#!/usr/bin/env bash
# Crash safety: the soak (see soak.py) with the program killed by SIGKILL at random moments and
# started again on the same data folder; every store must parse and keep what was settled:
#   bash bench/crash_soak.sh [build-dir] [--kills N] [--turns N] [--seed N]
set -euo pipefail
build="${1:-build}"
shift || true
exec python3 "$(dirname "$0")/soak.py" --binary "$build/ruvo" --kills 200 --turns 500 "$@"
