#!/usr/bin/env bash
# Builds and starts the developer's mock eBay on 127.0.0.1:8787 (or the port given).
# In the app: Einstellungen → Entwickler → "Mock-Server verwenden", then "Übernehmen".
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$BUILD" --target parvello_mock_ebay -j "$JOBS"
exec "$BUILD/tests/parvello_mock_ebay" "$@"
