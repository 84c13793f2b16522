#!/usr/bin/env bash
# What the detectors of levels 2 and 1 and the contrast check add to the analysis of the long
# generated document: the work of the analysis' workers without them (diagnostic checks
# without the detectors, validator, page lookups) against the work they add (the detectors'
# share of the diagnostic worker, the contrast worker). Five alternating rounds after one
# warm-up, medians. Budget: added <= 100 % of the analysis; contrast worker < 300 MiB.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${ZELVORA_BUILD_DIR:-build}"
WORK="$BUILD_DIR/bench/long_document"
PDF=$(realpath "$(bench/long_document/make_long_pdf.sh "$WORK")")
XML="$WORK/long.verapdf.xml"
job() { # unit function args-json kwargs-json
  printf '{"unit":"%s","function":"%s","args":%s,"kwargs":%s}' "$1" "$2" "$3" "$4"
}
job mvp_diagnostic_report run_diagnostic_checks "[\"$PDF\"]" '{"skip":["level_detectors"],"max_nodes":50000}' > "$WORK/diag_base.json"
job mvp_diagnostic_report run_diagnostic_checks "[\"$PDF\"]" '{"skip":[],"max_nodes":50000}' > "$WORK/diag_all.json"
job mvp_diagnostic_report _safe_run_verapdf "[\"$PDF\"]" "{\"keep_xml_at\":\"$XML\"}" > "$WORK/validator.json"
job mvp_diagnostic_report build_view_lookup_cache "[\"$PDF\",\"$XML\"]" '{}' > "$WORK/lookup.json"
job contrast_check check_pdf_contrast "[\"$PDF\"]" '{}' > "$WORK/contrast.json"

one() { /usr/bin/time -f "%e %M" sh -c "\"$BUILD_DIR/zelvora-worker\" --worker < \"$1\" 3>/dev/null >/dev/null" 2>&1 | tail -1; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
rows=""
for i in 0 1 2 3 4 5; do
  read -r base_s _ <<< "$(one "$WORK/diag_base.json")"
  read -r all_s _ <<< "$(one "$WORK/diag_all.json")"
  read -r val_s _ <<< "$(one "$WORK/validator.json")"
  read -r look_s _ <<< "$(one "$WORK/lookup.json")"
  read -r con_s con_kib <<< "$(one "$WORK/contrast.json")"
  [ "$i" -gt 0 ] && rows="$rows$base_s $all_s $val_s $look_s $con_s $con_kib"$'\n'
done
analysis=$(echo -n "$rows" | awk '{print $1 + $3 + $4}' | median)
detectors=$(echo -n "$rows" | awk '{d = $2 - $1; print d < 0 ? 0 : d}' | median)
contrast=$(echo -n "$rows" | awk '{print $5}' | median)
peak=$(echo -n "$rows" | awk '{print $6}' | sort -n | tail -1)
ratio=$(awk -v a="$analysis" -v d="$detectors" -v c="$contrast" 'BEGIN {printf "%.3f", (d + c) / a}')
echo "analysis work without them: ${analysis} s; detectors add ${detectors} s, contrast ${contrast} s"
echo "added: ${ratio} of the analysis (budget <= 1.0); contrast worker peak $((peak / 1024)) MiB (budget < 300 MiB)"
awk -v r="$ratio" -v m="$peak" 'BEGIN {exit !(r <= 1.0 && m < 300 * 1024)}' && echo PASS || { echo FAIL; exit 1; }
