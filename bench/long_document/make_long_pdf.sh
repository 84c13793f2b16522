#!/usr/bin/env bash
# Makes the long tagged document of the benchmarks once (LibreOffice, PDF/UA export) and prints
# its path: $1 is the folder to keep it in.
set -euo pipefail
WORK="$1"
mkdir -p "$WORK"
PDF="$WORK/long.pdf"
if [ ! -f "$PDF" ]; then
  python3 "$(dirname "$0")/make_long_fodt.py" "$WORK/long.fodt" "${LONG_SECTIONS:-600}"
  soffice --headless --convert-to \
    'pdf:writer_pdf_Export:{"UseTaggedPDF":{"type":"boolean","value":"true"},"PDFUACompliance":{"type":"boolean","value":"true"}}' \
    --outdir "$WORK" "$WORK/long.fodt" > /dev/null 2>&1
fi
echo "$PDF"
