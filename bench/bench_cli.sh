#!/usr/bin/env bash
# `zelvora check` on a small file (the one-page test report), process start included, against
# pdftotext on the same file: three alternating rounds of ten runs each after one warm-up round,
# median of the per-round ratios (budget <= 3x pdftotext). Also the time of `zelvora --version`
# alone, the part that is only loading the program.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${ZELVORA_BUILD_DIR:-build}"
ZELVORA="$BUILD_DIR/zelvora"
PDF="${1:-tests/fixtures/tagged_report.pdf}"
HOME_DIR=$(mktemp -d)
trap 'rm -rf "$HOME_DIR"' EXIT
RUNS=10

round() { # command...; prints wall seconds for RUNS runs
  local start end
  start=$(date +%s.%N)
  for _ in $(seq "$RUNS"); do
    HOME="$HOME_DIR" "$@" > /dev/null 2>&1 || true
  done
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.3f\n", b - a}'
}
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

rows=""
for i in 0 1 2 3; do
  b=$(round pdftotext "$PDF" /dev/null)
  o=$(round "$ZELVORA" check "$PDF")
  v=$(round "$ZELVORA" --version)
  if [ "$i" -gt 0 ]; then rows="$rows$b $o $v"$'\n'; fi
done
base=$(echo -n "$rows" | awk '{print $1}' | median)
ours=$(echo -n "$rows" | awk '{print $2}' | median)
load=$(echo -n "$rows" | awk '{print $3}' | median)
ratio=$(echo -n "$rows" | awk '{print $2 / $1}' | median)
awk -v b="$base" -v o="$ours" -v l="$load" -v r="$ratio" -v n="$RUNS" 'BEGIN {
  printf "bench_cli: zelvora check %.0f ms, pdftotext %.0f ms, ratio %.1fx (budget 3x); program load alone (--version) %.0f ms\n",
    o / n * 1000, b / n * 1000, r, l / n * 1000 }'
awk -v r="$ratio" 'BEGIN { exit (r <= 3) ? 0 : 1 }'
