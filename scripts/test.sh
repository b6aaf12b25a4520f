#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (C++, web, real window) with ctest.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages
build_all
build_sanitized
echo "== Running the tests"
# Every suite, then the unit suite under the sanitizers; a failure in either fails the run.
in_private_session bash -c '
  rc=0
  ctest --test-dir "$1" --output-on-failure -E "_bench\$" || rc=1
  echo "== Running the benchmarks that come with the tests (their figures are printed)"
  ctest --test-dir "$1" --verbose -R "_bench\$" || rc=1
  echo "== Running the unit tests under AddressSanitizer and UBSan"
  ctest --test-dir "$2" --output-on-failure -R "^unit\$" || rc=1
  exit $rc' run-tests "$BUILD" "$SANITIZE_BUILD"
