#!/usr/bin/python3
"""Every relative link of the project's documentation resolves: README.md,
docs/*.md, bench/README.md and fuzz/README.md. A link to a file or folder
must name one that exists; a link with a #fragment must name a heading (or
an <a id/name>) of the Markdown file it points to, by GitHub's anchor rule.
Links with a scheme (https:, mailto:) are not followed. Each broken link is
named by file, line and target.

  check_links.py SOURCE_DIR [--ignore PATH]...

--ignore leaves out links to PATH (relative to SOURCE_DIR), for a look at
the rest while a file is still to come.
"""

import argparse
import functools
import re
import sys
from pathlib import Path

FENCE = re.compile(r"^\s*(```|~~~)")
CODE_SPAN = re.compile(r"(`+)(.+?)\1")
INLINE_LINK = re.compile(r"!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE_LINK = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s.*)?$")
HTML_LINK = re.compile(r"""<(?:a|img)\b[^>]*?\b(?:href|src)\s*=\s*["']([^"']+)["']""", re.IGNORECASE)
HTML_ANCHOR = re.compile(r"""<a\b[^>]*?\b(?:id|name)\s*=\s*["']([^"']+)["']""", re.IGNORECASE)
HEADING = re.compile(r"^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def prose_lines(text):
    """(line number, line) outside fenced code blocks, code spans blanked."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            yield number, CODE_SPAN.sub(lambda m: "code", line)


def heading_text(markdown):
    """A heading's text as rendered: code spans kept bare, links as their text."""
    text = CODE_SPAN.sub(lambda m: m.group(2).strip(), markdown)
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", text)
    return re.sub(r"<[^>]+>", "", text)


def slug(text):
    text = heading_text(text).strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


@functools.lru_cache(maxsize=None)
def anchors(path):
    """The anchors of a Markdown file: its headings' (a repeated one gets
    -1, -2, ...) and those of <a id> or <a name>."""
    found = set()
    counts = {}
    fenced = False
    for line in path.read_text(encoding="utf-8").splitlines():
        if FENCE.match(line):
            fenced = not fenced
            continue
        if fenced:
            continue
        heading = HEADING.match(line)
        if heading:
            base = slug(heading.group(2))
            seen = counts.get(base, 0)
            counts[base] = seen + 1
            found.add(base if seen == 0 else f"{base}-{seen}")
        found.update(HTML_ANCHOR.findall(line))
    return frozenset(found)


def targets(line):
    yield from INLINE_LINK.findall(line)
    yield from HTML_LINK.findall(line)
    reference = REFERENCE_LINK.match(line)
    if reference:
        yield reference.group(1)


def check(source, document, ignored):
    problems = []
    text = document.read_text(encoding="utf-8")
    for number, line in prose_lines(text):
        for target in targets(line):
            if SCHEME.match(target):
                continue
            file_part, _, fragment = target.partition("#")
            resolved = (document.parent / file_part).resolve() if file_part else document.resolve()
            if resolved in ignored:
                continue
            where = f"{document.relative_to(source)}:{number}: {target}"
            if not resolved.exists():
                problems.append(f"{where}: no such file or folder")
            elif fragment:
                if resolved.is_dir() or resolved.suffix != ".md":
                    problems.append(f"{where}: a #fragment on something that is not a Markdown file")
                elif fragment not in anchors(resolved):
                    problems.append(f"{where}: no heading with anchor #{fragment} in {resolved.relative_to(source)}")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("source", type=Path)
    parser.add_argument("--ignore", action="append", default=[], metavar="PATH")
    arguments = parser.parse_args()
    source = arguments.source.resolve()
    ignored = {(source / path).resolve() for path in arguments.ignore}

    documents = [source / "README.md", *sorted((source / "docs").glob("*.md")),
                 source / "bench" / "README.md", source / "fuzz" / "README.md"]
    problems = []
    checked = 0
    for document in documents:
        if not document.is_file():
            problems.append(f"{document.relative_to(source)}: missing")
            continue
        problems += check(source, document, ignored)
        checked += 1
    for problem in problems:
        print(problem, file=sys.stderr)
    print(f"{checked} documents, {len(problems)} broken links")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
