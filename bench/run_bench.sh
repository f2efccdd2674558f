#!/bin/bash
# The whole-run benchmark: generates vaults and times, side by side in one run,
# noteindex (plain and -index, one thread and all cores), `cat` of the same
# files (the floor), the cmark command and md4c's HTML renderer.
#
# usage: bench/run_bench.sh [NOTES ...]      (default: 20000)
# Vaults are kept in bench/out/ between runs; REPEAT=N takes the median of N
# rounds (default three); BIN times another build of noteindex (default the
# one `make` builds).
set -euo pipefail
cd "$(dirname "$0")/.."
make -s >/dev/null
OUT=bench/out
mkdir -p "$OUT"
REPEAT=${REPEAT:-3}
BIN=${BIN:-$PWD/build/noteindex}
cc -O2 -o "$OUT/md4c_driver" bench/md4c_driver.c -lmd4c-html -lmd4c

# The rows are measured in rounds: each round runs every row's command once,
# in turn, and a row's figure is the median of its rounds. The virtual
# machines we measure on drift in speed over minutes (their page cache loses
# files unread for a minute, and memory freed goes back to the host, which
# must back it again at its next use), so rows measured one after the other,
# in blocks, would compare different machines; taking turns, every row sees
# the same drift. `add` puts a row's name and command in NAMES and CMDS.
add() {
  local name=$1; shift
  NAMES+=("$name")
  CMDS+=("$(printf '%q ' "$@")")
}

# runs every row REPEAT times, taking turns; fills SECS and PEAK (KiB, the
# largest of the rounds) by row number
measureAll() {
  local r i t m
  declare -ga SECS=() PEAK=()
  local -a all=()
  for r in $(seq "$REPEAT"); do
    for i in "${!CMDS[@]}"; do
      eval "/usr/bin/time -f '%e %M' -o '$OUT/time.txt' ${CMDS[$i]}" >/dev/null 2>&1 ||
        { echo "failed: ${NAMES[$i]}" >&2; exit 1; }
      read -r t m <"$OUT/time.txt"
      all[i]="${all[i]:-} $t"
      if ((m > ${PEAK[i]:-0})); then PEAK[i]=$m; fi
    done
  done
  for i in "${!CMDS[@]}"; do
    # shellcheck disable=SC2086
    SECS[i]=$(printf '%s\n' ${all[i]} | sort -g | sed -n "$(((REPEAT + 1) / 2))p")
  done
}

for N in "${@:-20000}"; do
  V="$OUT/vault-$N"
  if [ ! -d "$V" ]; then python3 bench/gen_vault.py "$V" "$N"; fi
  find "$V" -name '*.md' -type f | sort >"$OUT/files-$N.txt"
  BYTES=$(xargs -d '\n' cat <"$OUT/files-$N.txt" | wc -c)
  CORES=$(nproc)
  mkdir -p "$OUT/public-$N"
  echo "== vault of $N notes, $((BYTES / 1024 / 1024)) MiB, $CORES cores, median of $REPEAT rounds"
  NAMES=()
  CMDS=()
  add "cat (floor)" sh -c "xargs -d '\n' cat <'$OUT/files-$N.txt'"
  add "cmark" sh -c "xargs -d '\n' cmark <'$OUT/files-$N.txt'"
  add "md4c driver" sh -c "'$OUT/md4c_driver' <'$OUT/files-$N.txt'"
  add "noteindex, 1 thread" taskset -c 0 "$BIN" -input "$V" -output "$OUT/public-$N" -root /nonexistent
  add "noteindex -index, 1 thread" taskset -c 0 "$BIN" -input "$V" -output "$OUT/public-$N" -root /nonexistent -index
  # The speed-up target is stated for up to 8 cores: 2, 4 and 8 of them
  # (as many as the machine has), then all.
  for C in 2 4 8; do
    if ((C < CORES)); then
      add "noteindex -index, $C cores" taskset -c "0-$((C - 1))" "$BIN" -input "$V" -output "$OUT/public-$N" -root /nonexistent -index
    fi
  done
  add "noteindex, all cores" "$BIN" -input "$V" -output "$OUT/public-$N" -root /nonexistent
  add "noteindex -index, all cores" "$BIN" -input "$V" -output "$OUT/public-$N" -root /nonexistent -index
  measureAll
  declare -A T
  printf '%-34s %9s %12s %10s\n' "command" "seconds" "notes/s" "peak MiB"
  for i in "${!NAMES[@]}"; do
    t=${SECS[i]}
    T[${NAMES[i]}]=$t
    printf '%-34s %9s %12s %10s\n' "${NAMES[i]}" "$t" "$(awk -v n="$N" -v t="$t" 'BEGIN{printf "%d", (t>0? n/t : 0)}')" "$((PEAK[i] / 1024))"
  done
  CI_BYTES=$(wc -c <"$OUT/public-$N/contentIndex.json")
  echo "contentIndex.json: $((CI_BYTES / 1024 / 1024)) MiB"
  awk -v a="${T[noteindex -index, 1 thread]}" -v b="${T[md4c driver]}" -v c="${T[noteindex -index, all cores]}" \
      -v d="${T[cat (floor)]}" -v e="${T[cmark]}" -v f="${T[noteindex, 1 thread]}" 'BEGIN{
    printf "ratio -index 1 thread / md4c driver:   %.2f (target <= 1)\n", a / b;
    printf "speed-up -index all cores vs 1 thread: %.2f\n", a / c;
    printf "ratio -index 1 thread / cat:           %.2f\n", a / d;
    printf "ratio cmark / noteindex 1 thread:      %.2f\n", e / f;
    printf "extra cost of -index (1 thread):       %.0f%%\n", (a / f - 1) * 100 }'
  for C in 2 4 8; do
    if [ -n "${T[noteindex -index, $C cores]:-}" ]; then
      awk -v a="${T[noteindex -index, 1 thread]}" -v b="${T[noteindex -index, $C cores]}" -v c="$C" 'BEGIN{
        printf "speed-up -index %d cores vs 1 thread:   %.2f (target >= %.1f)\n", c, a / b, 0.7 * c }'
    fi
  done
  LIMIT=$(((2 * CI_BYTES) / 1024 / 1024 + 64))
  echo "peak memory target: below $LIMIT MiB (2 x contentIndex.json + 64 MiB)"
  unset T
done
