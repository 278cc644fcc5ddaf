#!/usr/bin/env python3
"""Prose sentences of the German manual pages, one per line.

Formats every page under the German manual tree (Debian package
`manpages-de`, a developer-only dependency) with `man -l` into plain text,
joins each paragraph into one line, splits it into sentences and keeps the
ones that read as prose: they start with a capital letter, end in ".", "!"
or "?", hold at least five words and consist mostly of ordinary words
(synopses, option lists and code lines drop out). Duplicates (the
translators' notes every page carries) are written once, in a stable order.

Usage: extract_sentences.py [MAN_ROOT] > sentences.txt
"""

import concurrent.futures
import os
import pathlib
import re
import subprocess
import sys

MAN_ROOT = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "/usr/share/man/de")

# A sentence ends at ".", "!" or "?" followed by white space and a capital
# letter or an opening quote; "z. B. Der" splits wrongly and is rare.
SPLIT = re.compile(r'(?<=[.!?])\s+(?=[A-ZÄÖÜ„"»])')
WORD = re.compile(r"^[A-Za-zÄÖÜäöüß][A-Za-zÄÖÜäöüß\-]*[.,;:!?)]*$")
ABBREVIATION_END = re.compile(r"\b(?:z\.\s?B|d\.\s?h|u\.\s?a|bzw|ggf|usw|vgl|evtl|etc|Nr|bspw|inkl|s\.\s?o|s\.\s?u|ca)\.$")


def formatted(page: pathlib.Path) -> str:
    env = dict(os.environ, MANWIDTH="4000", LC_ALL="C.UTF-8", MAN_KEEP_FORMATTING="")
    try:
        out = subprocess.run(
            ["man", "--no-hyphenation", "--no-justification", "-E", "UTF-8", "-l", str(page)],
            env=env, capture_output=True, timeout=60, check=False).stdout
    except subprocess.TimeoutExpired:
        return ""
    # Strip overstrike bold and underline, should any be left.
    text = out.decode("utf-8", errors="replace")
    return re.sub(r".\x08", "", text)


def paragraphs(text: str):
    current = []
    for line in text.splitlines():
        stripped = line.strip()
        if not stripped:
            if current:
                yield " ".join(current)
                current = []
            continue
        # Each paragraph is one line at this width; an indented tag line
        # (an option name) is a paragraph of its own.
        current.append(stripped)
        yield " ".join(current)
        current = []
    if current:
        yield " ".join(current)


def sentences(paragraph: str):
    pieces = SPLIT.split(re.sub(r"\s+", " ", paragraph).strip())
    merged = []
    for piece in pieces:
        if merged and ABBREVIATION_END.search(merged[-1]):
            merged[-1] += " " + piece
        else:
            merged.append(piece)
    return merged


def is_prose(sentence: str) -> bool:
    if not sentence or sentence[-1] not in ".!?":
        return False
    if not (sentence[0].isupper() or sentence[0] in "„\"»"):
        return False
    tokens = sentence.split()
    if len(tokens) < 5:
        return False
    words = sum(1 for t in tokens if WORD.match(t.lstrip("„\"»(")))
    return words / len(tokens) >= 0.7


def page_sentences(page: pathlib.Path):
    found = []
    for paragraph in paragraphs(formatted(page)):
        found.extend(s for s in sentences(paragraph) if is_prose(s))
    return found


def main() -> None:
    pages = sorted(p for p in MAN_ROOT.glob("man*/*") if p.is_file())
    seen = set()
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        for found in pool.map(page_sentences, pages):
            for sentence in found:
                if sentence not in seen:
                    seen.add(sentence)
                    sys.stdout.write(sentence + "\n")


if __name__ == "__main__":
    main()
