#!/usr/bin/env bash
# A slide deck from the document generator's standard-library writer (python-pptx hidden even
# where it is installed), opened by a real presentation program: LibreOffice Impress converts it
# to PDF and every title and bullet must be in the PDF's text. Prints how long the generator and
# the conversion took. Installs nothing: without soffice it says how to get it and stops.
# Usage: bench/pptx_reader_check.sh          (KEEP=1 keeps the work folder)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
script="$here/../resources/ruvo_docgen.py"
install_hint="apt-get install -y --no-install-recommends libreoffice-impress poppler-utils"

py=$(command -v python3 || true)
[[ -n "$py" ]] || { echo "pptx_reader_check: python3 not found" >&2; exit 1; }
if ! command -v soffice >/dev/null || ! command -v pdftotext >/dev/null; then
  echo "pptx_reader_check: SKIP, soffice or pdftotext is not installed; to run this check:"
  echo "  $install_hint"
  exit 0
fi

work=$(mktemp -d /tmp/ruvo-pptx-XXXXXX)
[[ -n "${KEEP:-}" ]] || trap 'rm -rf "$work"' EXIT
mkdir -p "$work/hide/pptx"
echo "raise ImportError('hidden: the standard-library writer is under test')" >"$work/hide/pptx/__init__.py"

# A title slide and two bullet slides with text that needs escaping and is not ASCII.
cat >"$work/job.json" <<EOF
{"format": "pptx", "path": "$work/deck.pptx", "spec": {
  "deck_title": "Plan <Q3> & \"more\"", "deck_subtitle": "Équipe Zürich",
  "slides": [
    {"title": "Goals & <targets>", "bullets": ["grow < 5 & 'safe'", "naïve \"quotes\" — Привет"],
     "notes": "say hi & bye"},
    {"title": "Δ Risks", "bullets": ["a > b", "42"]}]}}
EOF
expected=("Plan <Q3> & \"more\"" "Équipe Zürich" "Goals & <targets>" "grow < 5 & 'safe'"
  "naïve \"quotes\" — Привет" "Δ Risks" "a > b" "42")

now_ms() { date +%s%3N; }

t0=$(now_ms)
PYTHONPATH="$work/hide" "$py" "$script" "$work/job.json"
t1=$(now_ms)
echo "generator ($py, standard-library writer): $((t1 - t0)) ms, $(stat -c %s "$work/deck.pptx") bytes"

# A profile folder of its own: the first start of a fresh profile is part of what is timed.
t0=$(now_ms)
HOME="$work" soffice -env:UserInstallation="file://$work/profile" --headless \
  --convert-to pdf --outdir "$work" "$work/deck.pptx" >"$work/soffice.log" 2>&1 ||
  { cat "$work/soffice.log" >&2; exit 1; }
t1=$(now_ms)
echo "soffice --convert-to pdf, fresh profile: $((t1 - t0)) ms ($(soffice --version | head -1))"
t0=$(now_ms)
HOME="$work" soffice -env:UserInstallation="file://$work/profile" --headless \
  --convert-to pdf --outdir "$work" "$work/deck.pptx" >"$work/soffice.log" 2>&1
t1=$(now_ms)
echo "soffice --convert-to pdf, warm profile:  $((t1 - t0)) ms"

pages=$(pdfinfo "$work/deck.pdf" | awk '/^Pages:/ {print $2}')
pdftotext "$work/deck.pdf" "$work/deck.txt"
echo "pdf: $pages pages; text:"
sed 's/^/  | /' "$work/deck.txt"

# Compared without blanks: the PDF's text layer may drop a space between narrow glyphs.
text=$(tr -d ' ' <"$work/deck.txt")
missing=0
for want in "${expected[@]}"; do
  if [[ "$text" != *"${want// /}"* ]]; then
    echo "MISSING: $want"
    missing=$((missing + 1))
  fi
done
if [[ "$pages" != 3 ]]; then
  echo "FAIL: expected 3 pages, got $pages"
  exit 1
fi
if ((missing > 0)); then
  echo "FAIL: $missing of ${#expected[@]} texts missing from the PDF"
  exit 1
fi
echo "PASS: all ${#expected[@]} titles and bullets are in LibreOffice's PDF"
