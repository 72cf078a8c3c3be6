#!/usr/bin/env bash
# Checks that the tree's C++ files are formatted as .clang-format says, with Debian's
# clang-format (14): lists each file that differs and fails if any does. Changes nothing.
#
#   scripts/check-format.sh            every C++ file git knows under src, tests, bench, cmake
#   scripts/check-format.sh FILE...    only these
#
# To format a file: clang-format -i FILE.
set -euo pipefail
cd "$(dirname "$0")/.."

CLANG_FORMAT=${CLANG_FORMAT:-}
if [[ -z "$CLANG_FORMAT" ]]; then
  for c in clang-format-14 clang-format; do
    if command -v "$c" >/dev/null; then
      CLANG_FORMAT=$c
      break
    fi
  done
fi
if [[ -z "$CLANG_FORMAT" ]]; then
  echo "check-format: clang-format not found (Debian package clang-format)" >&2
  exit 2
fi

if [[ $# -gt 0 ]]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files -- 'src/**.cpp' 'src/**.hpp' 'src/**.h' 'tests/**.cpp' \
    'tests/**.hpp' 'tests/**.h' 'bench/**.cpp' 'bench/**.hpp' 'cmake/**.cpp')
fi
if [[ ${#files[@]} -eq 0 ]]; then
  echo "check-format: no C++ files found" >&2
  exit 2
fi

# One clang-format per file, several at a time; each prints its file's name when it differs.
mapfile -t bad < <(printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P "$(nproc)" sh -c '"$0" --dry-run -Werror --style=file "$1" >/dev/null 2>&1 || echo "$1"' \
    "$CLANG_FORMAT" | sort)

if [[ ${#bad[@]} -gt 0 ]]; then
  echo "check-format: ${#bad[@]} of ${#files[@]} files are not formatted ($CLANG_FORMAT):" >&2
  printf '  %s\n' "${bad[@]}" >&2
  echo "format them with: $CLANG_FORMAT -i FILE..." >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted"
