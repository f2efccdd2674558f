#!/bin/sh
# Builds the core library (Release), compiles the two engine benchmarks
# against it and runs them:
#   md_bench      parse + anchors / HTML throughput beside the cmark command
#   pathological  slow-parser inputs at sizes n and 2n
# Usage: bench/md_bench.sh [all|throughput|pathological]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/bench/out"
what=${1:-all}
mkdir -p "$out"

make -C "$root" >/dev/null
lib="$root/build/libnoteindex_core.a"
cxx="g++ -std=c++20 -O2 -Wall -Wextra -Wpedantic -Werror -I$root/src"
libs="$lib $(pkg-config --libs yaml-0.1) -pthread"

if [ "$what" = all ] || [ "$what" = throughput ]; then
  $cxx -o "$out/md_bench" "$root/bench/md_bench.cpp" $libs
  if [ ! -d "$out/corpus" ]; then
    python3 "$root/bench/gen_corpus.py" "$out/corpus" 1500
  fi
  command -v cmark >/dev/null || { echo "cmark not found" >&2; exit 1; }
  "$out/md_bench" "$out" "$root/tools/node_modules/commonmark-spec/spec.txt" "$out"/corpus/*.md
fi
if [ "$what" = all ] || [ "$what" = pathological ]; then
  $cxx -o "$out/pathological" "$root/bench/pathological.cpp" $libs
  "$out/pathological"
fi
