#!/usr/bin/env bash
# The long generated document analysed end to end (upload to "done") through the real service,
# against pdftotext on the same file; then each worker job of the analysis alone, for its peak
# memory. Budget: <= 8x pdftotext; service < 200 MiB; each worker < 500 MiB.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${ZELVORA_BUILD_DIR:-build}"
PDF="$BUILD_DIR/bench/long_document/long.pdf"
if [ ! -f "$PDF" ]; then
  bench/bench_tag_tree.sh > /dev/null # makes the long document
fi
PDF=$(realpath "$PDF")
HOME_DIR=$(mktemp -d)
LOG="$HOME_DIR/service.log"
HOME="$HOME_DIR" "$BUILD_DIR/zelvora-pdf" --headless > "$LOG" 2>&1 &
SERVICE=$!
trap 'kill $SERVICE 2>/dev/null || true; wait $SERVICE 2>/dev/null || true; rm -rf "$HOME_DIR"' EXIT
for _ in $(seq 1 100); do
  grep -q "http://127.0.0.1:" "$LOG" && break
  sleep 0.1
done
URL=$(grep -o 'http://127.0.0.1:[0-9]*' "$LOG" | head -1)

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
analyse() { # prints seconds from upload to done (one light client process, polling every 20 ms)
  python3 - "$URL" "$PDF" <<'PY'
import json, subprocess, sys, time, urllib.request
url, pdf = sys.argv[1], sys.argv[2]
start = time.time()
upload = subprocess.run(["curl", "-s", "-F", f"file=@{pdf};type=application/pdf", url + "/api/checks"],
                        capture_output=True, text=True, check=True).stdout
check_id = json.loads(upload)["check_id"]
while True:
    with urllib.request.urlopen(f"{url}/api/checks/{check_id}/progress") as answer:
        phase = json.load(answer)["phase"]
    if phase in ("done", "error"):
        break
    time.sleep(0.02)
if phase != "done":
    sys.exit(f"analysis ended in {phase}")
print(f"{time.time() - start:.3f}")
PY
}
text() { /usr/bin/time -f "%e" pdftotext "$PDF" /dev/null 2>&1 | tail -1; }

rows=""
for i in 0 1 2; do
  b=$(text)
  o=$(analyse)
  if [ "$i" -gt 0 ]; then rows="$rows$b $o"$'\n'; fi
done
base=$(echo -n "$rows" | awk '{print $1}' | median)
ours=$(echo -n "$rows" | awk '{print $2}' | median)
ratio=$(echo -n "$rows" | awk '{printf "%.3f\n", $2 / $1}' | median)
service_kib=$(awk '/VmHWM/ {print $2}' /proc/$SERVICE/status)

worker_peak=0
for job in \
  '{"unit":"render_probe","function":"probe_pdf_health","args":["PDF"]}' \
  '{"unit":"mvp_diagnostic_report","function":"_safe_run_verapdf","args":["PDF"]}' \
  '{"unit":"mvp_diagnostic_report","function":"run_diagnostic_checks","args":["PDF"],"kwargs":{"max_nodes":50000}}' \
  '{"unit":"mvp_diagnostic_report","function":"build_view_lookup_cache","args":["PDF",""]}'; do
  request=${job/PDF/$PDF}
  kib=$( (echo "$request" | /usr/bin/time -f "%M" "$BUILD_DIR/zelvora-worker" --worker 3>/dev/null >/dev/null || true) 2>&1 | tail -1)
  name=$(echo "$job" | python3 -c 'import json,sys; j=json.load(sys.stdin); print(j["unit"] + "." + j["function"])')
  echo "  worker $name: peak $((kib / 1024)) MiB"
  if [ "$kib" -gt "$worker_peak" ]; then worker_peak=$kib; fi
done
# The structure checks (tag nesting, tables, parent tree, figure boxes, alternative texts) as
# the worker times them inside the whole diagnostic job (their cost on top of the checks
# before them, which have opened and read the shared document), three runs, against
# pdftotext. Budget: <= 1x.
structure_rows=""
for _ in 1 2 3; do
  b=$(text)
  s=$(echo '{"unit":"mvp_diagnostic_report","function":"run_diagnostic_checks","args":["'"$PDF"'"],"kwargs":{"max_nodes":50000}}' |
    "$BUILD_DIR/zelvora-worker" --worker 3>&1 >/dev/null | python3 -c '
import json, sys
total = 0.0
for line in sys.stdin:
    record = json.loads(line) if line.startswith("{\"kind\":\"record\"") else None
    if record and record["check"] in ("tag_nesting", "text_alt", "tables", "figure_bbox", "parent_tree"):
        total += record["elapsed_s"]
print(f"{total:.3f}")')
  structure_rows="$structure_rows$b $s"$'\n'
done
structure_ratio=$(echo -n "$structure_rows" | awk '{printf "%.3f\n", $2 / $1}' | median)
structure_s=$(echo -n "$structure_rows" | awk '{print $2}' | median)
echo "structure checks: ${structure_s} s (median ratio ${structure_ratio}x pdftotext, budget <= 1x)"
echo "long document end to end: pdftotext ${base} s; upload to done ${ours} s (median ratio ${ratio}x, budget <= 8x)"
echo "service peak $((service_kib / 1024)) MiB (budget < 200 MiB); worker peak $((worker_peak / 1024)) MiB (budget < 500 MiB)"
awk -v r="$ratio" -v s="$service_kib" -v w="$worker_peak" -v c="$structure_ratio" \
  'BEGIN {exit !(r <= 8 && s < 200 * 1024 && w < 500 * 1024 && c <= 1)}' && echo PASS || { echo FAIL; exit 1; }
