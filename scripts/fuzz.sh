#!/usr/bin/env bash
# Builds the `fuzz` preset and runs every libFuzzer target (fuzz/<name>_fuzz.cpp) from its seeds
# in fuzz/corpus/<name>/, all targets at once.
#
#   bash scripts/fuzz.sh                  # each target for 600 s
#   bash scripts/fuzz.sh 3600 regex json_loads
#   bash scripts/fuzz.sh --smoke          # each target briefly, as CI does
#
# New inputs that widen coverage go to build/fuzz/corpus/<name>/ (merge the useful ones into
# fuzz/corpus/ by hand); a crashing input is written to build/fuzz/artifacts/ and its target's log
# is printed. Exits non-zero when any target fails.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=600
flags=()
if [[ "${1:-}" == "--smoke" ]]; then
  shift
  seconds=15
  # Small inputs keep a short run on the parsers' ordinary paths; the seeds all fit.
  flags=(-max_len=4096)
elif [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi

targets=("$@")
if ((${#targets[@]} == 0)); then
  for source in fuzz/*_fuzz.cpp; do
    name=$(basename "$source" _fuzz.cpp)
    targets+=("$name")
  done
fi

bash scripts/install-deps.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]/%/_fuzz}"

out=build/fuzz
mkdir -p "$out/artifacts" "$out/logs"
run_one() {
  local name=$1
  mkdir -p "$out/corpus/$name"
  "$out/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 "${flags[@]}" -artifact_prefix="$out/artifacts/$name-" \
    "$out/corpus/$name" "fuzz/corpus/$name" >"$out/logs/$name.log" 2>&1
}

pids=()
names=()
for name in "${targets[@]}"; do
  run_one "$name" &
  pids+=($!)
  names+=("$name")
done

failed=0
for i in "${!pids[@]}"; do
  name=${names[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/logs/$name.log" | grep -o '[0-9]*$' || echo '?')
    echo "fuzz: $name ok ($runs runs in ${seconds} s)"
  else
    failed=1
    echo "fuzz: $name FAILED; log follows"
    tail -n 60 "$out/logs/$name.log"
  fi
done
exit "$failed"
