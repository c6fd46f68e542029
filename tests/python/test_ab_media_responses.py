# Audience builder responses: the driver's answer to a compiled request,
# checked against the kind the request expects and written under the
# request's tag.
import json

import pytest

from ds_rooms import unframe as ds_unframe

from ab_rooms import ALL_TAGS, COMPUTE, compute, frame, record_for, room, unframe

PREFIX = "Failed to decompile Audience Builder response: "
UNEXPECTED = "Unexpected GcgResponse, cannot decompile as AbMediaResponse"
NODES = {tag: node for tag, node, _ in COMPUTE}

# The six driver request kinds; each expects the answer of the same name.
KINDS = {"create_data_room", "retrieve_data_room", "publish_dataset_to_data_room", "remove_published_dataset",
         "retrieve_published_datasets", "execute_compute"}


def decompile(kvl, request, response):
    text = request if isinstance(request, str) else json.dumps(request)
    return kvl.decompile_ab_media_response_serialized(text, response)


def error_of(kvl, request, response):
    with pytest.raises(OSError) as info:
        decompile(kvl, request, response)
    (text,) = info.value.args
    assert text.startswith(PREFIX)
    return text[len(PREFIX):]


def answer(messages, kind, fill=None):
    r = messages["gcg.GcgResponse"]()
    getattr(r, kind).SetInParent()
    if fill:
        fill(getattr(r, kind))
    return frame(r)


def set_job(body):
    body.job_id = b"\x01\xab"


@pytest.mark.parametrize("tag", [t for t in ALL_TAGS if t not in ("publishDataRoom", "retrieveDataRoom")])
def test_round_trip_of_every_variant(kvl, messages, tag):
    request = {tag: record_for(tag)}
    sent = messages["gcg.GcgRequest"].FromString(
        unframe(kvl.compile_ab_media_request_serialized(json.dumps(request), b"\x00")))
    kind = sent.WhichOneof("gcg_request")
    if tag in NODES:
        expected = {"computeNodeName": NODES[tag], "jobIdHex": "01ab"}
        assert list(sent.execute_compute.compute_node_ids) == [NODES[tag]]
        got = decompile(kvl, request, answer(messages, kind, set_job))
    elif tag == "retrievePublishedDatasets":
        expected = dict.fromkeys(["audiencesDatasetHashHex", "matchingDatasetHashHex", "demographicsDatasetHashHex",
                                  "segmentsDatasetHashHex", "embeddingsDatasetHashHex"])
        got = decompile(kvl, request, answer(messages, kind))
    else:
        expected = {}
        got = decompile(kvl, request, answer(messages, kind))
    assert got == json.dumps({tag: expected}, separators=(",", ":"))
    # Any other answer kind is refused.
    for other in KINDS - {kind}:
        assert error_of(kvl, request, answer(messages, other)) == UNEXPECTED


@pytest.mark.parametrize("tag", ALL_TAGS)
def test_envelope_faults_come_before_the_request_kind(kvl, messages, tag):
    request = {tag: record_for(tag)}
    assert error_of(kvl, request, b"\x00") == "gcg_response not set"
    assert error_of(kvl, request, b"") == "failed to decode Protobuf message: invalid varint"
    failure = messages["gcg.GcgResponse"](failure="the driver's own words")
    assert error_of(kvl, request, frame(failure)) == "the driver's own words"
    assert error_of(kvl, request, answer(messages, "job_status")) == UNEXPECTED


def test_request_is_read_before_the_response(kvl):
    assert error_of(kvl, '{"computeInsights":{}}', b"") == "missing field `dataRoomIdHex` at line 1 column 21"


def test_room_publication_answers(kvl, messages):
    request = {"publishDataRoom": record_for("publishDataRoom")}

    def created(room_id=None, invalid=None):
        r = messages["gcg.GcgResponse"]()
        r.create_data_room.SetInParent()
        if room_id is not None:
            r.create_data_room.data_room_id = room_id
        if invalid is not None:
            for k, v in invalid.items():
                setattr(r.create_data_room.data_room_validation_error, k, v)
        return frame(r)

    assert decompile(kvl, request, created(b"\x0a\xff")) == '{"publishDataRoom":{"dataRoomId":"0aff"}}'
    assert decompile(kvl, request, created(b"")) == '{"publishDataRoom":{"dataRoomId":""}}'
    assert error_of(kvl, request, created()) == "create_data_room_response not set"
    assert error_of(kvl, request, created(invalid={"message": "bad room", "compute_node_id": "n1"})) == (
        "bad room, compute_node_id: n1")
    assert error_of(kvl, request, created(invalid={"message": "m", "compute_node_id": ""})) == "m, compute_node_id: "


def test_published_dataset_listing(kvl, messages):
    request = {"retrievePublishedDatasets": {"dataRoomIdHex": "00"}}

    def listing(*entries):
        def fill(body):
            for leaf, digest in entries:
                body.published_datasets.add(leaf_id=leaf, dataset_hash=digest, user="u", timestamp=7)
        return answer(messages, "retrieve_published_datasets", fill)

    got = json.loads(decompile(kvl, request, listing(("matching", b"\x01"), ("audiences.json", b"\x02"),
                                                     ("segments", b"\x03"), ("segments", b"\xab"),
                                                     ("Audiences", b"\x05"), ("embeddings", b""))))
    assert got == {"retrievePublishedDatasets": {
        "audiencesDatasetHashHex": None, "matchingDatasetHashHex": "01", "demographicsDatasetHashHex": None,
        "segmentsDatasetHashHex": "ab", "embeddingsDatasetHashHex": ""}}


def test_retrieved_room_is_verified_before_it_is_returned(kvl, messages):
    request = {"retrieveDataRoom": {"dataRoomIdHex": "00"}}

    def retrieved(with_room=True, high_level=None):
        def fill(body):
            if with_room:
                body.data_room.id = "room-1"
            if high_level is not None:
                body.high_level_representation = high_level
        return answer(messages, "retrieve_data_room", fill)

    assert error_of(kvl, request, retrieved(False)) == "data_room not set"
    assert error_of(kvl, request, retrieved(False, b"{}")) == "data_room not set"
    assert error_of(kvl, request, retrieved(True)) == (
        "High-level representation not set in VUD, cannot interpret as Media VUD")
    assert error_of(kvl, request, retrieved(True, b"")) == "EOF while parsing a value at line 1 column 0"
    assert error_of(kvl, request, retrieved(True, b'{"v1":{}}')) == (
        "unknown variant `v1`, expected `v0` at line 1 column 5")
    assert error_of(kvl, request, retrieved(True, b'{"v0":"\xff"}')).startswith("invalid unicode code point")
    assert error_of(kvl, request, retrieved(True, json.dumps(room(None)).encode())) == (
        "Unknown media insights computation definition")
    assert error_of(kvl, request, retrieved(True, json.dumps(room({"v3": compute(advertiserEmails=[])})).encode())) == (
        "User adv@x.io is set as the main advertiser, however is not listed in the advertiser list []")


EVERY_FEATURE = ["ENABLE_LOOKALIKE_AUDIENCES", "ENABLE_INSIGHTS", "ENABLE_REMARKETING", "ENABLE_DEBUG_MODE",
                 "ENABLE_MODEL_PERFORMANCE_EVALUATION", "ENABLE_DATA_PARTNER", "ENABLE_ADVERTISER_AUDIENCE_DOWNLOAD",
                 "ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET", "ENABLE_RULE_BASED_AUDIENCES"]


# The compile function writes its output without building the room; the
# verification compiles the room itself: the two must agree byte for byte.
@pytest.mark.parametrize("version", ["v6", "v7"])
@pytest.mark.parametrize("features", [["ENABLE_INSIGHTS"], [], EVERY_FEATURE])
def test_retrieved_room_of_a_built_version_is_verified_by_compiling_it_again(kvl, messages, version, features):
    stored = room({version: compute(publisherEmails=["pub@x.io"], advertiserEmails=["adv@x.io", "adv2@x.io"])},
                  features=features)
    compiled = ds_unframe(kvl.compile_ab_media_vud_serialized(json.dumps(stored)))
    request = {"retrieveDataRoom": {"dataRoomIdHex": "00"}}

    def retrieved(data_room):
        def fill(body):
            body.data_room.CopyFrom(data_room)
            body.high_level_representation = json.dumps(stored).encode()
        return answer(messages, "retrieve_data_room", fill)

    same = messages["data_room.DataRoom"].FromString(compiled)
    assert json.loads(decompile(kvl, request, retrieved(same)))["retrieveDataRoom"]["dataRoom"] == stored
    changed = messages["data_room.DataRoom"].FromString(compiled)
    changed.initial_configuration.elements[0].ComputeNode.node_name = "other"
    assert "did not reproduce" in error_of(kvl, request, retrieved(changed))


def test_extra_bytes_after_the_answer_are_ignored(kvl, messages):
    request = {"computeInsights": {"dataRoomIdHex": "00", "scopeIdHex": "01"}}
    framed = answer(messages, "execute_compute", set_job)
    assert decompile(kvl, request, framed + b"\x99garbage") == decompile(kvl, request, framed)
    assert decompile(kvl, request, framed) == (
        '{"computeInsights":{"computeNodeName":"compute_insights","jobIdHex":"01ab"}}')
