#!/usr/bin/env bash
# The HE-AAC streams of codec_encoder_he_forms_tests (three signalling forms,
# with and without parametric stereo, and type 132) in MP4 files, decoded by
# ffmpeg and faad (he_forms_check.py).
set -euo pipefail
. "$VOG_SOURCE_DIR/tests/support/testlib.sh"
require_tool ffmpeg faad py:numpy
exec /usr/bin/python3 "$(dirname "$0")/he_forms_check.py" "$VOG_FIXTURE_DIR/aacenc"
