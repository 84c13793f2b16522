#!/usr/bin/env bash
# The built-in validator over the PDF/UA-1 corpus, one process per file, against pdftotext on
# the same files: three alternating rounds after one warm-up round, median of the per-round
# ratios (budget <= 2x pdftotext). Then the long generated document, when bench_tag_tree.sh
# has made it (budget <= 4x pdftotext, < 400 MiB).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${ZELVORA_BUILD_DIR:-build}"
CORPUS="${ZELVORA_CORPUS:-../shared/corpus/verapdf-ua1}"
if [ ! -d "$CORPUS" ]; then
  echo "corpus not found at $CORPUS; skipped"
  exit 0
fi
LIST=$(mktemp)
trap 'rm -f "$LIST"' EXIT
find "$CORPUS" -name '*.pdf' | sort > "$LIST"
files=$(wc -l < "$LIST")
ZELVORA="$BUILD_DIR/zelvora"

round() { # command prefix; prints wall seconds for all files
  local start end
  start=$(date +%s.%N)
  while IFS= read -r f; do
    "$@" "$f" > /dev/null 2>&1 || true
  done < "$LIST"
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f\n", b - a}'
}
text() { pdftotext "$1" /dev/null; }
validate() { "$ZELVORA" validate --format xml -f ua1 --maxfailuresdisplayed 100 "$1"; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

rows=""
for i in 0 1 2 3; do
  b=$(round text)
  o=$(round validate)
  if [ "$i" -gt 0 ]; then rows="$rows$b $o"$'\n'; fi
done
base=$(echo -n "$rows" | awk '{print $1}' | median)
ours=$(echo -n "$rows" | awk '{print $2}' | median)
ratio=$(echo -n "$rows" | awk '{printf "%.3f\n", $2 / $1}' | median)
peak=0
while IFS= read -r f; do
  kib=$( (/usr/bin/time -f "%M" "$ZELVORA" validate --format xml -f ua1 "$f" 2>&1 >/dev/null || true) | tail -1)
  if [ "$kib" -gt "$peak" ]; then peak=$kib; fi
done < "$LIST"
echo "corpus: $files files, one process each"
echo "pdftotext: ${base} s ($(awk -v s="$base" -v n="$files" 'BEGIN {printf "%.1f", 1000 * s / n}') ms per file); validator: ${ours} s ($(awk -v s="$ours" -v n="$files" 'BEGIN {printf "%.1f", 1000 * s / n}') ms per file); median ratio ${ratio}x (budget <= 2x); peak $((peak / 1024)) MiB"
status=0
awk -v r="$ratio" 'BEGIN {exit !(r <= 2)}' && echo PASS || { echo FAIL; status=1; }

LONG="$BUILD_DIR/bench/long_document/long.pdf"
if [ -f "$LONG" ]; then
  # Five alternating pairs after one warm-up pair; budget <= 4x pdftotext, < 400 MiB.
  one() { ( /usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null || true ) | tail -1; }
  pairs=""
  for i in 0 1 2 3 4 5; do
    b=$(one pdftotext "$LONG" /dev/null)
    o=$(one "$ZELVORA" validate --format xml -f ua1 "$LONG")
    if [ "$i" -gt 0 ]; then pairs="$pairs$b $o"$'\n'; fi
  done
  base_s=$(echo -n "$pairs" | awk '{print $1}' | median)
  ours_s=$(echo -n "$pairs" | awk '{print $3}' | median)
  ours_kib=$(echo -n "$pairs" | awk '{print $4}' | sort -n | tail -1)
  ratio=$(echo -n "$pairs" | awk '{printf "%.3f\n", $3 / $1}' | median)
  echo "long document: pdftotext ${base_s} s; validator ${ours_s} s (median ratio ${ratio}x, budget <= 4x); peak $((ours_kib / 1024)) MiB (budget < 400 MiB)"
  awk -v r="$ratio" -v m="$ours_kib" 'BEGIN {exit !(r <= 4 && m < 400 * 1024)}' && echo PASS || { echo FAIL; status=1; }
  # PDF/UA-2 (with the containment rules) against PDF/UA-1 on the same file: five alternating
  # pairs after one warm-up pair; budget <= 1.5x, < 400 MiB.
  pairs=""
  for i in 0 1 2 3 4 5; do
    a=$(one "$ZELVORA" validate --format xml -f ua1 "$LONG")
    b=$(one "$ZELVORA" validate --format xml -f ua2 "$LONG")
    if [ "$i" -gt 0 ]; then pairs="$pairs$a $b"$'\n'; fi
  done
  ua1_s=$(echo -n "$pairs" | awk '{print $1}' | median)
  ua2_s=$(echo -n "$pairs" | awk '{print $3}' | median)
  ua2_kib=$(echo -n "$pairs" | awk '{print $4}' | sort -n | tail -1)
  ratio=$(echo -n "$pairs" | awk '{printf "%.3f\n", $3 / $1}' | median)
  echo "long document, PDF/UA-2: -f ua1 ${ua1_s} s; -f ua2 ${ua2_s} s (median ratio ${ratio}x, budget <= 1.5x); peak $((ua2_kib / 1024)) MiB (budget < 400 MiB)"
  awk -v r="$ratio" -v m="$ua2_kib" 'BEGIN {exit !(r <= 1.5 && m < 400 * 1024)}' && echo PASS || { echo FAIL; status=1; }
else
  echo "long document not generated yet (bench/bench_tag_tree.sh makes it); skipped"
fi
exit $status
