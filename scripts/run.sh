#!/usr/bin/env bash
# Installs dependencies, builds the `release` preset and runs the main example: a chat engine
# with the calculator and current-time tools (see examples/chat_engine.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release --target chat_engine
./build/release/examples/chat_engine examples/chat_engine.yaml "$@"
