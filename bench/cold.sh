#!/bin/bash
# Runs that find the notes on the disk, not in memory: before each run, the
# vault's files are written out and dropped from the page cache (fsync, then
# fadvise DONTNEED, file by file; no root needed, nothing else is dropped).
# Times noteindex -index on one thread and on all cores, the md4c driver and
# `cat` of the same files, taking turns, and prints the median of the rounds.
#
# usage: bench/cold.sh [NOTES] [ROUNDS]   (default 20000 notes, 3 rounds)
#   BIN (default build/noteindex) picks the build to time.
set -euo pipefail
cd "$(dirname "$0")/.."
N=${1:-20000}
ROUNDS=${2:-3}
OUT=bench/out
V=$OUT/vault-$N
BIN=${BIN:-$PWD/build/noteindex}
[ -d "$V" ] || { echo "no vault at $V (bench/run_bench.sh $N makes one)" >&2; exit 1; }
[ -x "$OUT/md4c_driver" ] || cc -O2 -o "$OUT/md4c_driver" bench/md4c_driver.c -lmd4c-html -lmd4c
find "$V" -name '*.md' -type f | sort >"$OUT/files-$N.txt"
mkdir -p "$OUT/cold-out"

drop() {
  python3 - "$V" <<'PY'
import os, sys
for root, _, files in os.walk(sys.argv[1]):
    for f in files:
        fd = os.open(os.path.join(root, f), os.O_RDONLY)
        os.fsync(fd)
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        os.close(fd)
PY
}

NAMES=("noteindex -index, 1 thread" "noteindex -index, all cores" "md4c driver" "cat")
CMDS=("taskset -c 0 '$BIN' -input '$V' -output '$OUT/cold-out' -root /nonexistent -index"
      "'$BIN' -input '$V' -output '$OUT/cold-out' -root /nonexistent -index"
      "taskset -c 0 '$OUT/md4c_driver' <'$OUT/files-$N.txt'"
      "taskset -c 0 xargs -d '\\n' cat <'$OUT/files-$N.txt'")
declare -a ALL=()
for _ in $(seq "$ROUNDS"); do
  for i in "${!CMDS[@]}"; do
    drop
    /usr/bin/time -f '%e' -o "$OUT/time.txt" sh -c "${CMDS[$i]}" >/dev/null 2>&1 || { echo "failed: ${NAMES[$i]}" >&2; exit 1; }
    ALL[i]="${ALL[i]:-} $(cat "$OUT/time.txt")"
  done
done
echo "== vault of $N notes read from the disk, median of $ROUNDS rounds"
for i in "${!CMDS[@]}"; do
  # shellcheck disable=SC2086
  printf '%-32s %6s s   (%s )\n' "${NAMES[$i]}" "$(printf '%s\n' ${ALL[i]} | sort -g | sed -n "$(((ROUNDS + 1) / 2))p")" "${ALL[i]# }"
done
