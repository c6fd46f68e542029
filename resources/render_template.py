#!/usr/bin/env python3
"""Renders one version's text from a template shared by several versions.

A template is the text of every version at once. A line "#@ v4-v7" (or
"#@ v4", "#@ v2,v5", "#@ v2-v3,v6") opens a block whose lines belong only to
the listed versions; "#@ end" closes it. Blocks do not nest. Every other line
belongs to all versions, and "@VERSION@" in it is the version number. Lines
starting with "#@#" are notes on the template and belong to no version.
A line "#@ include FILE" stands for the text of FILE (relative to the
directory of this renderer, resources/) rendered for the same version: the
text several templates share, such as the preamble that unpacks the worker
package. An included text includes no other; inside a block it is placed
only for the block's versions.

Usage: render_template.py TEMPLATE VERSION [OUTPUT]  (default: standard output)
"""
import os
import sys

DIRECTIVE = "#@ "
NOTE = "#@#"
INCLUDE = "include "
RESOURCE_DIR = os.path.dirname(os.path.abspath(__file__))


def parse_versions(spec):
    """The set of versions of a block head such as "v2-v3,v6"."""
    versions = set()
    for part in spec.split(","):
        first, _, last = part.strip().partition("-")
        if not first.startswith("v") or (last and not last.startswith("v")):
            raise ValueError(f"not a version list: {spec!r}")
        low = int(first[1:])
        high = int(last[1:]) if last else low
        if high < low:
            raise ValueError(f"empty version range: {spec!r}")
        versions.update(range(low, high + 1))
    return versions


def read_resource(name):
    """The text of a file relative to the resource directory."""
    with open(os.path.join(RESOURCE_DIR, name), encoding="utf-8", newline="") as f:
        return f.read()


def render(template, version, include=read_resource):
    """The text of `version` (an int) from the template text; `include` gives
    the text of a file named by an include line (None: no includes)."""
    out = []
    block = None
    for number, line in enumerate(template.splitlines(keepends=True), start=1):
        if line.startswith(NOTE):
            continue
        if line.startswith(DIRECTIVE):
            head = line[len(DIRECTIVE):].strip()
            if head.startswith(INCLUDE):
                if include is None:
                    raise ValueError(f"line {number}: an included text includes no other")
                if block is None or version in block:
                    out.append(render(include(head[len(INCLUDE):].strip()), version, include=None))
                continue
            if head == "end":
                if block is None:
                    raise ValueError(f"line {number}: 'end' outside a block")
                block = None
            else:
                if block is not None:
                    raise ValueError(f"line {number}: blocks do not nest")
                block = parse_versions(head)
            continue
        if block is None or version in block:
            out.append(line.replace("@VERSION@", str(version)))
    if block is not None:
        raise ValueError("unclosed block at the end of the template")
    return "".join(out)


def render_file(path, version):
    with open(path, encoding="utf-8", newline="") as f:
        return render(f.read(), version)


def main():
    if len(sys.argv) not in (3, 4):
        raise SystemExit(__doc__)
    text = render_file(sys.argv[1], int(sys.argv[2]))
    if len(sys.argv) == 4:
        with open(sys.argv[3], "w", encoding="utf-8", newline="") as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
