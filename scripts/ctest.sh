#!/usr/bin/env bash
# Runs ctest in a build folder with the given arguments. On a failure it
# prints the failures once more, in short, at the end: a long test's output
# may be cut where it is shown, and the failure must still be read.
# Usage: scripts/ctest.sh build-dir [ctest arguments]
set -uo pipefail
build=$1
shift
status=0
ctest --test-dir "$build" "$@" || status=$?
[ "$status" -eq 0 ] && exit 0
echo "== the failures in short"
grep -h -E -A12 'Failure$|^\[  FAILED  \] .*\(|ERROR: (Address|Leak)Sanitizer|runtime error:|WARNING: ThreadSanitizer|^child: ' \
  "$build"/Testing/Temporary/LastTest*.log | cut -c1-300 | tail -n 200
exit "$status"
