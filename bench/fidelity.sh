#!/usr/bin/env bash
# Fidelity report of pdf2md on the corpus: characters lost and duplicated against pdftotext, tables
# whose spans overflow their own rows, pdf2excel acceptance (see fidelity.py).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
python3 "$root/bench/fidelity.py" "$PDF_TOOLS" "$@"
