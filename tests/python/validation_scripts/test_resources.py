"""The resource tree: every file the manifest names is there and parses, and
package archives are rebuilt from their source trees reproducibly."""
import gzip
import hashlib
import importlib.util
import io
import pathlib
import py_compile
import re
import subprocess
import sys
import tarfile

import pytest

from enclave.validation import RESOURCES, load_renderer, resource_text


def load_builder():
    spec = importlib.util.spec_from_file_location("build_archive", RESOURCES / "build_archive.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def manifest_files(manifest="manifest.txt"):
    """The files the manifests name: a path, or (template, version) for a
    line "name template version=N"."""
    files = set()
    for line in (RESOURCES / manifest).read_text().splitlines():
        words = line.split()
        if words and not words[0].startswith("#"):
            if len(words) == 3:
                key, _, version = words[2].partition("=")
                assert key == "version" and version.isdigit(), line
                files.add((words[1], int(version)))
            else:
                assert len(words) == 2, line
                if words[0] == "include":
                    files |= set(manifest_files(words[1]))
                else:
                    files.add(words[1])
    return sorted(files, key=str)


@pytest.mark.parametrize("name", manifest_files(), ids=str)
def test_manifest_files_exist_and_parse(name, tmp_path):
    file = name[0] if isinstance(name, tuple) else name
    assert (RESOURCES / file).is_file()
    placed = tmp_path / pathlib.PurePath(file.removesuffix(".in")).name
    if placed.suffix not in (".py", ".sh"):
        return
    placed.write_text(resource_text(name))
    if placed.suffix == ".py":
        py_compile.compile(str(placed), cfile=str(tmp_path / "x.pyc"), doraise=True)
    elif placed.suffix == ".sh":
        assert subprocess.run(["bash", "-n", str(placed)]).returncode == 0


TEMPLATE = """#@# a note on the template only
#@ serves v2-v6
common @VERSION@
#@ v2-v3
two or three
#@ end
#@ v4,v6
four or six
#@ end
last
"""


@pytest.mark.parametrize("version, text", [
    (2, "common 2\ntwo or three\nlast\n"),
    (3, "common 3\ntwo or three\nlast\n"),
    (4, "common 4\nfour or six\nlast\n"),
    (5, "common 5\nlast\n"),
    (6, "common 6\nfour or six\nlast\n"),
])
def test_template_renders_each_versions_lines(version, text):
    assert load_renderer().render(TEMPLATE, version) == text


# Texts that templates include: the fragment has blocks of its own, rendered
# for the including template's version, and blocks for the switches an
# include line gives it.
FRAGMENTS = {
    "head.in": "head @VERSION@\n#@ v3\nhead three\n#@ end\n",
    "nested.in": "#@ include head.in\n",
    "switched.in": "#@ not flat\nplain\n#@ end\n#@ api\napi\n#@ end\n#@ flat v0\nflat zero\n#@ end\n"
                   "#@ flat v1-v2\nflat later\n#@ end\n#@ flat\nflat @VERSION@\n#@ end\n",
}


@pytest.mark.parametrize("template, version, text", [
    ("first\n#@ include head.in\nlast\n", 2, "first\nhead 2\nlast\n"),
    ("first\n#@ include head.in\nlast\n", 3, "first\nhead 3\nhead three\nlast\n"),
    ("#@ v3\n#@ include head.in\n#@ end\nlast\n", 2, "last\n"),
    ("#@ v3\n#@ include head.in\n#@ end\nlast\n", 3, "head 3\nhead three\nlast\n"),
    ("#@ include switched.in\n", 0, "plain\n"),
    ("#@ include switched.in api\n", 0, "plain\napi\n"),
    ("#@ include switched.in flat\n", 0, "flat zero\nflat 0\n"),
    ("#@ include switched.in flat\n", 2, "flat later\nflat 2\n"),
    ("#@ v1\n#@ include switched.in flat\n#@ end\n#@ v2\n#@ include switched.in\n#@ end\n", 1,
     "flat later\nflat 1\n"),
])
def test_template_includes_a_shared_text(template, version, text):
    template = "#@ serves v0-v3\n" + template
    assert load_renderer().render(template, version, include=FRAGMENTS.__getitem__) == text


def test_included_texts_include_no_other():
    with pytest.raises(ValueError, match="line 1: an included text includes no other"):
        load_renderer().render("#@ serves v2\n#@ include nested.in\n", 2, include=FRAGMENTS.__getitem__)


@pytest.mark.parametrize("template, error", [
    ("x\n#@ include switched.in flt\n", "line 4: switched.in: no switch flt in the included text"),
    ("#@ include head.in api\n", "line 3: head.in: no switch api in the included text"),
])
def test_switches_an_included_text_does_not_know_are_refused(template, error):
    with pytest.raises(ValueError, match=re.escape(error)):
        load_renderer().render("#@# note\n#@ serves v2\n" + template, 2, include=FRAGMENTS.__getitem__)


@pytest.mark.parametrize("template, error", [
    ("#@ v2\n#@ v3\n#@ end\n#@ end\n", "line 3: blocks do not nest"),
    ("#@ end\n", "line 2: 'end' outside a block"),
    ("#@ v2\nx\n", "unclosed block"),
    ("#@ 2-3\n#@ end\n", "not a version list"),
    ("#@ v3-v2\n#@ end\n", "empty version range"),
    ("#@ flat v2 v3\n#@ end\n", "two version lists"),
    ("#@ not v2\n#@ end\n", "not a version list"),
    ("#@ flat-v2\n#@ end\n", "not a version list"),
])
def test_template_faults_are_refused(template, error):
    with pytest.raises(ValueError, match=error):
        load_renderer().render("#@ serves v2\n" + template, 2)


# A template serves the versions it declares and no other: a version it was
# not written for would get whatever lines happen to hold for it.
@pytest.mark.parametrize("template, version, error", [
    ("#@ serves v0-v1,v4\nx\n", 2, "version 2 is not one this template serves (v0-v1,v4)"),
    ("#@ serves v0\nx\n", 6, "version 6 is not one this template serves (v0)"),
    ("x\n", 0, "the template declares no versions"),
    ("#@ v0\nx\n#@ end\n", 0, "line 1: the template declares no versions"),
    ("x\n#@ serves v0\n", 0, "line 2: the versions served are declared once, before everything else"),
    ("#@ serves v0\n#@ serves v0\n", 0, "line 2: the versions served are declared once"),
    ("#@ serves v0\n#@ include served.in\n", 0, "line 2: served.in: line 1: an included text declares no versions"),
])
def test_templates_serve_only_the_versions_they_declare(template, version, error):
    fragments = {"served.in": "#@ serves v0\n"}
    with pytest.raises(ValueError, match=re.escape(error)):
        load_renderer().render(template, version, include=fragments.__getitem__)


def test_every_template_refuses_a_version_it_does_not_serve():
    """The command line refuses too (the audience builder's segment ingestion
    is written for the version-0 rooms' form only)."""
    template = RESOURCES / "ab_media" / "common" / "ingest_segments.py.in"
    run = subprocess.run([sys.executable, str(RESOURCES / "render_template.py"), str(template), "6"],
                         capture_output=True, text=True)
    assert run.returncode != 0 and run.stdout == ""
    assert "version 6 is not one this template serves (v0)" in run.stderr
    assert "zv.spark_session(" in load_renderer().render_file(template, 0)


def make_tree(root):
    (root / "pkg" / "sub").mkdir(parents=True)
    (root / "pkg" / "b.py").write_text("B = 2\n")
    (root / "pkg" / "a.py").write_text("A = 1\n")
    (root / "pkg" / "sub" / "c.txt").write_bytes(b"\x00\xff")
    (root / "pkg" / "__pycache__").mkdir()
    (root / "pkg" / "__pycache__" / "a.cpython-311.pyc").write_bytes(b"junk")
    (root / "pkg" / "a.py").chmod(0o755)


def test_archives_are_reproducible(tmp_path):
    builder = load_builder()
    one, two = tmp_path / "one", tmp_path / "two"
    make_tree(one)
    make_tree(two)
    (two / "pkg" / "b.py").touch()  # another modification time
    first = builder.build(str(one / "pkg"), "pkg")
    assert first == builder.build(str(two / "pkg"), "pkg")

    # gzip without a file name and with time 0
    assert first[:4] == b"\x1f\x8b\x08\x00" and first[4:8] == b"\x00\x00\x00\x00"
    with tarfile.open(fileobj=io.BytesIO(first), mode="r:gz") as tar:
        members = tar.getmembers()
    assert [m.name for m in members] == ["pkg/a.py", "pkg/b.py", "pkg/sub/c.txt"]
    for m in members:
        assert (m.mode, m.uid, m.gid, m.uname, m.gname, m.mtime) == (0o644, 0, 0, "", "", 0)
        assert m.isfile()


def test_checked_in_archives_match_their_sources_and_digests():
    builder = load_builder()
    for archive, source, digest, prefix, _ in builder.read_archive_list():
        data = (RESOURCES / archive).read_bytes()
        assert hashlib.sha256(data).hexdigest() == digest, archive
        # The compressed bytes may vary with zlib; the tar stream may not.
        assert gzip.decompress(data) == builder.tar_stream(builder.source_path(source), prefix), archive
        # The build's directives stay in the source: a module ships whole
        # (the Spark half of the leaf rule too), without them.
        with tarfile.open(fileobj=io.BytesIO(data), mode="r:gz") as tar:
            texts = {m.name: tar.extractfile(m).read() for m in tar.getmembers() if m.isfile()}
        assert not [name for name, text in texts.items() if re.search(rb"^#@", text, re.M)], archive
        leaf_rule = [text for name, text in texts.items() if name.endswith("io/csv_leaf.py")]
        assert all(b"\ndef spark_rows(" in text and b"\ndef read_rows(" in text for text in leaf_rule), archive
    assert subprocess.run([sys.executable, str(RESOURCES / "build_archive.py"), "--check"]).returncode == 0


def test_every_package_archive_is_the_shared_tree_and_the_release_of_its_folder():
    """Each archive joins the shared tree and one release folder, every
    folder serves an archive, and each release module names the family and
    version its folder does (a Release refuses switches of another family)."""
    from worker_import import imported_from

    releases = RESOURCES / "worker_packages" / "releases"
    used = set()
    for archive, source, _, _, _ in load_builder().read_archive_list():
        trees = source.split("+")
        if trees != ["worker_packages/zv_media_vud_api"]:
            shared, release = trees
            assert shared == "worker_packages/zv_media_vud" and release.startswith("worker_packages/releases/"), archive
            used.add(pathlib.PurePath(release).name)
    assert used == {p.name for p in releases.iterdir()}
    with imported_from(RESOURCES / "worker_packages", "zv_media_vud.releases") as (module,):
        # A switch of another family, or a missing one of the family's own.
        for wrong in ({"family": "ab_media", "version": 1}, {"family": "data_lab", "version": 3, "count_handling": "round"}):
            with pytest.raises(ValueError):
                module.Release(**wrong)
        for folder in sorted(used):
            spec = importlib.util.spec_from_file_location("zv_media_vud.release", releases / folder / "release.py")
            module = importlib.util.module_from_spec(spec)
            spec.loader.exec_module(module)
            assert f"{module.RELEASE.family}_v{module.RELEASE.version}" == folder
