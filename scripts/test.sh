#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (C++, web, real window) with ctest.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages
build_all
echo "== Running the tests"
in_private_session ctest --test-dir "$BUILD" --output-on-failure
