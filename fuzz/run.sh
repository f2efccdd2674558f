#!/bin/sh
# Runs every fuzz target of a libFuzzer build over a scratch copy of its seed
# corpus, side by side, for a set time. Fails when any target reports a
# finding; its input is kept under <build>/fuzz-out/<name>/.
#
# usage: fuzz/run.sh BUILD_DIR SECONDS [TARGET...]
set -u
build=$1
seconds=$2
shift 2
src=$(cd "$(dirname "$0")" && pwd)
if [ $# -eq 0 ]; then
  set --
  for f in "$src"/*_fuzz.cpp; do
    n=$(basename "$f" _fuzz.cpp)
    set -- "$@" "$n"
  done
fi

pids=""
for name in "$@"; do
  out="$build/fuzz-out/$name"
  rm -rf "$out"
  mkdir -p "$out/corpus" "$out/findings"
  if [ -d "$src/corpus/$name" ]; then cp "$src/corpus/$name"/* "$out/corpus/" 2>/dev/null; fi
  # Per-target input size: Markdown notes long enough to nest, the rest small.
  case $name in
    markdown) maxlen=65536 ;;
    front) maxlen=16384 ;;
    *) maxlen=4096 ;;
  esac
  "$build/${name}_fuzz" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -max_len="$maxlen" -print_final_stats=1 -artifact_prefix="$out/findings/" \
    "$out/corpus" >"$out/log" 2>&1 &
  pids="$pids $!:$name"
done

status=0
for p in $pids; do
  pid=${p%%:*}
  name=${p#*:}
  if wait "$pid"; then
    line=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE|INITED)' "$build/fuzz-out/$name/log" | tail -n 1)
    echo "fuzz $name: ok  $line"
  else
    echo "fuzz $name: FINDING (log: $build/fuzz-out/$name/log)"
    grep -E 'ERROR|check failed|SUMMARY|Test unit written' "$build/fuzz-out/$name/log" | head -n 5
    status=1
  fi
done
exit $status
