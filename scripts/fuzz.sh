#!/usr/bin/env bash
# A longer fuzzing campaign: every target at once for SECONDS (default 600) each.
#
#   scripts/fuzz.sh [SECONDS]
#
# New inputs that reach new code are kept in fuzz/corpus/<target>/ (commit the ones worth keeping);
# a crash leaves its input in var/fuzz/<target>/ and the run ends with status 1. Needs clang-16.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
SECONDS_EACH="${1:-600}"
[[ "$SECONDS_EACH" =~ ^[0-9]+$ ]] || { echo "usage: scripts/fuzz.sh [SECONDS]" >&2; exit 2; }
# shellcheck source=scripts/lib.sh
source "$ROOT/scripts/lib.sh"
build_fuzz_targets
run_fuzz_targets "$SECONDS_EACH" campaign
