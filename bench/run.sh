#!/usr/bin/env bash
# Runs the benchmarks of a build: the Google Benchmark executables, then the side-by-side
# HTML-to-text comparison with html2text and lynx.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
"$build/bench/memory_search_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
"$build/bench/turn_step_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
bash "$here/html_text_compare.sh" "$build"
