#!/usr/bin/env bash
# Usage: scripts/fuzz_decoders.sh [SECONDS] — builds the request decoders' libFuzzer target with clang in build-fuzz and fuzzes them for SECONDS (60), starting from server/fuzz/corpus.
set -euo pipefail
source "$(dirname "$0")/common.sh"
cd "$project_dir"

seconds=${1:-60}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
sanitizers="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    "${launcher[@]}" -DCMAKE_CXX_FLAGS="$sanitizers" \
    -DFARROWLIND_CORE_ONLY=ON -DFARROWLIND_TESTS=OFF -DFARROWLIND_BENCH=OFF -DFARROWLIND_FUZZ=ON >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target fuzz_request_decoders

# New inputs go to a scratch folder; the kept corpus is only read.
scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT
say "fuzzing the request decoders for $seconds s"
build-fuzz/server/fuzz/fuzz_request_decoders -max_total_time="$seconds" -max_len=65536 \
    -print_final_stats=1 "$scratch" server/fuzz/corpus 2>&1 | tail -n 12
say "no crash in $seconds s"
