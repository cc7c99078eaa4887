#!/usr/bin/env python3
"""Checks the pages a reader follows: README.md and docs/*.md.

- Every relative link (`[text](path)`, `[text](path#anchor)`, `[text](#anchor)`)
  leads to a file that exists, resolved from the folder of the page that holds
  it, and its anchor to a heading of that page (as the hosting sites name
  them: the heading's text in lower case, inline markup and punctuation left
  out, spaces made hyphens, a repeated name numbered -1, -2...). Links to other
  sites (a scheme such as https:) are not followed. Code (fenced blocks,
  indented blocks, spans in backticks) holds no links.
- No item of a page (a paragraph, a list item or a table row) runs past 400
  words: each is what a reader takes in at once.

Usage: check_docs.py SOURCE_DIR
Prints each fault as "FAIL: PAGE:LINE: ..." and exits 1 when there is one.
"""
import glob
import os
import re
import sys

MAX_ITEM_WORDS = 400

LINK = re.compile(r"!?\[((?:[^\[\]]|\[[^\[\]]*\])*)\]\(\s*<?([^()\s<>]*(?:\([^()\s]*\)[^()\s<>]*)*)>?(?:\s+\"[^\"]*\")?\s*\)")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")
FENCE = re.compile(r"^\s*(```|~~~)")
LIST_ITEM = re.compile(r"^\s*([-*+]|\d+[.)])\s")


def text_lines(path, spans=False):
    """The page's lines with its code blanked out: (number, line) pairs, a
    line of code given as "" (code spans too, unless `spans`)."""
    out = []
    fenced = False
    previous_blank = True
    in_list = False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f.read().split("\n"), 1):
            if FENCE.match(line):
                fenced = not fenced
                out.append((number, ""))
                continue
            # An indented block starts after a blank line outside a list.
            indented = line.startswith("    ") and previous_blank and not in_list
            if fenced or (indented and line.strip()):
                out.append((number, ""))
                previous_blank = False
                continue
            if not line.strip():
                previous_blank = True
                out.append((number, ""))
                continue
            in_list = bool(LIST_ITEM.match(line)) or (in_list and line.startswith(" "))
            previous_blank = False
            # Code spans hold no links.
            out.append((number, line if spans else re.sub(r"`+[^`]*`+", "", line)))
    return out


def slug(heading):
    text = LINK.sub(lambda m: m.group(1), heading)
    text = text.replace("`", "").strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    names = set()
    seen = {}
    for _, line in text_lines(path, spans=True):
        m = re.match(r"^\s{0,3}#{1,6}\s+(.*?)\s*#*\s*$", line)
        if not m:
            continue
        base = slug(m.group(1))
        count = seen.get(base, 0)
        seen[base] = count + 1
        names.add(base if count == 0 else "%s-%d" % (base, count))
    return names


def items(path):
    """The page's paragraphs, list items and table rows: (first line, words).
    A list item's marker and a row's bars between its cells are not words."""
    out = []
    current = None
    for number, line in text_lines(path, spans=True):
        stripped = line.strip()
        if not stripped or stripped.startswith("#") or stripped.startswith("|") or LIST_ITEM.match(line):
            if current:
                out.append(current)
            current = None
            if stripped.startswith("|"):
                out.append((number, [w for w in stripped.split() if w != "|"]))
            elif stripped and not stripped.startswith("#"):
                current = (number, LIST_ITEM.sub("", line, count=1).split())
            continue
        if current:
            current[1].extend(stripped.split())
        else:
            current = (number, stripped.split())
    if current:
        out.append(current)
    return out


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
    pages = [os.path.join(root, "README.md")] + sorted(glob.glob(os.path.join(root, "docs", "*.md")))
    faults = []
    links = 0
    cache = {}
    for page in pages:
        name = os.path.relpath(page, root)
        for number, line in text_lines(page):
            for m in LINK.finditer(line):
                target = m.group(2)
                if not target or SCHEME.match(target):
                    continue
                links += 1
                path, _, anchor = target.partition("#")
                where = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
                if not os.path.exists(where):
                    faults.append("%s:%d: the link %s leads to %s, which does not exist"
                                  % (name, number, target, os.path.relpath(where, root)))
                    continue
                if anchor and where.endswith(".md"):
                    if where not in cache:
                        cache[where] = anchors(where)
                    if anchor not in cache[where]:
                        faults.append("%s:%d: the link %s: %s has no heading #%s"
                                      % (name, number, target, os.path.relpath(where, root), anchor))
    for page in pages:
        for number, words in items(page):
            if len(words) > MAX_ITEM_WORDS:
                faults.append("%s:%d: an item of %d words, past the %d a reader takes in at once"
                              % (os.path.relpath(page, root), number, len(words), MAX_ITEM_WORDS))
    for f in faults:
        print("FAIL: " + f)
    print("%d pages, %d relative links, %d faults" % (len(pages), links, len(faults)))
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
