#!/usr/bin/env bash
# Tag tree plus every marked-content text of a generated long document, whole process,
# against pdftotext on the same file: five alternating pairs after one warm-up pair, median of
# the per-pair ratios (robust against a machine whose speed drifts).
# Budget: <= 3x pdftotext, < 300 MiB.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${ZELVORA_BUILD_DIR:-build}"
WORK="$BUILD_DIR/bench/long_document"
PDF=$(bench/long_document/make_long_pdf.sh "$WORK")
pages=$(pdfinfo "$PDF" | awk '/^Pages:/ {print $2}')
printf '{"unit":"tag_tree","function":"extract_structure_tree_from_pdf","args":["%s"],"kwargs":{"max_nodes":1000000,"text_budget_s":null}}' \
  "$(realpath "$PDF")" > "$WORK/request.json"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
one() { /usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -1; }
# Baseline and candidate alternate, so that both see the same machine load; the first pair is
# the warm-up. The verdict is the median of the per-pair ratios.
pairs=""
for i in 0 1 2 3 4 5; do
  b=$(one pdftotext "$PDF" /dev/null)
  o=$(one sh -c "\"$BUILD_DIR/zelvora-worker\" --worker < \"$WORK/request.json\" 3>/dev/null")
  [ "$i" -gt 0 ] && pairs="$pairs$b $o"$'\n'
done
base_s=$(echo -n "$pairs" | awk '{print $1}' | median)
ours_s=$(echo -n "$pairs" | awk '{print $3}' | median)
ours_kib=$(echo -n "$pairs" | awk '{print $4}' | sort -n | tail -1)
ratio=$(echo -n "$pairs" | awk '{printf "%.3f\n", $3 / $1}' | median)
nodes=$("$BUILD_DIR/zelvora-worker" --worker < "$WORK/request.json" 3>&1 1>/dev/null | python3 -c 'import json,sys; v=json.load(sys.stdin)["value"]; print(v["node_count"], v.get("text_truncated"))')
echo "long document: $pages pages, nodes and truncation: $nodes"
echo "pdftotext: ${base_s} s; tag tree + all MCID texts: ${ours_s} s (median ratio ${ratio}x, budget <= 3x); peak $((ours_kib / 1024)) MiB (budget < 300 MiB)"
awk -v r="$ratio" -v m="$ours_kib" 'BEGIN {exit !(r <= 3 && m < 300 * 1024)}' && echo PASS || { echo FAIL; exit 1; }
