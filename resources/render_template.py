#!/usr/bin/env python3
"""Renders one version's text from a template shared by several versions.

A template is the text of every version at once. A line "#@ v4-v7" (or
"#@ v4", "#@ v2,v5", "#@ v2-v3,v6") opens a block whose lines belong only to
the listed versions; "#@ end" closes it. Blocks do not nest. Every other line
belongs to all versions, and "@VERSION@" in it is the version number. Lines
starting with "#@#" are notes on the template and belong to no version.

A template declares the versions it serves, once, before its first block or
include: "#@ serves v0-v1,v4-v7". Rendering it for any other version is
refused, as is a template that declares none: a version it was not written
for would get a text made of whatever lines happen to hold for it.

A line "#@ include FILE" stands for the text of FILE (relative to the
directory of this renderer, resources/) rendered for the same version: the
text several templates share, such as the preamble that unpacks the worker
package. Words after FILE are switches the included text is rendered with
("#@ include package_preamble.py.in flat"); a block head of the included
text may name them besides the versions: "#@ flat" holds lines for the
includes that give the switch, "#@ not flat" for those that do not, and
"#@ flat v0" the lines of version 0 of the includes that give it (every
condition of a head must hold). A switch that the included text does not
know is refused. An included text includes no other; inside a block it is
placed only for the block's versions.

Usage: render_template.py TEMPLATE VERSION [OUTPUT]  (default: standard output)
"""
import os
import re
import sys

DIRECTIVE = "#@ "
NOTE = "#@#"
INCLUDE = "include "
RESOURCE_DIR = os.path.dirname(os.path.abspath(__file__))
SWITCH = re.compile(r"[a-z_][a-z0-9_]*")
SERVES = "serves "
RESERVED = ("end", "include", "not", "serves")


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


def parse_head(head):
    """The conditions of a block head: the set of versions it names (None:
    every version) and the switches it tests ({switch: whether it is given})."""
    versions, switches = None, {}
    words = head.split()
    while words:
        word = words.pop(0)
        wanted = word != "not" or not words
        if not wanted:
            word = words.pop(0)
        if re.match(r"v\d", word):
            if not wanted:  # "not" negates a switch only
                raise ValueError(f"not a version list: {head!r}")
            if versions is not None:
                raise ValueError(f"two version lists: {head!r}")
            versions = parse_versions(word)
        elif SWITCH.fullmatch(word) and word not in RESERVED:
            switches[word] = wanted
        else:
            raise ValueError(f"not a version list: {head!r}")
    return versions, switches


def read_resource(name):
    """The text of a file relative to the resource directory."""
    with open(os.path.join(RESOURCE_DIR, name), encoding="utf-8", newline="") as f:
        return f.read()


def render(template, version, include=read_resource, switches=()):
    """The text of `version` (an int) from the template text; `include` gives
    the text of a file named by an include line (None: no includes);
    `switches` are those an include line gave the template."""
    out = []
    block = None
    known = set()
    served = None
    for number, line in enumerate(template.splitlines(keepends=True), start=1):
        if line.startswith(NOTE):
            continue
        if line.startswith(DIRECTIVE):
            head = line[len(DIRECTIVE):].strip()
            if head.startswith(SERVES):
                if include is None:
                    raise ValueError(f"line {number}: an included text declares no versions")
                if served is not None or block is not None or out:
                    raise ValueError(f"line {number}: the versions served are declared once, before everything else")
                served = parse_versions(head[len(SERVES):].strip())
                if version not in served:
                    raise ValueError(f"version {version} is not one this template serves ({head[len(SERVES):].strip()})")
                continue
            if include is not None and served is None:
                raise ValueError(f"line {number}: the template declares no versions (\"#@ serves vN-vM\" first)")
            if head.startswith(INCLUDE):
                if include is None:
                    raise ValueError(f"line {number}: an included text includes no other")
                name, *given = head[len(INCLUDE):].split()
                if block is None or block:
                    try:
                        out.append(render(include(name), version, include=None, switches=frozenset(given)))
                    except ValueError as error:
                        raise ValueError(f"line {number}: {name}: {error}") from error
                continue
            if head == "end":
                if block is None:
                    raise ValueError(f"line {number}: 'end' outside a block")
                block = None
            else:
                if block is not None:
                    raise ValueError(f"line {number}: blocks do not nest")
                versions, conditions = parse_head(head)
                known.update(conditions)
                block = (versions is None or version in versions) and \
                    all((name in switches) == wanted for name, wanted in conditions.items())
            continue
        if block is None or block:
            out.append(line.replace("@VERSION@", str(version)))
    if block is not None:
        raise ValueError("unclosed block at the end of the template")
    if include is not None and served is None:
        raise ValueError("the template declares no versions (\"#@ serves vN-vM\" first)")
    unknown = sorted(set(switches) - known)
    if unknown:
        raise ValueError(f"no switch {', '.join(unknown)} in the included text")
    return "".join(out)


def render_file(path, version):
    with open(path, encoding="utf-8", newline="") as f:
        return render(f.read(), version)


def main():
    if len(sys.argv) not in (3, 4):
        raise SystemExit(__doc__)
    try:
        text = render_file(sys.argv[1], int(sys.argv[2]))
    except ValueError as error:
        raise SystemExit(f"{sys.argv[1]}: {error}") from None
    if len(sys.argv) == 4:
        with open(sys.argv[3], "w", encoding="utf-8", newline="") as f:
            f.write(text)
    else:
        sys.stdout.write(text)


if __name__ == "__main__":
    main()
