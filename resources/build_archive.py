#!/usr/bin/env python3
"""Builds a package archive resource reproducibly from a source tree.

Usage: build_archive.py SOURCE_DIR[+OVERLAY_DIR...] OUTPUT.tar.gz [--prefix NAME] [--gzip-name FILE]
       build_archive.py --check       (rebuild every archive of archives.txt
                                       and compare with the checked-in files)
       build_archive.py --update      (rebuild every archive of archives.txt
                                       in place and record its new digest)

The archive holds the regular files below SOURCE_DIR (member names relative to
it, optionally below PREFIX/), sorted by name, each with mode 0644, owner and
group 0 without names and modification time 0, in GNU tar format; it is
compressed by gzip with time 0 and without a file name, or with the name
given (an archive whose readers expect its gzip header to name the tar file). The tar stream depends
on the tree alone. The compressed bytes depend also on the zlib release, so
archives.txt records the SHA-256 of every checked-in archive and the tests
compare both the recorded digest and the uncompressed stream.

archives.txt lines: "archive source_dir sha256 [prefix] [name=GZIP_NAME]"
relative to this directory; '#' starts a comment.

A source may be several trees joined by '+' ("shared+per_version"): their
files are taken together, each named relative to its own tree, so archives
that differ in a few files share one tree and keep only those files apart.
A file present in two of the trees is an error, never a silent override.

"""
import gzip
import hashlib
import io
import os
import re
import sys
import tarfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import render_template  # noqa: E402  (beside this file)

sys.path.remove(HERE)
SKIPPED = {"__pycache__", ".DS_Store"}


def tree_files(source_dir):
    """Regular files below source_dir, as sorted relative POSIX paths."""
    found = []
    for root, dirs, files in os.walk(source_dir):
        dirs[:] = [d for d in dirs if d not in SKIPPED]
        for name in files:
            if name in SKIPPED or name.endswith(".pyc"):
                continue
            path = os.path.join(root, name)
            if os.path.isfile(path) and not os.path.islink(path):
                found.append(os.path.relpath(path, source_dir).replace(os.sep, "/"))
    return sorted(found)


def source_files(source):
    """(relative path, full path) of the files of a source of one or more
    '+'-joined trees, sorted by relative path."""
    found = {}
    for tree in source.split("+"):
        for relative in tree_files(tree):
            if relative in found:
                raise ValueError(f"{relative} is in more than one tree of {source}")
            found[relative] = os.path.join(tree, relative)
    return sorted(found.items())


def shipped(relative, data):
    """A file's bytes as the archive holds them: a Python file without the
    build's directives ("#@" lines, which place parts of a module into the
    self-contained scripts; see render_template.py), nor the lines of
    blocks that hold only for such a script."""
    if not relative.endswith(".py") or b"#@" not in data:
        return data
    text = data.decode("utf-8")
    if re.search(r"^#@ .*\bv\d", text, re.M):
        raise ValueError(f"{relative}: a package file holds no version block")
    return render_template.render(text, 0, include=None).encode("utf-8")


def tar_stream(source_dir, prefix=""):
    """The uncompressed tar bytes of the source (one tree or '+'-joined trees)."""
    buffer = io.BytesIO()
    with tarfile.open(fileobj=buffer, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for relative, path in source_files(source_dir):
            with open(path, "rb") as f:
                data = shipped(relative, f.read())
            info = tarfile.TarInfo(f"{prefix}/{relative}" if prefix else relative)
            info.size = len(data)
            info.mode = 0o644
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            info.mtime = 0
            info.type = tarfile.REGTYPE
            tar.addfile(info, io.BytesIO(data))
    return buffer.getvalue()


def compress(stream, gzip_name=""):
    out = io.BytesIO()
    with gzip.GzipFile(filename=gzip_name, mode="wb", fileobj=out, compresslevel=9, mtime=0) as gz:
        gz.write(stream)
    return out.getvalue()


def build(source_dir, prefix="", gzip_name=""):
    return compress(tar_stream(source_dir, prefix), gzip_name)


def read_archive_list(path=os.path.join(HERE, "archives.txt")):
    entries = []
    if not os.path.exists(path):
        return entries
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                parts = line.split()
                names = [p[len("name="):] for p in parts[3:] if p.startswith("name=")]
                prefixes = [p for p in parts[3:] if not p.startswith("name=")]
                entries.append((parts[0], parts[1], parts[2], prefixes[0] if prefixes else "",
                                names[0] if names else ""))
    return entries


def source_path(source):
    """A source of archives.txt (relative to this directory) as full paths."""
    return "+".join(os.path.join(HERE, tree) for tree in source.split("+"))


def check():
    failures = 0
    for archive, source, digest, prefix, _ in read_archive_list():
        with open(os.path.join(HERE, archive), "rb") as f:
            checked_in = f.read()
        if hashlib.sha256(checked_in).hexdigest() != digest:
            print(f"{archive}: digest differs from archives.txt")
            failures += 1
        if gzip.decompress(checked_in) != tar_stream(source_path(source), prefix):
            print(f"{archive}: contents differ from {source}")
            failures += 1
    return failures


def update(path=os.path.join(HERE, "archives.txt")):
    """Rebuilds every listed archive and rewrites its digest in the list, for
    when a source tree has changed."""
    digests = {}
    for archive, source, _, prefix, gzip_name in read_archive_list(path):
        data = build(source_path(source), prefix, gzip_name)
        with open(os.path.join(HERE, archive), "wb") as f:
            f.write(data)
        digests[archive] = hashlib.sha256(data).hexdigest()
    lines = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.split("#", 1)[0].split()
            if parts:
                # The third field, wherever the same text occurs elsewhere.
                line = re.sub(r"^(\s*\S+\s+\S+\s+)\S+", lambda m: m.group(1) + digests[parts[0]], line, count=1)
            lines.append(line)
    with open(path, "w", encoding="utf-8") as f:
        f.writelines(lines)


def main(argv):
    if argv[1:] == ["--check"]:
        return 1 if check() else 0
    if argv[1:] == ["--update"]:
        update()
        return 0
    options = dict(zip(argv[3::2], argv[4::2]))
    if len(argv) < 3 or len(argv) % 2 == 0 or not set(options) <= {"--prefix", "--gzip-name"}:
        print(__doc__, file=sys.stderr)
        return 2
    data = build(argv[1], options.get("--prefix", ""), options.get("--gzip-name", ""))
    with open(argv[2], "wb") as f:
        f.write(data)
    print(hashlib.sha256(data).hexdigest())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
