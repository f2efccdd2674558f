#!/bin/bash
# Hostile inputs through the built program: each must finish, with its time
# and peak memory printed, and no crash.
#
# usage: bench/hostile.sh [SCRATCH_DIR]   (default bench/out/hostile; needs ~2.5 GB)
set -euo pipefail
cd "$(dirname "$0")/.."
make -s >/dev/null
BIN=$PWD/build/noteindex
W=${1:-bench/out/hostile}
rm -rf "$W"
mkdir -p "$W"
g++ -std=c++20 -O2 -Isrc -o "$W/collide" bench/collide.cpp build/libnoteindex_core.a -pthread
mkdir -p "$W/collide-links" "$W/collide-labels"
"$W/collide" "$W/collide-links/n.md" "$W/collide-labels/n.md"

run() {
  local name=$1 dir=$2; shift 2
  mkdir -p "$W/out"
  local st=0
  /usr/bin/time -f "%e %M" -o "$W/time.txt" "$BIN" -input "$dir" -output "$W/out" "$@" >"$W/stdout.txt" 2>"$W/stderr.txt" || st=$?
  read -r t m <"$W/time.txt"
  printf '%-40s %8s s %8s MiB  exit %d  %s\n' "$name" "$t" "$((m / 1024))" "$st" "$(tail -c 120 "$W/stdout.txt" | tr '\n' ' ' | cut -c1-60)"
}

python3 - "$W" <<'PY'
import os, sys
w = sys.argv[1]
def note(path, text_or_gen):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", errors="surrogateescape") as f:
        if isinstance(text_or_gen, str):
            f.write(text_or_gen)
        else:
            for part in text_or_gen:
                f.write(part)
# Mostly prose, a few links per 10 KB, so that the index files stay small.
para = "Some *text* with [a link](n.md), [[wiki]], `code` and <https://x.org>.\n" + \
    "Plain words of prose follow here, *emphasis*, **strong** and `code` spans.\n" * 130 + "\n"
note(f"{w}/gb/huge.md", (para for _ in range((1 << 30) // len(para))))
line = ("[[x]] " + "w" * 994) * 100_000
note(f"{w}/line/one.md", line)
note(f"{w}/links/million.md", "[a](b.md) " * 1_000_000)
os.makedirs(f"{w}/empty", exist_ok=True)
for i in range(200_000):
    open(f"{w}/empty/{i}.md", "w").close()
bomb = "---\na: &a [x, x, x, x, x, x, x, x, x, x]\n"
for i in range(1, 12):
    bomb += f"{chr(97+i)}: &{chr(97+i)} [*{chr(96+i)}, *{chr(96+i)}, *{chr(96+i)}, *{chr(96+i)}, *{chr(96+i)}, *{chr(96+i)}, *{chr(96+i)}, *{chr(96+i)}, *{chr(96+i)}, *{chr(96+i)}]\n"
bomb += "title: Bomb\n---\nbody\n"
note(f"{w}/bomb/bomb.md", bomb)
note(f"{w}/flow/deep.md", "---\nk: " + "[" * 990 + "1," * 2_000_000 + "1" + "]" * 990 + "\n---\nbody\n")
os.makedirs(f"{w}/toml/content", exist_ok=True)
with open(f"{w}/toml/config.toml", "w") as f:
    f.write("ignoreFiles = " + "[" * 100_000 + "]" * 100_000 + "\n")
note(f"{w}/toml/content/a.md", "[[a]]")
PY

echo "input                                      time        peak"
run "a 1 GB note" "$W/gb"
run "one line of 100 MB" "$W/line"
run "1,000,000 links in one note" "$W/links"
run "200,000 empty notes in one folder" "$W/empty"
run "30,000 link targets made to collide" "$W/collide-links"
run "20,000 labels made to collide" "$W/collide-labels"
run "front matter that is a YAML bomb" "$W/bomb" -index
run "4 MB of front matter 990 lists deep" "$W/flow" -index
run "config.toml nested 100,000 deep" "$W/toml/content" -root "$W/toml"
