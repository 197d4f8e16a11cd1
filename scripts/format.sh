#!/usr/bin/env bash
# Applies clang-format to every C++ source of the project (or checks it with --check).
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(-i)
if [[ "${1:-}" == "--check" ]]; then
  mode=(--dry-run --Werror)
fi
git ls-files -co --exclude-standard '*.cpp' '*.hpp' | xargs -r clang-format "${mode[@]}"
