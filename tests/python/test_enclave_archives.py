"""Every enclave script of the media families that unpacks the worker package
archive refuses a member that would land outside the package directory: the
scripts are taken from compiled rooms and run with the fixed roots moved into
a temporary directory and a hostile archive in place of the package."""
import concurrent.futures
import io
import json
import os
import posixpath
import subprocess
import sys
import tarfile

import pytest

import ab_compile
import lm_rooms
import mi_compile

AB = ["ENABLE_LOOKALIKE_AUDIENCES", "ENABLE_INSIGHTS", "ENABLE_REMARKETING", "ENABLE_MODEL_PERFORMANCE_EVALUATION",
      "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD", "ENABLE_RULE_BASED_AUDIENCES", "ENABLE_DEBUG_MODE"]
MI = ["ENABLE_LOOKALIKE", "ENABLE_RETARGETING", "ENABLE_EXCLUSION_TARGETING", "ENABLE_INSIGHTS",
      "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD", "ENABLE_MODEL_PERFORMANCE_EVALUATION", "ENABLE_DEBUG_MODE"]
LM = ["ENABLE_MODEL_PERFORMANCE_EVALUATION", "ENABLE_DEBUG_MODE"]


def compiled(kvl, family, version):
    if family == "ab_media":
        return kvl.compile_ab_media_vud_serialized(json.dumps(ab_compile.stored_room(version, AB)))
    if family == "media_insights":
        return kvl.compile_media_insights_vud_serialized(json.dumps(mi_compile.features_room(version, MI)))
    return kvl.compile_lookalike_media_data_room_serialized(lm_rooms.stored(LM, version))


def archive_of(*members):
    """A gzipped tar archive of (TarInfo, bytes) members."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:gz") as tar:
        for member, data in members:
            member.size = len(data)
            tar.addfile(member, io.BytesIO(data))
    return out.getvalue()


def hostile_archive():
    return archive_of((tarfile.TarInfo("../escaped.txt"), b"x"))


MTIME = 1_000_000_000


def member(name, mode, kind=tarfile.REGTYPE):
    info = tarfile.TarInfo(name)
    info.mode, info.type, info.uid, info.gid, info.mtime = mode, kind, 4242, 4242, MTIME
    return info


# The mode the target of the unpacking has before (a "." member leaves it).
TARGET_MODE = 0o750
# A directory member's mode is ignored: it gets the process's default.
DEFAULT = "0o777 & ~umask"

# Members whose modes the extraction makes safe, in the archive's order,
# with the mode each ends with: setuid, setgid and sticky bits and write
# for group and others cleared, a file readable and writable by its owner
# (and executable only where the owner may); a directory made with the
# default mode whatever its member says, one already there left as it is
# (the target, a parent made for an earlier file, a file of that name).
SPECIAL_MODES = [(member(".", 0o700, tarfile.DIRTYPE), b"", TARGET_MODE),
                 (member("setuid", 0o6777), b"x", 0o755), (member("plain", 0o4466), b"x", 0o644),
                 (member("group-exec", 0o675), b"x", 0o644), (member("none", 0), b"x", 0o600),
                 (member("dir", 0o3777, tarfile.DIRTYPE), b"", DEFAULT),
                 (member("dir/sub", 0o700, tarfile.DIRTYPE), b"", DEFAULT),
                 (member("dir/sub/file", 0o640), b"x", 0o640),
                 (member("late/file", 0o644), b"x", 0o644), (member("late", 0o711, tarfile.DIRTYPE), b"", DEFAULT),
                 (member("same", 0o644), b"x", 0o644), (member("same", 0o777, tarfile.DIRTYPE), b"", 0o644)]
UMASKS = [0o022, 0o077, 0o002]


def unpacking_scripts(room):
    """{node id: text} of the room's scripts that unpack the worker package."""
    scripts = {}
    for node_id in room.ids:
        element = room.by_id[node_id]
        if element.WhichOneof("element") != "ComputeNode" or element.ComputeNode.WhichOneof("node") != "Branch" \
                or element.ComputeNode.Branch.output_format != 0:
            continue
        content = room.content(node_id)
        if b"extractall" in content and b"/input/zv_media_vud.tar.gz" in content:
            scripts[node_id] = content.decode()
    return scripts


def run_unpacking(text, archive, root, filters, umask=0o022):
    """Runs a script with the package archive `archive` unpacked below
    `root`/package, with the interpreter's extraction filters or without
    them (as before 3.11.4), under `umask`."""
    (root / "package").mkdir(parents=True)
    (root / "package").chmod(TARGET_MODE)
    text = text.replace('"/input/zv_media_vud.tar.gz"', f'"{archive}"') \
        .replace('"/tmp/zv-media-vud"', f'"{root / "package"}"')
    script = root / "run.py"
    script.write_text(text if filters else "import tarfile\nvars(tarfile).pop(\"data_filter\", None)\n" + text)
    return subprocess.run([sys.executable, str(script)], capture_output=True, text=True, timeout=60, umask=umask)


def unpacked(package):
    """{path below package: (mode, owner, modification time, is a directory)}."""
    found = {}
    for path in [package, *package.rglob("*")]:
        status = path.stat()
        found[str(path.relative_to(package))] = (oct(status.st_mode & 0o7777), status.st_uid, status.st_mtime,
                                                 path.is_dir())
    return found


@pytest.mark.parametrize("family, version", [("ab_media", "v6"), ("ab_media", "v7"), ("media_insights", "v3"),
                                             ("media_insights", "v5"), ("lookalike_media", "v2"),
                                             ("lookalike_media", "v3")])
def test_scripts_refuse_archive_members_outside_the_package(kvl, messages, tmp_path, family, version):
    room = mi_compile.Room(messages, compiled(kvl, family, version))
    scripts = unpacking_scripts(room)
    assert len(scripts) >= 8, sorted(scripts)
    archive = tmp_path / "package.tar.gz"
    archive.write_bytes(hostile_archive())

    def run(node_id, text, filters):
        root = tmp_path / node_id / str(filters)
        done = run_unpacking(text, archive, root, filters)
        return done, (root / "escaped.txt").exists()

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = {(node_id, filters): pool.submit(run, node_id, text, filters)
                   for node_id, text in scripts.items() for filters in {hasattr(tarfile, "data_filter"), False}}
    for node_id, future in results.items():
        done, escaped = future.result()
        assert not escaped, node_id
        assert done.returncode != 0 and "outside the destination" in done.stderr, (node_id, done.stderr[-2000:])


def special(name, kind, linkname=""):
    info = tarfile.TarInfo(name)
    info.type, info.linkname = kind, linkname
    return info, b""


# Archives that the unpacking without the extraction filters refuses, each
# after a plain file, with what its text names: a link, a FIFO or a device
# as what it is, a member outside the package as that.
REFUSED_MEMBERS = [
    (special("link", tarfile.SYMTYPE, "first.txt"), "'link' is a symbolic link, which is not unpacked"),
    (special("hard", tarfile.LNKTYPE, "first.txt"), "'hard' is a hard link, which is not unpacked"),
    (special("pipe", tarfile.FIFOTYPE), "'pipe' is a FIFO, which is not unpacked"),
    (special("tty", tarfile.CHRTYPE), "'tty' is a character device, which is not unpacked"),
    (special("disk", tarfile.BLKTYPE), "'disk' is a block device, which is not unpacked"),
    ((tarfile.TarInfo("../escaped.txt"), b"x"), "'../escaped.txt' would be extracted outside the destination"),
    (special("../outside", tarfile.SYMTYPE, "first.txt"), "'../outside' would be extracted outside the destination"),
]


@pytest.mark.parametrize("family, version", [("ab_media", "v7"), ("media_insights", "v5"), ("lookalike_media", "v3")])
def test_scripts_name_what_they_refuse_to_unpack(kvl, messages, tmp_path, family, version):
    """Without the extraction filters a member that is no plain file or
    directory is refused as what it is, one outside the package as that,
    before anything is unpacked."""
    node_id, text = sorted(unpacking_scripts(mi_compile.Room(messages, compiled(kvl, family, version))).items())[0]

    def run(case):
        (refused, _), root = REFUSED_MEMBERS[case], tmp_path / str(case)
        root.mkdir()
        archive = root / "package.tar.gz"
        archive.write_bytes(archive_of((tarfile.TarInfo("first.txt"), b"x"), refused))
        done = run_unpacking(text, archive, root / "run", filters=False)
        return done, sorted(p.name for p in (root / "run" / "package").iterdir())

    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        results = list(pool.map(run, range(len(REFUSED_MEMBERS))))
    for (_, error), (done, unpacked_names) in zip(REFUSED_MEMBERS, results):
        assert done.returncode != 0 and done.stderr.strip().splitlines()[-1] == f"tarfile.ExtractError: {error}", (
            node_id, error, done.stderr[-2000:])
        assert unpacked_names == [], (error, unpacked_names)


@pytest.mark.parametrize("family, version", [("ab_media", "v7"), ("media_insights", "v5"), ("lookalike_media", "v3")])
def test_scripts_unpack_members_with_safe_modes(kvl, messages, tmp_path, family, version):
    """Without the extraction filters the package is unpacked as the "data"
    filter unpacks it, under every umask: the same modes, owner and times,
    and the modes the members' rules give."""
    scripts = unpacking_scripts(mi_compile.Room(messages, compiled(kvl, family, version)))
    node_id, text = sorted(scripts.items())[0]
    archive = tmp_path / "package.tar.gz"
    archive.write_bytes(archive_of(*[(info, data) for info, data, _ in SPECIAL_MODES]))
    last = {info.name: mode for info, _, mode in SPECIAL_MODES}  # of a name given twice, the later member's
    first = {}
    for info, _, _ in SPECIAL_MODES:
        first.setdefault(info.name, info.isdir())
    parents = {posixpath.dirname(info.name) or "." for info, _, _ in SPECIAL_MODES}
    directories = {name for name, is_dir in first.items() if is_dir or name in parents}

    def run(umask, filters):
        root = tmp_path / oct(umask) / str(filters)
        run_unpacking(text, archive, root, filters, umask)  # the script stops after unpacking: no package is there
        return unpacked(root / "package")

    runs = [(umask, filters) for umask in UMASKS for filters in sorted({hasattr(tarfile, "data_filter"), False})]
    with concurrent.futures.ThreadPoolExecutor(4) as pool:
        trees = dict(zip(runs, pool.map(lambda r: run(*r), runs)))
    for (umask, filters), tree in trees.items():
        where = (node_id, oct(umask), filters)
        assert {name: mode for name, (mode, _, _, _) in tree.items()} \
            == {name: oct(0o777 & ~umask if mode == DEFAULT else mode) for name, mode in last.items()}, where
        assert {name for name, (_, _, _, is_dir) in tree.items() if is_dir} == directories, where
        assert {(owner, mtime) for _, owner, mtime, _ in tree.values()} == {(os.getuid(), MTIME)}, where
        if hasattr(tarfile, "data_filter"):
            assert tree == trees[umask, True], where
