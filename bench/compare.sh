#!/bin/bash
# Two builds of noteindex on the same vault, each run several times in a row
# and the two taking turns, block after block: a build's run then follows a
# run of the same build, as in a watch loop, and not one of the other (work
# a run leaves to the system, such as freeing the files it replaced, falls
# on the run after it).
#
# usage: bench/compare.sh BIN_A BIN_B [ROUNDS] [RUNS] [CORES]
#   ROUNDS blocks of RUNS runs each per build (default 3 and 5), on the
#   processors CORES (taskset list, default 0-7). VAULT (default
#   bench/out/vault-20000), OUTPUT (default a scratch folder under
#   bench/out) and FLAGS (default -index) pick the run; GAP (seconds,
#   default 0) is waited before each run.
set -euo pipefail
cd "$(dirname "$0")/.."
A=$1 B=$2 ROUNDS=${3:-3} RUNS=${4:-5} CORES=${5:-0-7}
VAULT=${VAULT:-bench/out/vault-20000}
OUTPUT=${OUTPUT:-bench/out/compare}
FLAGS=${FLAGS--index}
GAP=${GAP:-0}
[ -d "$VAULT" ] || { echo "no vault at $VAULT (bench/run_bench.sh makes one)" >&2; exit 1; }
mkdir -p "$OUTPUT"
T=$(mktemp)
trap 'rm -f "$T"' EXIT
for _ in $(seq "$ROUNDS"); do
  for x in A B; do
    bin=$A
    [ "$x" = B ] && bin=$B
    for _ in $(seq "$RUNS"); do
      sleep "$GAP"
      # shellcheck disable=SC2086
      /usr/bin/time -f "$x %e" -a -o "$T" taskset -c "$CORES" "$bin" -input "$VAULT" -output "$OUTPUT" \
        -root /nonexistent $FLAGS >/dev/null 2>&1 || { echo "failed: $bin" >&2; exit 1; }
    done
  done
done
for x in A B; do
  grep "^$x " "$T" | awk '{print $2}' | sort -g |
    awk -v x="$x" '{a[NR] = $1; s += $1} END {printf "%s: median %s s, mean %.3f s, %d runs\n", x, a[int((NR + 1) / 2)], s / NR, NR}'
done
