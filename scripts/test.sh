#!/usr/bin/env bash
# Installs dependencies, builds the `dev` preset (ASan + UBSan) and runs every test; the last line
# says which tests were skipped and why (a server or browser that is not installed).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset dev >/dev/null
cmake --build --preset dev
status=0
ctest --test-dir build/dev --output-on-failure -j "$(nproc)" --output-junit ctest-results.xml ||
  status=$?
python3 scripts/skipped-tests.py build/dev/ctest-results.xml
exit "$status"
