#!/usr/bin/env bash
# Side by side: the zip_path tool against Info-ZIP `zip -r -6` and Python's zipfile (Deflate at
# its default level, os.walk) on the same generated tree of 5,000 files / 200 MB of mixed
# content, and the find_files tool against GNU `find -iname` on the same 50,000-entry tree.
# Every contender runs as a command, in turns, after one untimed warm-up round.
# Usage: bench/zip_find_compare.sh [build-dir] [zip-runs] [find-runs]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-"$here/../build"}
zip_runs=${2:-5}
find_runs=${3:-15}
run="$build/bench/zip_find_run"
py=/usr/bin/python3
[[ -x $py ]] || py=python3

if [[ ! -x "$run" ]]; then
  echo "missing $run: build the zip_find_run target first" >&2
  exit 1
fi
for tool in zip unzip find "$py"; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tree="$work/tree"
many="$work/many"
"$py" "$here/gen_file_tree.py" zip "$tree" 200
"$py" "$here/gen_file_tree.py" find "$many"
cat >"$work/pyzip.py" <<'PY'
import os, sys, zipfile
src, dest = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(dest, "w", zipfile.ZIP_DEFLATED) as z:
    for top, dirs, files in os.walk(src):
        for name in dirs + files:
            path = os.path.join(top, name)
            z.write(path, os.path.relpath(path, src))
PY
echo "zip tree: $(find "$tree" -type f | wc -l) files, $(find "$tree" -mindepth 1 -type d | wc -l) folders, $(du -sb "$tree" | cut -f1) bytes"
echo "find tree: $(find "$many" -mindepth 1 | wc -l) entries"
# Both trees come into the page cache before anything is timed.
find "$tree" "$many" -type f -exec cat {} + >/dev/null

# One timed run of a command appended to $work/<name>.times as "wall user sys" seconds; its
# standard output goes to $work/<name>.out.
timed() {
  local name=$1
  shift
  { TIMEFORMAT='%R %U %S'; time "$@" >"$work/$name.out" 2>"$work/$name.err"; } 2>>"$work/$name.times" ||
    { echo "$name failed:" >&2; cat "$work/$name.err" >&2; exit 1; }
}

# Best and median of the recorded runs, in milliseconds, as wall time and as CPU time (user +
# system); the last column is the archive's size when one is given.
report() {
  local name=$1 archive=${2:-}
  local size=-
  [[ -n $archive ]] && size=$(stat -c %s "$archive")
  awk -v n="$name" -v size="$size" '
    { wall[NR] = $1 * 1000; cpu[NR] = ($2 + $3) * 1000 }
    function sort(a, k, i, j, t) { for (i = 2; i <= k; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t } }
    END {
      sort(wall, NR); sort(cpu, NR); mid = int((NR + 1) / 2)
      printf "%-14s %4d %9.1f %9.1f %9.1f %9.1f %12s\n", n, NR, wall[1], wall[mid], cpu[1], cpu[mid], size
    }' "$work/$name.times"
}

header() {
  printf "%-14s %4s %9s %9s %9s %9s %12s\n" "$1" runs "wall best" "median" "cpu best" "median" "$2"
}

zip_round() {
  rm -f "$work"/ruvo.zip "$work"/infozip.zip "$work"/pyzip.zip
  timed ruvo-zip "$run" zip "$tree" "$work/ruvo.zip"
  # Info-ZIP names entries as given, so it runs inside the tree to name them relative to it.
  # shellcheck disable=SC2016  # the inner shell expands $1 and $2
  timed zip-r-6 sh -c 'cd "$1" && exec zip -r -6 -q "$2" .' sh "$tree" "$work/infozip.zip"
  timed py-zipfile "$py" "$work/pyzip.py" "$tree" "$work/pyzip.zip"
}
zip_round
rm -f "$work"/{ruvo-zip,zip-r-6,py-zipfile}.times
for ((i = 0; i < zip_runs; i++)); do zip_round; done

# The archives hold the same entries, and ours passes unzip's own test of every CRC.
unzip -tq "$work/ruvo.zip"
for z in infozip pyzip; do
  if ! cmp -s <(unzip -Z1 "$work/ruvo.zip" | sort) <(unzip -Z1 "$work/$z.zip" | sort); then
    echo "ruvo.zip and $z.zip hold different entries" >&2
    exit 1
  fi
done
echo "ruvo says: $(cat "$work/ruvo-zip.out")"

find_round() {
  timed ruvo-find "$run" find "$many" needle
  timed find-iname find "$many" -iname '*needle*'
}
find_round
rm -f "$work"/{ruvo-find,find-iname}.times
for ((i = 0; i < find_runs; i++)); do find_round; done
if ! cmp -s <(sort "$work/ruvo-find.out") <(sort "$work/find-iname.out"); then
  echo "find_files and find -iname found different paths" >&2
  exit 1
fi
echo "both finds: $(wc -l <"$work/find-iname.out") paths"

echo
echo "times in ms; $(nproc) CPUs"
header zip "archive bytes"
report ruvo-zip "$work/ruvo.zip"
report zip-r-6 "$work/infozip.zip"
report py-zipfile "$work/pyzip.zip"
header find ""
report ruvo-find
report find-iname
