#!/usr/bin/env python3
"""Regenerates compute_sql_pb2.py from the repository's proto/compute_sql.proto.

Usage: generate_compute_sql_pb2.py [--check]

Runs the protocol buffer compiler (protoc, Debian package protobuf-compiler)
for Python and makes the module build its descriptors in a descriptor pool of
its own instead of the process-wide default pool, so that a script importing
it never clashes with another module describing the same package. With
--check nothing is written; the exit status is 0 when the checked-in module
is what the current schema generates, 1 otherwise.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
PROTO_DIR = os.path.join(ROOT, "proto")
TARGET = os.path.join(HERE, "compute_sql_pb2.py")

DEFAULT_POOL = "_descriptor_pool.Default().AddSerializedFile("
OWN_POOL = "_descriptor_pool.DescriptorPool().AddSerializedFile("


def generate():
    with tempfile.TemporaryDirectory() as out:
        subprocess.run(["protoc", "-I" + PROTO_DIR, "--python_out=" + out,
                        os.path.join(PROTO_DIR, "compute_sql.proto")], check=True)
        with open(os.path.join(out, "compute_sql_pb2.py"), encoding="utf-8") as f:
            text = f.read()
    if text.count(DEFAULT_POOL) != 1:
        raise SystemExit("unexpected protoc output: no single default-pool registration")
    return text.replace(DEFAULT_POOL, OWN_POOL)


def main():
    text = generate()
    if sys.argv[1:] == ["--check"]:
        with open(TARGET, encoding="utf-8") as f:
            current = f.read()
        if current != text:
            print(f"{TARGET} is out of date; run {os.path.basename(__file__)}", file=sys.stderr)
            return 1
        return 0
    with open(TARGET, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
