#!/usr/bin/env bash
# Builds KT7 and starts the program on the embedded default company.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
echo "The KT7 program itself is not built yet: this tree holds the database engine's"
echo "foundation. Run scripts/test.sh to build it and run its tests."
exit 0
