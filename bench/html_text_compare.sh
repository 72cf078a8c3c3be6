#!/usr/bin/env bash
# Side by side: our HTML-to-text conversion against Debian's html2text and lynx -dump on the
# same generated 1 MB page, all at 100 columns, each run as a command on the same file.
# Usage: bench/html_text_compare.sh [build-dir] [runs]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-"$here/../build"}
runs=${2:-7}
dump="$build/bench/html_text_dump"

if [[ ! -x "$dump" ]]; then
  echo "missing $dump: build the html_text_dump target first" >&2
  exit 1
fi
for tool in html2text lynx python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
page="$work/page.html"
python3 "$here/gen_html_page.py" 1000000 7 >"$page"
echo "page: $(wc -c <"$page") bytes"

# Best and median of `runs` runs, in milliseconds, as wall time and as CPU time (user + system,
# which is what to compare on a busy machine); output goes to $work/<name>.txt.
measure() {
  local name=$1
  shift
  : >"$work/$name.times"
  for ((i = 0; i < runs; i++)); do
    { TIMEFORMAT='%R %U %S'; time "$@" >"$work/$name.txt" 2>/dev/null; } 2>>"$work/$name.times"
  done
  awk -v n="$name" -v o="$(wc -c <"$work/$name.txt")" -v runs="$runs" '
    { wall[NR] = $1 * 1000; cpu[NR] = ($2 + $3) * 1000 }
    function sort(a, k, i, j, t) { for (i = 2; i <= k; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t } }
    END {
      sort(wall, NR); sort(cpu, NR); mid = int((NR + 1) / 2)
      printf "%-10s wall best %7.1f ms median %7.1f ms | cpu best %7.1f ms median %7.1f ms | output %7d bytes\n", n, wall[1], wall[mid], cpu[1], cpu[mid], o
    }' "$work/$name.times"
}

measure ruvo "$dump" "$page"
measure html2text html2text -width 100 -utf8 "$page"
measure lynx lynx -dump -width=100 -assume_charset=utf-8 -display_charset=utf-8 -force_html "$page"
"$dump" "$page" --repeat "$runs" 2>&1 >/dev/null | sed 's/^/ruvo /'
