#!/usr/bin/env bash
# The background work after an analysis, on the generated long document, against pdftotext on the
# same file: (1) every extra check, each in its own worker process as the service runs them,
# summed; (2) the full tag-tree text fill. Five alternating pairs after one warm-up pair, median
# of the per-pair ratios. Budgets: extra checks <= 2x pdftotext, text fill <= 3x pdftotext, every
# worker < 400 MiB.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${ZELVORA_BUILD_DIR:-build}"
WORK="$BUILD_DIR/bench/long_document"
PDF=$(bench/long_document/make_long_pdf.sh "$WORK")
pages=$(pdfinfo "$PDF" | awk '/^Pages:/ {print $2}')
ABS=$(realpath "$PDF")
# As the service runs them: the jobs of the tokenising pass in one worker, the others beside them
# in another.
CONTENT='"duplicate_mcid","content_stream_syntax","form_color_without_cs","mcid_reference_without_content"'
STRUCTURE='"intra_doc","toci_link_target","toci_destination_accuracy","tagged_content_out_of_bounds","toci_without_link","figure_placement","container_in_link","link_placement","l_in_p","span_in_caption","figure_with_substructure","annotation_contents","note_reference"'
for batch in content structure; do
  list=$CONTENT; [ "$batch" = structure ] && list=$STRUCTURE
  printf '{"unit":"extra_checks","function":"run_extra_checks","args":["%s"],"kwargs":{"checks":[%s],"with_text_context":true}}' \
    "$ABS" "$list" > "$WORK/extras_$batch.json"
done
printf '{"unit":"structure_text_fill","function":"extract_structure_section","args":["%s"],"kwargs":{"max_depth":20,"max_nodes":50000,"text_budget_s":null}}' \
  "$ABS" > "$WORK/fill.json"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
one() { /usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -1; }
worker() { one sh -c "\"$BUILD_DIR/zelvora-worker\" --worker < \"$1\" 3>/dev/null"; }
# All extra checks: both workers at once (wall time of the pair), the larger peak.
extras() {
  local a b
  worker "$WORK/extras_content.json" > "$WORK/content.time" &
  worker "$WORK/extras_structure.json" > "$WORK/structure.time"
  wait
  a=$(cat "$WORK/content.time")
  b=$(cat "$WORK/structure.time")
  echo "$a $b" | awk '{t = $1 > $3 ? $1 : $3; m = $2 > $4 ? $2 : $4; print t, m}'
}
extra_pairs=""
fill_pairs=""
for i in 0 1 2 3 4 5; do
  b=$(one pdftotext "$PDF" /dev/null)
  e=$(extras)
  f=$(worker "$WORK/fill.json")
  [ "$i" -gt 0 ] && extra_pairs="$extra_pairs$b $e"$'\n' && fill_pairs="$fill_pairs$b $f"$'\n'
done
report() { # name, pairs, budget ratio
  local base ours kib ratio
  base=$(echo -n "$2" | awk '{print $1}' | median)
  ours=$(echo -n "$2" | awk '{print $3}' | median)
  kib=$(echo -n "$2" | awk '{print $4}' | sort -n | tail -1)
  ratio=$(echo -n "$2" | awk '{printf "%.3f\n", $3 / $1}' | median)
  echo "$1: pdftotext ${base} s, ours ${ours} s (median ratio ${ratio}x, budget <= $3x); peak worker $((kib / 1024)) MiB (budget < 400 MiB)"
  awk -v r="$ratio" -v b="$3" -v m="$kib" 'BEGIN {exit !(r <= b && m < 400 * 1024)}'
}
echo "long document: $pages pages"
status=0
report "all extra checks" "$extra_pairs" 2 && echo PASS || { echo FAIL; status=1; }
report "full tree-text fill" "$fill_pairs" 3 && echo PASS || { echo FAIL; status=1; }
# What the checks found (a sanity check that they ran over the document).
for batch in content structure; do
  "$BUILD_DIR/zelvora-worker" --worker < "$WORK/extras_$batch.json" 3>&1 1>/dev/null |
    python3 -c '
import json, sys
for line in sys.stdin:
    r = json.loads(line)
    v = r.get("value", r)
    if isinstance(v, dict) and v.get("kind") == "record":
        print(v["check"], "error: " + v["error"] if "error" in v else len(v["findings"]))'
done
exit $status
