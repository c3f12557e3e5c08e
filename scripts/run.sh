#!/usr/bin/env bash
# Builds KT7 and starts the program. Usage: scripts/run.sh [company folder] [private folder]
# The program keeps "KT7.ini", "Priv" and "Data" beside itself when it may
# write there, else under $XDG_DATA_HOME/kt7; KT7_HOME chooses another folder.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
build=${KT7_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target kt7
exec "$build/kt7" "$@"
