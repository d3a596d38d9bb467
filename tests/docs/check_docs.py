#!/usr/bin/env python3
"""Checks the project's Markdown pages: the README stays a short front page
(under MAX_README_LINES lines), and every relative link in README.md,
docs/*.md and tests/netfs/README.md leads somewhere: to a file or folder
that exists, and, with a #anchor, to a heading of that page (GitHub's way
of naming headings: lower case, punctuation dropped, spaces to hyphens, a
repeated heading numbered -1, -2, ...).

Links to web addresses and mail are left alone (no network); so is
anything inside code spans and code blocks.

Usage: check_docs.py [SOURCE_DIR]   (default: the tree this file is in)
Exit code 0 when all holds, 1 with one line per fault otherwise."""
import re
import sys
from pathlib import Path

MAX_README_LINES = 250

# [text](target) and ![alt](target), the target up to the first blank or
# closing parenthesis; an optional "title" after it is ignored.
INLINE_LINK = re.compile(r"!?\[(?:[^\]\\]|\\.)*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
# [label]: target
REFERENCE_DEF = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$")
HEADING = re.compile(r"^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^\s{0,3}(```|~~~)")
CODE_SPAN = re.compile(r"(`+)(?:(?!\1).)+?\1")
EXTERNAL = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")  # https:, mailto:, ...


def prose_lines(text, keep_code_spans=False):
    """(line number, line) outside fenced and indented code blocks, with code
    spans blanked out unless asked to keep them."""
    in_fence = None
    previous_blank = True
    in_indented = False
    for number, line in enumerate(text.splitlines(), 1):
        fence = FENCE.match(line)
        if in_fence:
            if fence and fence.group(1) == in_fence:
                in_fence = None
            continue
        if fence:
            in_fence = fence.group(1)
            continue
        blank = not line.strip()
        # An indented block starts after a blank line (list items' own
        # continuation lines are indented too, but never follow a blank line
        # with four spaces of plain text in these pages).
        if line.startswith("    ") and (previous_blank or in_indented):
            in_indented = True
            previous_blank = blank
            continue
        if not blank:
            in_indented = False
        previous_blank = blank
        yield number, line if keep_code_spans else CODE_SPAN.sub("", line)


def anchor(heading):
    """GitHub's anchor for a heading's text."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link keeps its text
    text = text.replace("`", "").lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path, cache={}):
    if path not in cache:
        found = set()
        seen = {}
        for _, line in prose_lines(path.read_text(encoding="utf-8"), keep_code_spans=True):
            m = HEADING.match(line)
            if not m:
                continue
            base = anchor(m.group(2))
            n = seen.get(base, 0)
            seen[base] = n + 1
            found.add(base if n == 0 else f"{base}-{n}")
        cache[path] = found
    return cache[path]


def links(text):
    for number, line in prose_lines(text):
        for m in INLINE_LINK.finditer(line):
            yield number, m.group(1)
        m = REFERENCE_DEF.match(line)
        if m:
            yield number, m.group(1)


def check_page(page, root):
    faults = []
    for number, target in links(page.read_text(encoding="utf-8")):
        where = f"{page.relative_to(root)}:{number}"
        if not target or EXTERNAL.match(target):
            continue
        file_part, _, fragment = target.partition("#")
        dest = (page.parent / file_part).resolve() if file_part else page
        if file_part.startswith("/"):
            faults.append(f"{where}: '{target}' is an absolute path (it breaks outside this tree)")
            continue
        if not dest.exists():
            faults.append(f"{where}: '{target}' leads to no file")
            continue
        try:
            dest.relative_to(root)
        except ValueError:
            faults.append(f"{where}: '{target}' leads out of the source tree")
            continue
        if fragment:
            if dest.suffix != ".md" or dest.is_dir():
                faults.append(f"{where}: '{target}' has an anchor on a page that is not Markdown")
            elif fragment not in anchors(dest):
                faults.append(f"{where}: '{target}': no heading '#{fragment}' in {dest.relative_to(root)}")
    return faults


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[2]).resolve()
    readme = root / "README.md"
    pages = [readme, *sorted((root / "docs").glob("*.md")), root / "tests/netfs/README.md"]
    faults = []
    for page in pages:
        if not page.exists():
            faults.append(f"{page.relative_to(root)} is missing")
            continue
        faults += check_page(page, root)
    lines = len(readme.read_text(encoding="utf-8").splitlines()) if readme.exists() else 0
    if lines >= MAX_README_LINES:
        faults.append(f"README.md has {lines} lines: keep it under {MAX_README_LINES} (topics go to docs/)")
    for fault in faults:
        print(fault)
    print(f"{len(pages)} pages checked, README.md {lines} lines: {'ok' if not faults else f'{len(faults)} fault(s)'}")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
