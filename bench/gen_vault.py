#!/usr/bin/env python3
"""Generates a vault of note-like Markdown files for the benchmarks.

usage: gen_vault.py OUT_DIR NOTES [SEED]

Nested folders, Unicode names, front matter (some drafts), every link kind
(wiki links with labels and fragments, inline, reference, autolinks,
external), lists, tables, code blocks and emphasis. Deterministic for a seed.
"""
import os
import random
import sys

WORDS = ("alpha beta gamma delta epsilon zeta theta kappa lambda sigma omega "
         "river stone garden lantern harbor meadow orbit signal thread cipher "
         "café déjà naïve über smörgåsbord Ærø façade jalapeño 東京 Москва").split()


def title(rng, n=3):
    return " ".join(rng.choice(WORDS).capitalize() for _ in range(n))


def paragraph(rng, names):
    parts = []
    for _ in range(rng.randint(20, 60)):
        r = rng.random()
        w = rng.choice(WORDS)
        if r < 0.04:
            parts.append("[[%s]]" % rng.choice(names))
        elif r < 0.06:
            parts.append("[[%s|%s]]" % (rng.choice(names), w))
        elif r < 0.07:
            parts.append("[[%s#%s]]" % (rng.choice(names), title(rng, 2)))
        elif r < 0.09:
            parts.append("[%s](%s.md)" % (w, rng.choice(names).replace(" ", "%20")))
        elif r < 0.10:
            parts.append("[%s](https://example.org/%s)" % (w, w))
        elif r < 0.11:
            parts.append("<https://example.com/%s>" % w)
        elif r < 0.12:
            parts.append("[%s][ref%d]" % (w, rng.randint(0, 3)))
        elif r < 0.16:
            parts.append("*%s*" % w)
        elif r < 0.19:
            parts.append("**%s**" % w)
        elif r < 0.21:
            parts.append("`%s()`" % w)
        else:
            parts.append(w)
    return " ".join(parts)


def note(rng, names, draft):
    out = ["---", "title: %s" % title(rng), "tags: [%s, %s]" % (rng.choice(WORDS), rng.choice(WORDS))]
    if draft:
        out.append("draft: true")
    out += ["---", "", "# %s" % title(rng), ""]
    for _ in range(rng.randint(3, 8)):
        kind = rng.random()
        if kind < 0.55:
            out.append(paragraph(rng, names))
        elif kind < 0.7:
            for _ in range(rng.randint(2, 6)):
                out.append("- " + paragraph(rng, names)[:120])
        elif kind < 0.8:
            out.append("| a | b |\n|---|---|\n| %s | [[%s]] |" % (rng.choice(WORDS), rng.choice(names)))
        elif kind < 0.9:
            out.append("```python\nfor x in range(10):\n    print('[[not a link]]', x)\n```")
        else:
            out.append("> " + paragraph(rng, names)[:200])
        out.append("")
    for i in range(4):
        out.append("[ref%d]: %s.md" % (i, rng.choice(names).replace(" ", "%20")))
    return "\n".join(out) + "\n"


def main():
    out_dir = sys.argv[1]
    n = int(sys.argv[2])
    rng = random.Random(int(sys.argv[3]) if len(sys.argv) > 3 else 1)
    names = [title(rng, rng.randint(1, 3)) for _ in range(max(50, n // 10))]
    folders = [""]
    for i in range(max(1, n // 200)):
        parent = rng.choice(folders)
        folders.append(os.path.join(parent, "%s %d" % (rng.choice(WORDS), i)))
    for f in folders:
        os.makedirs(os.path.join(out_dir, f), exist_ok=True)
    for i in range(n):
        folder = rng.choice(folders)
        name = "%s %d.md" % (rng.choice(names), i)
        with open(os.path.join(out_dir, folder, name), "w", encoding="utf-8") as fh:
            fh.write(note(rng, names, rng.random() < 0.03))


if __name__ == "__main__":
    main()
