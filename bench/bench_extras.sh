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
mkdir -p "$WORK"
PDF="$WORK/long.pdf"
if [ ! -f "$PDF" ]; then
  python3 bench/long_document/make_long_fodt.py "$WORK/long.fodt" "${LONG_SECTIONS:-600}"
  soffice --headless --convert-to \
    'pdf:writer_pdf_Export:{"UseTaggedPDF":{"type":"boolean","value":"true"},"PDFUACompliance":{"type":"boolean","value":"true"}}' \
    --outdir "$WORK" "$WORK/long.fodt" > /dev/null 2>&1
fi
pages=$(pdfinfo "$PDF" | awk '/^Pages:/ {print $2}')
ABS=$(realpath "$PDF")
JOBS=(
  "intra_document_destinations check_intra_document_destinations {\"with_text_context\":true}"
  "toci_link_target check_toci_link_targets {}"
  "toci_destination_accuracy check_toci_destination_accuracy {}"
  "tagged_content_out_of_bounds check_tagged_content_out_of_bounds {}"
  "toci_without_link check_toci_without_link {}"
  "figure_placement_attribute check_figure_placement_attribute {}"
  "container_in_link check_container_in_link {}"
  "link_placement check_link_placement {}"
  "l_in_p_check check_l_in_p {}"
  "span_in_caption_check check_span_in_caption {}"
  "figure_with_substructure check_figure_with_substructure {}"
  "annotation_contents_empty check_annotation_contents {}"
  "note_reference_linking check_note_reference_linking {}"
  "duplicate_mcid check_duplicate_mcid {}"
  "content_stream_syntax check_content_stream_syntax {}"
  "form_color_without_cs check_form_color_without_cs {}"
  "mcid_reference_without_content check_mcid_reference_without_content {}"
)
for i in "${!JOBS[@]}"; do
  read -r unit function kwargs <<< "${JOBS[$i]}"
  printf '{"unit":"%s","function":"%s","args":["%s"],"kwargs":%s}' "$unit" "$function" "$ABS" "$kwargs" \
    > "$WORK/extra_$i.json"
done
printf '{"unit":"structure_text_fill","function":"extract_structure_section","args":["%s"],"kwargs":{"max_depth":20,"max_nodes":50000,"text_budget_s":null}}' \
  "$ABS" > "$WORK/fill.json"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
one() { /usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -1; }
worker() { one sh -c "\"$BUILD_DIR/zelvora-worker\" --worker < \"$1\" 3>/dev/null"; }
# All extra checks: the sum of their times, the largest peak.
extras() {
  local total=0 peak=0 t m
  for i in "${!JOBS[@]}"; do
    read -r t m <<< "$(worker "$WORK/extra_$i.json")"
    total=$(awk -v a="$total" -v b="$t" 'BEGIN {print a + b}')
    [ "$m" -gt "$peak" ] && peak=$m
  done
  echo "$total $peak"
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
for i in "${!JOBS[@]}"; do
  "$BUILD_DIR/zelvora-worker" --worker < "$WORK/extra_$i.json" 3>&1 1>/dev/null |
    python3 -c 'import json,sys; v=json.load(sys.stdin); print(sys.argv[1], v.get("status", "ok"), len(v["value"]) if isinstance(v.get("value"), list) else v)' \
      "$(echo "${JOBS[$i]}" | cut -d' ' -f2)"
done
exit $status
