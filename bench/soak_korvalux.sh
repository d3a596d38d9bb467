#!/usr/bin/env bash
# Soak run of korvalux (run by hand): two in-process players pick random
# acceptable moves and play game after game through one game file while a
# watcher follows; every record must be valid and the watcher must see
# every position.
#
#   bench/soak_korvalux.sh [games] [max moves a game] [seed]   (500, 300, 1)
#
# BUILD names the build directory (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j"$(nproc)" --target soak_korvalux >/dev/null
exec "$BUILD/soak_korvalux" "${1:-500}" "${2:-300}" "${3:-1}"
