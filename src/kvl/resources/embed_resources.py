#!/usr/bin/env python3
"""Generates the C++ source that embeds the enclave-side resources.

Usage: embed_resources.py MANIFEST RESOURCE_DIR OUTPUT_CPP

Reads the manifest (lines "name path", "name template version=N", or
"include path" of another manifest), embeds every distinct text once as a
string literal (files or template versions with the same bytes share one)
and writes a sorted table of (name, text, configuration) entries. A template
line embeds the text that RESOURCE_DIR/render_template.py renders from the
template for version N. Each literal starts with the bytes that make the text
the length-delimited static-content worker configuration that serves it, so
that the compilers place that configuration without encoding it. The output
depends on the manifest and the file bytes only, never on the machine that
builds it.
"""
import importlib.util
import sys


def read_manifest(path, resource_dir, entries=None, seen=None, visited=None):
    """The (name, file) entries of a manifest, sorted by name. A line
    "include FILE" reads another manifest (relative to the resource
    directory) in its place."""
    top = entries is None
    entries = [] if top else entries
    seen = set() if seen is None else seen
    visited = set() if visited is None else visited
    if path in visited:
        raise SystemExit(f"{path}: included twice")
    visited.add(path)
    with open(path, encoding="utf-8") as manifest:
        for number, line in enumerate(manifest, start=1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            parts = line.split()
            if len(parts) == 3 and parts[2].startswith("version=") and parts[2][len("version="):].isdigit():
                parts[1] = f"{parts[1]}@{int(parts[2][len('version='):])}"
                del parts[2]
            if len(parts) != 2:
                raise SystemExit(f"{path}:{number}: expected 'name path', 'name template version=N' or 'include path'")
            if parts[0] == "include":
                read_manifest(f"{resource_dir}/{parts[1]}", resource_dir, entries, seen, visited)
                continue
            name, file = parts
            if name in seen:
                raise SystemExit(f"{path}:{number}: resource {name} given twice")
            seen.add(name)
            entries.append((name, file))
    return sorted(entries) if top else entries


# '?' is written in octal so that no sequence of the text reads as a trigraph;
# octal escapes take at most three digits, so a following digit stays a digit.
SIMPLE_ESCAPES = {0x0A: "\\n", 0x09: "\\t", 0x22: '\\"', 0x5C: "\\\\"}


def literal_lines(data, width=96):
    """The bytes as C++ string literal lines, every byte exactly represented."""
    line = []
    length = 0
    for byte in data:
        if byte in SIMPLE_ESCAPES:
            token = SIMPLE_ESCAPES[byte]
        elif 0x20 <= byte < 0x7F and byte != 0x3F:
            token = chr(byte)
        else:
            token = "\\%03o" % byte
        line.append(token)
        length += len(token)
        if byte == 0x0A or length >= width:
            yield '"' + "".join(line) + '"'
            line = []
            length = 0
    if line:
        yield '"' + "".join(line) + '"'


def varint(n):
    out = bytearray()
    while n >= 0x80:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def configuration_head(size):
    """The bytes before a text of `size` bytes in its length-delimited
    StaticContentWorkerConfiguration: the configuration's length, the field
    "content" (2) holding a StaticContent whose field "content" (1) holds the
    text, which the encoder leaves out when it is empty. The unit tests
    compare every entry with the codec's encoding."""
    inner = (b"\x0a" + varint(size)) if size else b""
    static_content = b"\x12" + varint(len(inner) + size) + inner
    return varint(len(static_content) + size) + static_content


def read_text(resource_dir, file):
    """The bytes of a manifest entry's file, or of "template@N" rendered for
    version N."""
    template, at, version = file.partition("@")
    if not at:
        with open(f"{resource_dir}/{file}", "rb") as f:
            return f.read()
    spec = importlib.util.spec_from_file_location("render_template", f"{resource_dir}/render_template.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.render_file(f"{resource_dir}/{template}", int(version)).encode("utf-8")


def main():
    manifest_path, resource_dir, output_path = sys.argv[1:4]
    entries = read_manifest(manifest_path, resource_dir)
    # A text that several files (or template versions) give is embedded once.
    files = sorted({file for _, file in entries})
    texts = {file: read_text(resource_dir, file) for file in files}
    first = {}
    for file in files:
        first.setdefault(texts[file], file)
    position = {file: i for i, file in enumerate(files)}
    index = {file: position[first[texts[file]]] for file in files}

    out = [
        "// Generated by embed_resources.py from the resource manifest. Do not edit.",
        "#include <array>",
        "#include <string_view>",
        "",
        '#include "kvl/resources/resources.hpp"',
        "",
        "namespace kvl::resources::detail {",
        "namespace {",
        "",
    ]
    heads = {}
    for file in files:
        if first[texts[file]] != file:
            continue
        data = texts[file]
        head = configuration_head(len(data))
        heads[index[file]] = len(head)
        out.append(f"// {file}: its configuration's first {len(head)} bytes, then the text")
        out.append(f"constexpr char kFile{index[file]}[] =")
        lines = list(literal_lines(head)) + (list(literal_lines(data)) or ['""'])
        out.extend("    " + line for line in lines)
        out[-1] += ";"
        out.append(f"static_assert(sizeof(kFile{index[file]}) == {len(head)} + {len(data)} + 1);")
        out.append("")
    out.append("}  // namespace")
    out.append("")
    out.append(f"const std::array<Entry, {len(entries)}> kEntries = {{{{")
    for name, file in entries:
        i = index[file]
        out.append(f'    {{"{name}", std::string_view(kFile{i} + {heads[i]}, sizeof(kFile{i}) - {heads[i]} - 1),')
        out.append(f'     std::string_view(kFile{i}, sizeof(kFile{i}) - 1)}},')
    out.append("}};")
    out.append("")
    out.append("std::span<const Entry> entries() { return kEntries; }")
    out.append("")
    out.append("}  // namespace kvl::resources::detail")
    text = "\n".join(out) + "\n"

    try:
        with open(output_path, encoding="utf-8") as existing:
            unchanged = existing.read() == text
    except OSError:
        unchanged = False
    if not unchanged:
        with open(output_path, "w", encoding="utf-8") as f:
            f.write(text)


if __name__ == "__main__":
    main()
