#!/usr/bin/env bash
# Long-term prediction judged by faad and ffmpeg against the encoder's own copy
# of the decoder, a hand-built stream for faad's reading of the predictor flag
# in the error-resilient syntax, and NMR-lite of ER AAC-LTP against ER AAC-LC
# (ltp_check.py).
set -euo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg ffprobe faad py:numpy
# The NMR scorer lives in the shared project folder beside the checkout, which
# a clone (CI's included) legitimately lacks: then the check skips, CI or not.
nmr="$VOG_SHARED_DIR/tools/nmr_lite.py"
if [ ! -f "$nmr" ]; then
  echo "SKIP: $nmr absent (no shared folder beside this checkout)"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 "$(dirname "$0")/ltp_check.py" "$VOG_BIN_DIR/core_encode_tool" "$nmr" "$work"
