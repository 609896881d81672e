#!/usr/bin/env python3
"""Checks the links of the project's Markdown pages: every relative link names a file that exists,
and every #anchor a heading of the page it points into (as GitHub derives anchors from headings).

Usage: check_links.py ROOT [PAGE...]; without pages, the README, CONTRIBUTING, CHANGELOG, SECURITY
and every page of doc/. Prints each broken link as PAGE:LINE: LINK: WHY and exits 1 if any.
"""
import pathlib
import re
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^\s*(```|~~~)")


def lines_outside_code(text):
    """Yields (line number, line) for the lines outside fenced code blocks, inline code removed."""
    fenced = False
    for number, line in enumerate(text.splitlines(), start=1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            yield number, re.sub(r"`[^`]*`", "", line)


def anchor_of(heading):
    """GitHub's anchor for a heading: lower case, punctuation dropped, blanks as hyphens."""
    text = re.sub(r"`", "", heading).strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    found = set()
    for _, line in lines_outside_code(path.read_text(encoding="utf-8")):
        match = HEADING.match(line)
        if match:
            anchor = anchor_of(match.group(1))
            suffix, candidate = 0, anchor
            while candidate in found:
                suffix += 1
                candidate = f"{anchor}-{suffix}"
            found.add(candidate)
    return found


def check(root, page):
    problems = []
    for number, line in lines_outside_code(page.read_text(encoding="utf-8")):
        for target in LINK.findall(line):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target):  # http:, https:, mailto:
                continue
            path_part, _, anchor = target.partition("#")
            destination = (page.parent / path_part).resolve() if path_part else page
            where = f"{page.relative_to(root)}:{number}: {target}"
            if not destination.exists():
                problems.append(f"{where}: no such file")
            elif anchor and destination.suffix == ".md" and anchor not in anchors(destination):
                problems.append(f"{where}: no heading with the anchor #{anchor}")
    return problems


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    root = pathlib.Path(sys.argv[1]).resolve()
    pages = [pathlib.Path(p).resolve() for p in sys.argv[2:]]
    if not pages:
        pages = [root / name for name in ("README.md", "CONTRIBUTING.md", "CHANGELOG.md",
                                          "SECURITY.md")]
        pages += sorted((root / "doc").glob("*.md"))
    problems = [problem for page in pages for problem in check(root, page)]
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
