#!/usr/bin/env bash
# Installs dependencies, builds the `dev` preset (ASan + UBSan) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev
ctest --test-dir build/dev --output-on-failure -j "$(nproc)"
