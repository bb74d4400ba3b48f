#!/usr/bin/env python3
"""The documents' local links: every relative link and image of README.md,
BENCHMARKS.md, docs/*.md and the tree's other README.md files names a file
or folder that exists, and an anchor (#...) names a heading of its target
(as a Markdown renderer makes anchors from headings: lower case,
punctuation dropped, blanks as hyphens, a repeated heading numbered).

    doc_links.py ROOT [FILE.md ...]

Prints each broken link as FILE:LINE: target: why, and exits 1 if there
is one.  Links inside code (fenced blocks, `inline`) are not links.
"""

import os
import re
import sys

LINK = re.compile(r"!?\[(?:[^\[\]]|\[[^\]]*\])*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
HEADING = re.compile(r"^ {0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^ {0,3}(```|~~~)")


def without_code(lines):
    """The lines with fenced blocks blanked and inline code spans removed."""
    out, fenced = [], False
    for line in lines:
        if FENCE.match(line):
            fenced = not fenced
            out.append("")
            continue
        out.append("" if fenced else re.sub(r"(`+).*?\1", "", line))
    return out


def slug(heading):
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link's text only
    text = re.sub(r"<[^>]+>", "", text).strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)  # \w: letters, digits, underscore (any script)
    return text.replace(" ", "-")


def anchors(path, cache={}):
    if path not in cache:
        found, seen = set(), {}
        with open(path, encoding="utf-8") as f:
            for line in without_code(f.read().split("\n")):
                m = HEADING.match(line)
                if not m:
                    continue
                s = slug(m.group(2))
                n = seen.get(s, 0)
                seen[s] = n + 1
                found.add(s if n == 0 else f"{s}-{n}")
        for line in open(path, encoding="utf-8"):
            for name in re.findall(r"<a\s+(?:name|id)=\"([^\"]+)\"", line):
                found.add(name)
        cache[path] = found
    return cache[path]


def check(root, doc):
    problems = []
    with open(doc, encoding="utf-8") as f:
        lines = without_code(f.read().split("\n"))
    for number, line in enumerate(lines, 1):
        for target in LINK.findall(line):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target, re.I):  # http:, mailto:, ...
                continue
            path, _, anchor = target.partition("#")
            where = os.path.normpath(os.path.join(os.path.dirname(doc), path)) if path else doc
            name = f"{os.path.relpath(doc, root)}:{number}: {target}"
            if not os.path.exists(where):
                problems.append(f"{name}: no such file {os.path.relpath(where, root)}")
            elif anchor and where.endswith(".md") and anchor not in anchors(where):
                problems.append(f"{name}: no heading gives the anchor #{anchor} in {os.path.relpath(where, root)}")
            elif anchor and not where.endswith(".md"):
                problems.append(f"{name}: an anchor into a file that is not Markdown")
    return problems


def documents(root):
    docs = [os.path.join(root, n) for n in ("README.md", "BENCHMARKS.md")]
    docs += sorted(os.path.join(root, "docs", n) for n in os.listdir(os.path.join(root, "docs")) if n.endswith(".md"))
    for top in ("examples", "host", "python", "web", "bench", "tests", "scripts"):
        for folder, subfolders, files in os.walk(os.path.join(root, top)):
            subfolders[:] = [s for s in subfolders if s != "node_modules"]
            docs += [os.path.join(folder, n) for n in files if n == "README.md"]
    return [d for d in docs if os.path.isfile(d)]


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    root = os.path.abspath(sys.argv[1])
    docs = [os.path.abspath(d) for d in sys.argv[2:]] or documents(root)
    problems = [p for d in docs for p in check(root, d)]
    for p in problems:
        print(p)
    links = sum(len(LINK.findall(line)) for d in docs for line in without_code(open(d, encoding="utf-8").read().split("\n")))
    print(f"doc_links: {len(docs)} documents, {links} links, {len(problems)} broken")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
