#!/usr/bin/env bash
# read_file of /dev/zero and of a FIFO through the real program: time to the tool's answer and
# peak memory.
#   bench/read_file_abuse.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
python3 "$here/read_file_abuse.py" "$build/ruvo"
