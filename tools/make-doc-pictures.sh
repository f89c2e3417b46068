#!/usr/bin/env bash
# Regenerates the cookbook pictures of docs/envelopes.md and the data behind them
# (docs/pictures/*.png and docs/pictures/recipes.json) from the built compiler and renderer.
#   tools/make-doc-pictures.sh [BUILD_DIR]      (default build/dev, built if needed)
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
BUILD="${1:-build/dev}"
if [ ! -f "$BUILD/CMakeCache.txt" ]; then cmake --preset dev >/dev/null; fi
cmake --build "$BUILD" -j"${JOBS:-$(nproc)}" --target velnor-render velnor-envelope >/dev/null
/usr/bin/python3 tools/doc_pictures.py "$BUILD/bin"
