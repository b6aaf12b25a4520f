#!/usr/bin/env bash
# Installs what is missing, builds and starts Parvello.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages
build_all
exec "$BUILD/parvello" "$@"
