#!/usr/bin/env bash
# Runs the benchmarks of a build: the Google Benchmark executables, then the side-by-side
# HTML-to-text comparison with html2text and lynx, then zip_path and find_files against zip,
# Python's zipfile and find.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
"$build/bench/memory_search_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
"$build/bench/turn_step_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
"$build/bench/motion_tick_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
bash "$here/html_text_compare.sh" "$build"
bash "$here/zip_find_compare.sh" "$build"
# see_screen against Pillow on Xvfb, then the program's idle CPU and memory beside a bare GTK
# window drawing the cat at the same rates, with the chat never opened, open, closed and released
# (exit 1 on a missed target).
bash "$here/screen_encode_compare.sh" "$build"
bash "$here/idle_weight.sh" "$build"
# A slide deck from the standard-library writer opened by LibreOffice (skips without soffice).
bash "$here/pptx_reader_check.sh"
# The bridge and read_file against a hostile local program (memory, command latency, devices).
bash "$here/bridge_abuse.sh" "$build"
bash "$here/read_file_abuse.sh" "$build"
