#!/usr/bin/env python3
"""Writes a deterministic set of note-like Markdown files for the engine
benchmark: front matter, headings, paragraphs with inline links, reference
links, wiki links, autolinks, emphasis and code spans, lists, block quotes and
fenced code.

Usage: gen_corpus.py OUTDIR [COUNT]
"""
import os
import random
import sys

WORDS = ("note link page site garden idea draft graph index text tree path "
         "markdown anchor list item quote code block heading title tag week "
         "plan read write build test house river stone light cloud summer").split()


def words(rng, lo, hi):
    return " ".join(rng.choice(WORDS) for _ in range(rng.randint(lo, hi)))


def inline(rng):
    r = rng.random()
    w = words(rng, 1, 3)
    if r < 0.15:
        return f"[{w}](../{rng.choice(WORDS)}/{rng.choice(WORDS)}.md)"
    if r < 0.25:
        return f"[[{w.title()}]]"
    if r < 0.30:
        return f"[[{rng.choice(WORDS)}#{rng.choice(WORDS)}|{w}]]"
    if r < 0.35:
        return f"[{w}][{rng.choice(WORDS)}]"
    if r < 0.40:
        return f"<https://example.org/{rng.choice(WORDS)}?q={rng.randint(1, 99)}>"
    if r < 0.50:
        return f"*{w}*"
    if r < 0.58:
        return f"**{w}**"
    if r < 0.65:
        return f"`{w}`"
    if r < 0.68:
        return f"![{w}](img/{rng.choice(WORDS)}.png)"
    if r < 0.70:
        return f"{w} &amp; {rng.choice(WORDS)}"
    return w


def paragraph(rng):
    lines = []
    for _ in range(rng.randint(1, 5)):
        lines.append(" ".join(inline(rng) for _ in range(rng.randint(3, 9))))
    return "\n".join(lines)


def note(rng, i):
    out = [f"---\ntitle: Note {i}\ndraft: false\n---\n"]
    out.append(f"# {words(rng, 2, 5).title()}\n")
    for _ in range(rng.randint(3, 12)):
        r = rng.random()
        if r < 0.5:
            out.append(paragraph(rng) + "\n")
        elif r < 0.65:
            marker = rng.choice(["-", "*", "1."])
            out.append("\n".join(f"{marker} {paragraph(rng)}" for _ in range(rng.randint(2, 6))) + "\n")
        elif r < 0.75:
            out.append("\n".join("> " + line for line in paragraph(rng).split("\n")) + "\n")
        elif r < 0.85:
            body = "\n".join(words(rng, 2, 8) for _ in range(rng.randint(2, 8)))
            out.append(f"```python\n{body}\n[not](a-link.md)\n```\n")
        elif r < 0.92:
            out.append(f"## {words(rng, 1, 4).title()}\n")
        else:
            out.append("---\n")
    for w in WORDS[:6]:
        out.append(f"[{w}]: /{w}/{rng.choice(WORDS)}.md \"{w.title()}\"")
    return "\n".join(out) + "\n"


def main():
    outdir = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1500
    rng = random.Random(20240611)
    os.makedirs(outdir, exist_ok=True)
    for i in range(count):
        with open(os.path.join(outdir, f"note{i:05d}.md"), "w", encoding="utf-8") as f:
            f.write(note(rng, i))


if __name__ == "__main__":
    main()
