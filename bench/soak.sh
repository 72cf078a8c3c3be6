#!/usr/bin/env bash
# Soak of the real headless program against a scripted, faulty model (see soak.py):
#   bash bench/soak.sh [build-dir] [--turns N] [--warmup N] [--seed N]
set -euo pipefail
build="${1:-build}"
shift || true
exec python3 "$(dirname "$0")/soak.py" --binary "$build/ruvo" "$@"
