"""Runs the bundled examples through the installed compiler module.

Every data science room under data_science/ is compiled and verified against
its own output, and a short summary of each compiled room is printed. The
stored media insights room under media_insights/ is queried and upgraded to
the newest compute version, and its requests are compiled into driver
requests. Every media insights creation payload under media_insights/create/
is created and compiled, and the compiled room is summarised. Every lookalike
media creation payload under lookalike_media/ is created, compiled,
published and retrieved again (the retrieved room verifies by recompiling).
The audience lists under audience_builder/ are walked, split into the
parameter payloads of a lookalike computation, and sent through the request
compiler and the response decompiler. Every data lab creation payload under
data_lab/ is created and compiled. The audience builder rooms under
audience_builder/rooms/ are created from their payloads and compiled.

An example that fails (a file that does not read or parse, a room the
compiler refuses) is reported in one line naming its file and the error,
and the others still run; the exit status is 1 when any example failed.
Another examples folder of the same layout can be given as the argument.
"""
import collections
import json
import pathlib
import sys

from velmora_vud_compiler import _kvl_py as kvl

HERE = pathlib.Path(__file__).resolve().parent
# The longest error text printed for a failed example.
MAX_ERROR = 300


def error_line(error: Exception) -> str:
    """The error on one line: its type where it is not the compiler's
    OSError, long texts cut."""
    text = " ".join(str(error).split())
    if len(text) > MAX_ERROR:
        text = text[:MAX_ERROR] + "..."
    return text if type(error) is OSError else f"{type(error).__name__}: {text}"


# The examples run so far.
RAN = [0]


def run_each(paths, run_one) -> int:
    """Runs `run_one(path)` for each path; a failure is reported in one line
    and the next path runs. Returns the number of failures."""
    failures = 0
    for path in paths:
        RAN[0] += 1
        try:
            run_one(path)
        except Exception as e:  # any fault of one example: report it and go on
            print(f"{path.relative_to(HERE)}: failed: {error_line(e)}")
            failures += 1
    return failures


def node_kind(node: dict) -> str:
    kind = node["kind"]
    if "leaf" in kind:
        return "leaf:" + next(iter(kind["leaf"]["kind"]))
    return next(iter(kind["computation"]["kind"]))


def describe(text: str) -> str:
    (version, room), = json.loads(text).items()
    (shape, body), = room.items()
    config = body if shape == "static" else body["initialConfiguration"]
    kinds = collections.Counter(node_kind(n) for n in config["nodes"])
    nodes = ", ".join(f"{count} {kind}" for kind, count in sorted(kinds.items()))
    return (f"{version} {shape} room {config['id']!r}: {len(config['participants'])} participants, "
            f"{len(config['nodes'])} nodes ({nodes})")


def media_insights_examples() -> int:
    """The stored media insights room and requests under media_insights/."""
    folder = HERE / "media_insights"

    def stored_room(path):
        room = path.read_text()
        features = kvl.get_media_insights_vud_features_serialized(room)
        requirements = kvl.get_media_insights_data_room_requirements_serialized(room)
        upgraded = json.loads(kvl.upgrade_media_insights_vud_to_latest(room))
        (version, compute), = upgraded["v0"]["compute"].items()
        print(f"media insights room {compute['id']!r}: features {features}, requires {requirements}; "
              f"upgraded to compute {version}")

    failures = run_each([folder / "stored_room_v1.json"], stored_room)
    requests = []
    failures += run_each([folder / "requests.json"], lambda path: requests.extend(json.loads(path.read_text())))
    for number, request in enumerate(requests):
        try:
            (key, _), = request.items()
            sent = kvl.compile_media_insights_request_serialized(json.dumps(request), b"\x00")
        except Exception as e:  # one request's fault: report it and go on
            print(f"  media_insights/requests.json, request {number}: failed: {error_line(e)}")
            failures += 1
            continue
        print(f"  {key}: driver request of {len(sent)} bytes")
    return failures


def varint(n: int) -> bytes:
    out = bytearray()
    while True:
        byte, n = n & 0x7F, n >> 7
        out.append(byte | (0x80 if n else 0))
        if not n:
            return bytes(out)


def field(number: int, payload: bytes) -> bytes:
    return varint(number << 3 | 2) + varint(len(payload)) + payload


def unframe(data: bytes) -> bytes:
    length, shift, i = 0, 0, 0
    while True:
        length |= (data[i] & 0x7F) << shift
        shift += 7
        i += 1
        if not data[i - 1] & 0x80:
            return data[i:i + length]


def element_ids(room: bytes) -> list:
    """Ids of the configuration elements of an encoded data room (field 5,
    then its repeated field 1, whose field 1 is the id)."""
    def fields(data):
        i = 0
        while i < len(data):
            key, shift = 0, 0
            while True:
                key |= (data[i] & 0x7F) << shift
                shift += 7
                i += 1
                if not data[i - 1] & 0x80:
                    break
            length = unframe(data[i:])
            i += len(varint(len(length))) + len(length)
            yield key >> 3, length
    ids = []
    for number, configuration in fields(room):
        if number == 5:
            for inner, element in fields(configuration):
                ids.append(next(v for n, v in fields(element) if n == 1).decode())
    return ids


def run_lookalike_media() -> int:
    def run_one(path):
        room = kvl.create_lookalike_media_data_room_serialized(path.read_text())
        (_, body), = json.loads(room).items()
        (compute_version, compute), = body["compute"].items()
        features = kvl.get_lookalike_media_data_room_features_serialized(room)
        datasets = json.loads(kvl.get_lookalike_media_data_room_consumed_datasets_serialized(room))
        print(f"{path.name}: lookalike room {compute['id']!r}, compute {compute_version}, "
              f"features {', '.join(features)}")
        print(f"  consumes {', '.join(datasets['required'])} (optional {', '.join(datasets['optional'])})")
        compiled = unframe(kvl.compile_lookalike_media_data_room_serialized(room))
        ids = element_ids(compiled)
        users = sum(1 for i in ids if i.startswith("permission_"))
        debug = sum(1 for i in ids if i.endswith(("_log", "_timer_report")))
        print(f"  compiled: data room {len(compiled)} bytes, {len(ids)} elements ({users} users, "
              f"{debug} debug nodes), last node before the users {ids[-users - 1]!r}")
        publish = json.dumps({"publishDataRoom": {"dataRoom": json.loads(room), "showOrganizationLogo": True,
                                                  "requirePassword": False}})
        request = kvl.compile_lookalike_media_request_serialized(publish, b"\x00")
        retrieved = field(3, field(1, compiled) + field(3, room.encode()))
        answer = kvl.decompile_lookalike_media_response_serialized(
            json.dumps({"retrieveDataRoom": {"dataRoomIdHex": "00"}}), varint(len(retrieved)) + retrieved)
        if json.loads(answer) != {"retrieveDataRoom": {"dataRoom": json.loads(room)}}:
            raise ValueError("the retrieved room is not the published one")
        print(f"  publish request {len(request)} bytes; retrieved room verifies")

    return run_each(sorted((HERE / "lookalike_media").glob("*.json")), run_one)


def media_insights_creation_examples() -> int:
    """Creates and compiles each media insights room under media_insights/create/."""
    def run_one(path):
        payload = path.read_text()
        (version, body), = json.loads(payload).items()
        stored = kvl.create_media_insights_vud_serialized(payload)
        compiled = kvl.compile_media_insights_vud_serialized(stored)
        switches = [f for f in kvl.get_media_insights_vud_features_serialized(stored) if f.startswith("ENABLE_")]
        same = kvl.compile_media_insights_vud_serialized(stored) == compiled
        print(f"{path.name}: media insights room {body['id']!r} created at compute {version} "
              f"with {', '.join(switches)}")
        print(f"  compiled: data room {len(compiled)} bytes; "
              f"{'recompiles to the same bytes' if same else 'RECOMPILES DIFFERENTLY'}")
        if not same:
            raise ValueError("the room recompiles differently")

    return run_each(sorted((HERE / "media_insights" / "create").glob("*.json")), run_one)


def run_data_labs() -> int:
    """Creates each data lab of data_lab/ from its payload, compiles it and
    prints what it provides; returns the number of failures."""
    def run_one(path):
        text = path.read_text()
        (version, payload), = json.loads(text).items()
        lab = kvl.create_data_lab_serialized(text)
        room = kvl.compile_data_lab_serialized(lab)
        features = kvl.get_data_lab_features_serialized(lab)
        provided = [f["name"] for f in json.loads(lab)["v0"]["provides"]["optional"]
                    if f["details"] == {"type": "DATASET"}]
        print(f"{path.name}: {version} data lab {payload['id']!r} of {payload['publisherEmail']}: "
              f"provides {', '.join(provided)}; features {', '.join(features) or 'none'}")
        print(f"  compiled: data room {len(room)} bytes")

    return run_each(sorted((HERE / "data_lab").glob("*.json")), run_one)


def run_data_science() -> int:
    """Compiles each data science room of data_science/ and verifies it
    against its own output; returns the number of failures."""
    def run_one(path):
        text = path.read_text()
        print(f"{path.name}: {describe(text)}")
        out = kvl.compile_data_science_data_room(text)
        kvl.verify_data_room(out.data_room, out.commits, out.high_level)
        print(f"  compiled: data room {len(out.data_room)} bytes, {len(out.commits)} commits "
              f"({', '.join(str(len(c)) + ' bytes' for c in out.commits) or 'none'}); verifies")

    return run_each(sorted((HERE / "data_science").glob("*.json")), run_one)


def main() -> int:
    print(f"module {kvl.__name__}: {len(kvl.__all__)} names")
    for node in ("Users", "Segments", "Demographics", "Embeddings", "Statistics"):
        member = getattr(kvl.DataLabNode, node)
        print(
            f"  data lab node {node}: {kvl.get_data_lab_node_id(member, [])!r}"
            f" / {kvl.get_data_lab_node_id(member, ['MDCR_DATA_NODE_NAMES'])!r}"
        )
    failures = run_data_science()
    failures += media_insights_examples()
    failures += run_lookalike_media()
    failures += run_audience_builder()
    failures += media_insights_creation_examples()
    failures += run_data_labs()
    failures += run_audience_builder_rooms()
    if failures:
        print(f"{failures} of the {RAN[0]} example files failed (each named above)")
        return 1
    print(f"every example ran ({RAN[0]} example files)")
    return 0


def run_audience_builder() -> int:
    """Walks each audience list of audience_builder/ from its target, builds
    the payloads of its audience computation and compiles the request;
    returns the number of failures."""
    def run_one(path):
        example = json.loads(path.read_text())
        target = example["target"]
        audiences = [json.dumps(a) for a in example["audiences"]]
        dependencies = sorted(kvl.get_audience_dependencies(target, audiences))
        lookalike = kvl.does_audience_depend_on_lookalike_audience(target, audiences)
        payloads = json.loads(kvl.get_parameter_payloads(target, audiences))
        tag = "estimateAudienceSizeForAdvertiserLal" if payloads["lal"] else "estimateAudienceSizeForAdvertiser"
        request = {"dataRoomIdHex": example["dataRoomIdHex"], "scopeIdHex": example["scopeIdHex"],
                   "generateAudience": payloads["generate"]}
        if payloads["lal"]:
            request["lalAudience"] = payloads["lal"]
        request_text = json.dumps({tag: request})
        sent = kvl.compile_ab_media_request_serialized(request_text, b"\x00")
        # An execute-compute answer with the job id 01 02.
        answer = kvl.decompile_ab_media_response_serialized(request_text, bytes.fromhex("065a040a020102"))
        print(f"{path.name}: {target!r} depends on {', '.join(dependencies) or 'nothing'}"
              f"{' (through a lookalike audience)' if lookalike else ''}")
        for part in ("generate", "lal"):
            if payloads[part]:
                ids = [a["id"] for a in payloads[part]["audiences"]]
                print(f"  {part} payload for {payloads[part]['target_ref']!r}: {', '.join(ids)}")
        print(f"  {tag}: driver request {len(sent)} bytes; answer {answer}")

    return run_each(sorted((HERE / "audience_builder").glob("*.json")), run_one)


def run_audience_builder_rooms() -> int:
    """Creates each audience builder room of audience_builder/rooms/ from its
    creation payload, compiles it and summarises the compiled room; returns
    the number of failures."""
    def run_one(path):
        stored = kvl.create_ab_media_vud_serialized(path.read_text())
        features = kvl.get_ab_media_vud_features_serialized(stored)
        compiled = kvl.compile_ab_media_vud_serialized(stored)
        (version, compute), = json.loads(stored)["v0"]["compute"].items()
        print(f"{path.name}: {version} room {compute['name']!r}, {len(features)} features; "
              f"compiled data room {len(compiled)} bytes")
        print(f"  features: {', '.join(features)}")
        roles = {"publisher": "publisherEmails", "advertiser": "advertiserEmails", "observer": "observerEmails",
                 "agency": "agencyEmails"}
        print("  participants: " + ", ".join(f"{len(compute[key])} {role}" for role, key in roles.items()))

    return run_each(sorted((HERE / "audience_builder" / "rooms").glob("*.json")), run_one)


if __name__ == "__main__":
    if len(sys.argv) > 1:
        HERE = pathlib.Path(sys.argv[1]).resolve()
    sys.exit(main())
