"""Runs the bundled examples through the installed compiler module.

Every data science room under data_science/ is compiled and verified against
its own output, and a short summary of each compiled room is printed. The
stored media insights room under media_insights/ is queried and upgraded to
the newest compute version, and its requests are compiled into driver
requests. The audience lists under audience_builder/ are walked, split into
the parameter payloads of a lookalike computation, and sent through the
request compiler and the response decompiler. The audience builder rooms under
audience_builder/rooms/ are created from their payloads and compiled.
"""
import collections
import json
import pathlib
import sys

from velmora_vud_compiler import _kvl_py as kvl

HERE = pathlib.Path(__file__).resolve().parent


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
    room = (folder / "stored_room_v1.json").read_text()
    features = kvl.get_media_insights_vud_features_serialized(room)
    requirements = kvl.get_media_insights_data_room_requirements_serialized(room)
    upgraded = json.loads(kvl.upgrade_media_insights_vud_to_latest(room))
    (version, compute), = upgraded["v0"]["compute"].items()
    print(f"media insights room {compute['id']!r}: features {features}, requires {requirements}; "
          f"upgraded to compute {version}")
    failures = 0
    for request in json.loads((folder / "requests.json").read_text()):
        (key, _), = request.items()
        try:
            sent = kvl.compile_media_insights_request_serialized(json.dumps(request), b"\x00")
        except OSError as e:
            print(f"  {key}: failed: {e}")
            failures += 1
            continue
        print(f"  {key}: driver request of {len(sent)} bytes")
    return failures


def main() -> int:
    print(f"module {kvl.__name__}: {len(kvl.__all__)} names")
    for node in ("Users", "Segments", "Demographics", "Embeddings", "Statistics"):
        member = getattr(kvl.DataLabNode, node)
        print(
            f"  data lab node {node}: {kvl.get_data_lab_node_id(member, [])!r}"
            f" / {kvl.get_data_lab_node_id(member, ['MDCR_DATA_NODE_NAMES'])!r}"
        )
    failures = 0
    for path in sorted((HERE / "data_science").glob("*.json")):
        text = path.read_text()
        print(f"{path.name}: {describe(text)}")
        try:
            out = kvl.compile_data_science_data_room(text)
            kvl.verify_data_room(out.data_room, out.commits, out.high_level)
        except OSError as e:
            print(f"  failed: {e}")
            failures += 1
            continue
        print(f"  compiled: data room {len(out.data_room)} bytes, {len(out.commits)} commits "
              f"({', '.join(str(len(c)) + ' bytes' for c in out.commits) or 'none'}); verifies")
    failures += media_insights_examples()
    failures += run_audience_builder()
    failures += run_audience_builder_rooms()
    return 1 if failures else 0


def run_audience_builder() -> int:
    """Walks each audience list of audience_builder/ from its target, builds
    the payloads of its audience computation and compiles the request;
    returns the number of failures."""
    failures = 0
    for path in sorted((HERE / "audience_builder").glob("*.json")):
        example = json.loads(path.read_text())
        target = example["target"]
        audiences = [json.dumps(a) for a in example["audiences"]]
        try:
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
        except OSError as e:
            print(f"{path.name}: failed: {e}")
            failures += 1
            continue
        print(f"{path.name}: {target!r} depends on {', '.join(dependencies) or 'nothing'}"
              f"{' (through a lookalike audience)' if lookalike else ''}")
        for part in ("generate", "lal"):
            if payloads[part]:
                ids = [a["id"] for a in payloads[part]["audiences"]]
                print(f"  {part} payload for {payloads[part]['target_ref']!r}: {', '.join(ids)}")
        print(f"  {tag}: driver request {len(sent)} bytes; answer {answer}")
    return failures


def run_audience_builder_rooms() -> int:
    """Creates each audience builder room of audience_builder/rooms/ from its
    creation payload, compiles it and summarises the compiled room; returns
    the number of failures."""
    failures = 0
    for path in sorted((HERE / "audience_builder" / "rooms").glob("*.json")):
        try:
            stored = kvl.create_ab_media_vud_serialized(path.read_text())
            features = kvl.get_ab_media_vud_features_serialized(stored)
            compiled = kvl.compile_ab_media_vud_serialized(stored)
        except OSError as e:
            print(f"{path.name}: failed: {e}")
            failures += 1
            continue
        (version, compute), = json.loads(stored)["v0"]["compute"].items()
        print(f"{path.name}: {version} room {compute['name']!r}, {len(features)} features; "
              f"compiled data room {len(compiled)} bytes")
        print(f"  features: {', '.join(features)}")
        roles = {"publisher": "publisherEmails", "advertiser": "advertiserEmails", "observer": "observerEmails",
                 "agency": "agencyEmails"}
        print("  participants: " + ", ".join(f"{len(compute[key])} {role}" for role, key in roles.items()))
    return failures


if __name__ == "__main__":
    sys.exit(main())
