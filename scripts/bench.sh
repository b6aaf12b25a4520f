#!/usr/bin/env bash
# Builds and runs every benchmark in a private session; each prints its figures.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

ensure_packages
build_all
run_benchmarks() {
  for b in "$BUILD"/bench/*_bench; do
    echo "== $(basename "$b")"
    "$b"
  done
}
export -f run_benchmarks
export BUILD
in_private_session bash -c run_benchmarks
