# Lookalike requests compiled into driver requests and driver responses
# decompiled, both checked against the protobuf runtime; the request
# reader's texts; publication and retrieval round trips.
import json

import pytest

import lm_rooms as lm
from ds_rooms import frame

RUN_SECONDS = 20  # rough time of the longest unit of work here (the workers start it early)

ROOM_ID, SCOPE, HASH, KEY = "0aff", "5c0e", "ab" * 4, "cd" * 4
COMPUTE_NODES = {
    "calculateOverlapBasic": "overlap_basic", "calculateOverlapInsights": "consentless_overlap_insights",
    "calculateModelledAudienceInsights": "modelled_audience_insights",
    "calculateModelledAudienceInsightsView": "modelled_audience_insights_view",
    "computeAudienceSizes": "compute_audience_sizes", "getLookalikeAudience": "get_lookalike_audience",
    "viewPublishedActivatedAudiences": "view_published_activated_audiences",
    "viewActivatedAudiences": "view_activated_audiences", "ingestAudiencesReport": "ingest_audiences_report",
    "retrieveModelQualityReport": "retrieve_model_quality_report",
}
PUBLICATIONS = {"publishAdvertiserDataset": "audiences", "publishPublisherUsersDataset": "matching",
                "publishDemographicsDataset": "demographics", "publishSegmentsDataset": "segments",
                "publishEmbeddingsDataset": "embeddings", "publishActivatedAudiencesConfig": "activated_audiences.json"}
WITHDRAWALS = {"un" + key: leaf for key, leaf in PUBLICATIONS.items()}
AUDIENCE = {"audienceType": "shoes", "reach": 20}


# A room whose compute does not compile.
UNCOMPILABLE = lm.stored([], "v0", advertiserEmails=[])
UNCOMPILABLE_ERROR = ("User advertiser@adv.example is set as the main advertiser, however is not listed in the "
                      "advertiser list []")

def request_text(key):
    if key in COMPUTE_NODES:
        body = {"dataRoomIdHex": ROOM_ID, "scopeIdHex": SCOPE}
        if key == "getLookalikeAudience":
            body["requestedAudience"] = AUDIENCE
    elif key in PUBLICATIONS:
        body = {"dataRoomIdHex": ROOM_ID, "datasetHashHex": HASH, "encryptionKeyHex": KEY, "scopeIdHex": SCOPE}
    else:
        body = {"dataRoomIdHex": ROOM_ID}
    return json.dumps({key: body})


def driver_request(kvl, messages, text, user_auth=lm.USER_AUTH):
    request = messages["gcg.GcgRequest"]()
    request.ParseFromString(lm.unframe(kvl.compile_lookalike_media_request_serialized(text, user_auth)))
    return request


def request_error(kvl, text, user_auth=lm.USER_AUTH):
    with pytest.raises(OSError) as info:
        kvl.compile_lookalike_media_request_serialized(text, user_auth)
    return str(info.value).removeprefix("Failed to compile LMDCR request: ")


@pytest.mark.parametrize("key", list(COMPUTE_NODES) + list(PUBLICATIONS) + list(WITHDRAWALS)
                         + ["retrieveDataRoom", "retrievePublishedDatasets"])
def test_request_variants(kvl, messages, key):
    request = driver_request(kvl, messages, request_text(key))
    assert request.HasField("user_auth")
    room_id = bytes.fromhex(ROOM_ID)
    kind = request.WhichOneof("gcg_request")
    if key in COMPUTE_NODES:
        assert kind == "execute_compute"
        compute = request.execute_compute
        assert (compute.data_room_id, list(compute.compute_node_ids), compute.is_dry_run, compute.scope) == \
            (room_id, [COMPUTE_NODES[key]], False, bytes.fromhex(SCOPE))
        expected = {"requested_audience.json": '{"audienceType":"shoes","reach":20.0}'} \
            if key == "getLookalikeAudience" else {}
        assert dict(compute.parameters) == expected and len(compute.test_datasets) == 0
    elif key in PUBLICATIONS:
        publish = request.publish_dataset_to_data_room
        assert kind == "publish_dataset_to_data_room"
        assert (publish.dataset_hash, publish.data_room_id, publish.leaf_id, publish.encryption_key, publish.scope) == \
            (bytes.fromhex(HASH), room_id, PUBLICATIONS[key], bytes.fromhex(KEY), bytes.fromhex(SCOPE))
    elif key in WITHDRAWALS:
        assert kind == "remove_published_dataset"
        assert (request.remove_published_dataset.data_room_id, request.remove_published_dataset.leaf_id) == \
            (room_id, WITHDRAWALS[key])
    else:
        assert kind == {"retrieveDataRoom": "retrieve_data_room",
                        "retrievePublishedDatasets": "retrieve_published_datasets"}[key]
        assert getattr(request, kind).data_room_id == room_id


@pytest.mark.parametrize("show, password, metadata", [(False, False, "022003"), (True, True, "06100118012003")])
def test_publish_data_room(kvl, messages, show, password, metadata):
    written = lm.create(kvl, "v3", enableDebugMode=True)
    room = json.loads(written)
    room["v3"] = {"unknown": {"dropped": True}, **room["v3"]}
    text = json.dumps({"publishDataRoom": {"requirePassword": password, "dataRoom": room,
                                           "showOrganizationLogo": show}}, indent=2)
    request = driver_request(kvl, messages, text)
    create = request.create_data_room
    assert create.high_level_representation == written.encode()
    assert create.data_room == lm.compiled(kvl, messages, written)
    assert create.data_room_metadata.hex() == metadata


@pytest.mark.parametrize("body, message", [
    ({"dataRoomIdHex": "abc"}, "Odd number of digits"),
    ({"dataRoomIdHex": "0g"}, "Invalid character 'g' at position 1"),
    ({"dataRoomIdHex": "é"}, "Invalid character 'Ã' at position 0"),
    ({"dataRoomIdHex": "\n0"}, "Invalid character '\\n' at position 0"),
])
def test_hex_errors(kvl, body, message):
    assert request_error(kvl, json.dumps({"retrieveDataRoom": body})) == message


@pytest.mark.parametrize("key, body, message", [
    # a publication decodes the dataset hash first, then room id, key, scope
    ("publishAdvertiserDataset", {"dataRoomIdHex": "x", "datasetHashHex": "0", "encryptionKeyHex": "", "scopeIdHex": ""},
     "Odd number of digits"),
    ("publishAdvertiserDataset", {"dataRoomIdHex": "zz", "datasetHashHex": "", "encryptionKeyHex": "",
                                  "scopeIdHex": "q"}, "Invalid character 'z' at position 0"),
    ("calculateOverlapBasic", {"dataRoomIdHex": "zz", "scopeIdHex": "q"}, "Invalid character 'z' at position 0"),
])
def test_hex_decoding_order(kvl, key, body, message):
    assert request_error(kvl, json.dumps({key: body})) == message


def test_credentials(kvl, messages):
    text = request_text("retrieveDataRoom")
    pki = messages["gcg.UserAuth"]()
    pki.pki.cert_chain_pem = b"chain"
    auth = pki.SerializeToString() + b"\x98\x06\x01"  # an unknown field 99
    request = driver_request(kvl, messages, text, frame(auth) + b"trailing")
    assert request.user_auth.pki.cert_chain_pem == b"chain"
    assert request.user_auth.SerializeToString() == pki.SerializeToString()
    raw = lm.unframe(kvl.compile_lookalike_media_request_serialized(text, frame(b"")))
    assert raw.startswith(b"\x0a\x00")  # the credentials come first
    assert request_error(kvl, text, b"\x05") == "failed to decode Protobuf message: buffer underflow"
    # A request that does not compile reports its own error first.
    assert request_error(kvl, json.dumps({"retrieveDataRoom": {"dataRoomIdHex": "0"}}), b"\x05") == \
        "Odd number of digits"
    assert request_error(kvl, json.dumps({"publishDataRoom": {"dataRoom": json.loads(UNCOMPILABLE),
                                                              "showOrganizationLogo": False,
                                                              "requirePassword": False}}), b"\x05") == \
        UNCOMPILABLE_ERROR


@pytest.mark.parametrize("audience, parameter", [
    ({"audienceType": "a", "reach": 20}, '{"audienceType":"a","reach":20.0}'),
    ({"audienceType": "a", "reach": 0.1}, '{"audienceType":"a","reach":0.1}'),
    ({"audienceType": "a", "reach": -3.5}, '{"audienceType":"a","reach":-3.5}'),
    ({"audienceType": "a", "reach": 3.4028235e38}, '{"audienceType":"a","reach":3.4028235e38}'),
    ({"audienceType": "q\"b\\n\né", "reach": 1}, '{"audienceType":"q\\"b\\\\n\\né","reach":1.0}'),
])
def test_requested_audience_parameter(kvl, messages, audience, parameter):
    text = json.dumps({"getLookalikeAudience": {"dataRoomIdHex": "", "scopeIdHex": "", "requestedAudience": audience}},
                      ensure_ascii=False)
    compute = driver_request(kvl, messages, text).execute_compute
    assert compute.parameters["requested_audience.json"] == parameter
    assert compute.data_room_id == b""


def test_reach_outside_the_32_bit_range_is_refused(kvl):
    text = '{"getLookalikeAudience":{"dataRoomIdHex":"","scopeIdHex":"","requestedAudience":{"audienceType":"a","reach":1e39}}}'
    with pytest.raises(OSError) as error:
        kvl.compile_lookalike_media_request_serialized(text, lm.USER_AUTH)
    assert str(error.value) == ("Failed to compile LMDCR request: invalid value: floating point `1e39`, "
                                "expected f32 at line 1 column 112")


ALL_KEYS = ", ".join(f"`{k}`" for k in [
    "publishDataRoom", "retrieveDataRoom", "publishAdvertiserDataset", "publishPublisherUsersDataset",
    "unpublishPublisherUsersDataset", "unpublishAdvertiserDataset", "unpublishDemographicsDataset",
    "unpublishEmbeddingsDataset", "unpublishSegmentsDataset", "retrievePublishedDatasets", "calculateOverlapBasic",
    "calculateOverlapInsights", "publishDemographicsDataset", "publishSegmentsDataset", "publishEmbeddingsDataset",
    "publishActivatedAudiencesConfig", "unpublishActivatedAudiencesConfig", "calculateModelledAudienceInsights",
    "calculateModelledAudienceInsightsView", "computeAudienceSizes", "getLookalikeAudience",
    "viewPublishedActivatedAudiences", "viewActivatedAudiences", "ingestAudiencesReport",
    "retrieveModelQualityReport"])


@pytest.mark.parametrize("text, message", [
    ("", "EOF while parsing a value at line 1 column 0"),
    ("{}", "expected value at line 1 column 2"),
    ('"retrieveDataRoom"', "invalid type: unit variant, expected struct variant"),
    ('"RetrieveDataRoom"', f"unknown variant `RetrieveDataRoom`, expected one of {ALL_KEYS} at line 1 column 18"),
    ('{"RetrieveDataRoom":{}}', f"unknown variant `RetrieveDataRoom`, expected one of {ALL_KEYS} at line 1 column 19"),
    ('{"retrieveDataRoom":{}}', "missing field `dataRoomIdHex` at line 1 column 22"),
    ('{"retrieveDataRoom":{"dataRoomIdHex":""},"x":1}', "expected value at line 1 column 40"),
    ('{"retrieveDataRoom" {}}', "expected `:` at line 1 column 21"),
    ('{"retrieveDataRoom":{"dataRoomIdHex":""}', "EOF while parsing an object at line 1 column 40"),
    ('{"retrieveDataRoom":{"dataRoomIdHex":"","dataRoomIdHex":""}}',
     "duplicate field `dataRoomIdHex` at line 1 column 55"),
    ('{"retrieveDataRoom":["",""]}', "trailing characters at line 1 column 25"),
    ('{"retrieveDataRoom":["",]}', "trailing comma at line 1 column 25"),
    ('{"getLookalikeAudience":["",""]}',
     "invalid length 2, expected struct variant LookalikeMediaRequest::GetLookalikeAudience with 3 elements"
     " at line 1 column 31"),
    ('{"getLookalikeAudience":["","",{"audienceType":"a"}]}', "missing field `reach` at line 1 column 51"),
    ('{"getLookalikeAudience":["","",["a","b"]]}', 'invalid type: string "b", expected f32 at line 1 column 39'),
    ('{"retrieveDataRoom":5}',
     "invalid type: integer `5`, expected struct variant LookalikeMediaRequest::RetrieveDataRoom at line 1 column 21"),
    ('{"retrieveDataRoom":{"dataRoomIdHex":true}}', "invalid type: boolean `true`, expected a string at line 1 column 41"),
    ('{"publishDataRoom":{"dataRoom":{"v3":{}}}}', "missing field `features` at line 1 column 39"),
    ('{"publishDataRoom":{}}', "missing field `dataRoom` at line 1 column 21"),
    ('{"publishDataRoom":{"dataRoom":null,"requirePassword":true}}',
     "expected value at line 1 column 32"),
    ('{"retrieveDataRoom":{"dataRoomIdHex":""}} x', "trailing characters at line 1 column 43"),
])
def test_request_reader_errors(kvl, text, message):
    assert request_error(kvl, text) == message


def test_recursion_limit(kvl):
    head = '{"publishDataRoom":{"showOrganizationLogo":false,"requirePassword":false,"dataRoom":{"v3":' \
           '{"features":[],"consumes":{"optional":[],"required":[]},"compute":'
    def text(depth):
        return head + "[" * depth + "]" * depth + "}}}}"
    # request, content, room, body: four levels before the compute
    assert request_error(kvl, text(123)) == "Encountered an unknown compute version that is not known to this version" \
                                             " of the compiler"
    assert request_error(kvl, text(124)).startswith("recursion limit exceeded at line 1 column ")
    # Skipped values do not count.
    skipped = '{"retrieveDataRoom":{"dataRoomIdHex":"","x":' + "[" * 200 + "]" * 200 + '}}'
    assert kvl.compile_lookalike_media_request_serialized(skipped, lm.USER_AUTH)


def response_bytes(messages, **member):
    response = messages["gcg.GcgResponse"]()
    for name, value in member.items():
        if isinstance(value, dict):
            getattr(response, name).SetInParent()
            for k, v in value.items():
                setattr(getattr(response, name), k, v)
        else:
            setattr(response, name, value)
    return frame(response.SerializeToString())


def decompile(kvl, key_or_text, data):
    text = key_or_text if key_or_text.startswith("{") else request_text(key_or_text)
    return kvl.decompile_lookalike_media_response_serialized(text, data)


def decompile_error(kvl, key_or_text, data):
    with pytest.raises(OSError) as info:
        decompile(kvl, key_or_text, data)
    return str(info.value).removeprefix("Failed to decompile LMDCR response: ")


@pytest.mark.parametrize("key", list(COMPUTE_NODES) + list(PUBLICATIONS) + list(WITHDRAWALS))
def test_responses_of_datasets_and_computations(kvl, messages, key):
    if key in COMPUTE_NODES:
        good, other = {"execute_compute": {"job_id": b"\x01"}}, {"publish_dataset_to_data_room": {}}
        expected = {key: {"computeNodeName": COMPUTE_NODES[key], "jobIdHex": "01"}}
    elif key in PUBLICATIONS:
        good, other = {"publish_dataset_to_data_room": {}}, {"remove_published_dataset": {}}
        expected = {key: {}}
    else:
        good, other = {"remove_published_dataset": {}}, {"publish_dataset_to_data_room": {}}
        expected = {key: {}}
    assert decompile(kvl, key, response_bytes(messages, **good) + b"ignored") == \
        json.dumps(expected, separators=(",", ":"))
    assert decompile_error(kvl, key, response_bytes(messages, **other)) == \
        "Unexpected GcgResponse, cannot decompile as MediaResponse"
    assert decompile_error(kvl, key, b"\x00") == "gcg_response not set"
    assert decompile_error(kvl, key, response_bytes(messages, failure="driver says no")) == "driver says no"
    assert decompile_error(kvl, key, response_bytes(messages, failure="")) == ""


def test_response_errors_before_the_kind(kvl):
    assert decompile_error(kvl, "{}", b"\x05") == "expected value at line 1 column 2"
    assert decompile_error(kvl, "retrieveDataRoom", b"\x05") == "failed to decode Protobuf message: buffer underflow"


def test_published_datasets(kvl, messages):
    response = messages["gcg.GcgResponse"]()
    datasets = response.retrieve_published_datasets
    datasets.SetInParent()
    assert json.loads(decompile(kvl, "retrievePublishedDatasets", frame(response.SerializeToString()))) == \
        {"retrievePublishedDatasets": dict.fromkeys(
            ["advertiserDatasetHashHex", "publisherDatasetHashHex", "demographicsDatasetHashHex",
             "segmentsDatasetHashHex", "embeddingsDatasetHashHex"])}
    for leaf, digest in [("matching", b"\x01"), ("activated_audiences.json", b"\x02"), ("matching", b"\x03"),
                         ("audiences", b"\x0a\xff"), ("embeddings", b"")]:
        datasets.published_datasets.add(leaf_id=leaf, dataset_hash=digest, user="u", timestamp=1)
    answer = decompile(kvl, "retrievePublishedDatasets", frame(response.SerializeToString()))
    assert answer == ('{"retrievePublishedDatasets":{"advertiserDatasetHashHex":"0aff","publisherDatasetHashHex":"03",'
                      '"demographicsDatasetHashHex":null,"segmentsDatasetHashHex":null,"embeddingsDatasetHashHex":""}}')


PUBLISH = json.dumps({"publishDataRoom": {"dataRoom": json.loads(UNCOMPILABLE), "showOrganizationLogo": True,
                                          "requirePassword": False}})


def test_publication_answers(kvl, messages):
    response = messages["gcg.GcgResponse"]()
    response.create_data_room.data_room_id = b"\x0a\xff"
    # The request's room is not looked at (it would not even compile).
    assert decompile(kvl, PUBLISH, frame(response.SerializeToString())) == '{"publishDataRoom":{"dataRoomId":"0aff"}}'
    response.create_data_room.SetInParent()
    response.create_data_room.ClearField("create_data_room_response")
    assert decompile_error(kvl, PUBLISH, frame(response.SerializeToString())) == "create_data_room_response not set"
    error = response.create_data_room.data_room_validation_error
    error.message = "Bad permission"
    assert decompile_error(kvl, PUBLISH, frame(response.SerializeToString())) == "Bad permission"
    error.permission_index = 2
    error.compute_node_id = "sql_node"
    assert decompile_error(kvl, PUBLISH, frame(response.SerializeToString())) == \
        "Bad permission, compute_node_id: sql_node, permission_index: 2"
    error.user_permission_id, error.attestation_specification_id, error.authentication_method_id = "u", "a", "m"
    assert decompile_error(kvl, PUBLISH, frame(response.SerializeToString())) == \
        ("Bad permission, compute_node_id: sql_node, user_permission_id: u, permission_index: 2, "
         "attestation_specification_id: a, authentication_method_id: m")


def retrieval(messages, low_level=None, high_level=None):
    response = messages["gcg.GcgResponse"]()
    retrieved = response.retrieve_data_room
    retrieved.SetInParent()
    if low_level is not None:
        retrieved.data_room.CopyFrom(low_level)
    if high_level is not None:
        retrieved.high_level_representation = high_level
    return frame(response.SerializeToString())


def test_retrieved_room_is_verified_by_recompiling(kvl, messages):
    stored = lm.stored(["ENABLE_DEBUG_MODE", "ENABLE_RATE_LIMITING_ON_PUBLISH_DATASET"], "v2")
    room = lm.compiled(kvl, messages, stored)
    body = json.loads(stored)["v3"]
    loose = json.dumps({"v3": {"unknown": [1, {"x": 2}], **body}}, indent=3)  # whitespace and an unknown key
    answer = decompile(kvl, "retrieveDataRoom", retrieval(messages, room, loose.encode()))
    # The answer holds the room as the writer writes it (compact, stored key order).
    written = kvl.decompile_lookalike_media_response_serialized(
        '{"retrieveDataRoom":{"dataRoomIdHex":""}}', retrieval(messages, room, stored.encode()))
    assert answer == written
    assert json.loads(answer) == {"retrieveDataRoom": {"dataRoom": json.loads(stored)}}
    assert " " not in answer.replace("BEGIN CERTIFICATE", "").replace("END CERTIFICATE", "").replace(
        "Lookalike room", "")

    swapped = messages["data_room.DataRoom"]()
    swapped.CopyFrom(room)
    elements = swapped.initial_configuration.elements
    first, second = elements[0], elements[1]
    a, b = type(first)(), type(first)()
    a.CopyFrom(first)
    b.CopyFrom(second)
    elements[0].CopyFrom(b)
    elements[1].CopyFrom(a)
    message = decompile_error(kvl, "retrieveDataRoom", retrieval(messages, swapped, stored.encode()))
    assert message.startswith("The recompiled Media VUD representation did not reproduce, verification failed\nGot:\n")
    got, recompiled = message.split("\nGot:\n", 1)[1].split("\nRecompiled:\n")
    assert got != recompiled and got.count("\n") > 100 and "attestation_specification-velmora.python" in got


@pytest.mark.parametrize("low, high, message", [
    (False, b"{}", "data_room not set"),
    (True, None, "High-level representation not set in VUD, cannot interpret as Media VUD"),
    (True, b"", "EOF while parsing a value at line 1 column 0"),
    (True, b'{"v3":{"features":["\xff"]}}', "invalid unicode code point"),
    (True, UNCOMPILABLE.encode(), UNCOMPILABLE_ERROR),
])
def test_retrieval_errors(kvl, messages, low, high, message):
    room = messages["data_room.DataRoom"]() if low else None
    got = decompile_error(kvl, "retrieveDataRoom", retrieval(messages, room, high))
    assert got.startswith(message), got


def test_malformed_inputs_fail_behind_their_prefix(kvl, messages):
    """Every cut of a valid room, request and response either still reads
    (and then works) or fails with the function's OSError; nothing crashes
    or succeeds with a broken input."""
    room = lm.create(kvl, "v3", enableDebugMode=True)
    publish = json.dumps({"publishDataRoom": {"dataRoom": json.loads(room), "showOrganizationLogo": True,
                                              "requirePassword": True}})
    for cut in range(0, len(publish), 7):
        with pytest.raises(OSError, match="^Failed to compile LMDCR request: "):
            kvl.compile_lookalike_media_request_serialized(publish[:cut], lm.USER_AUTH)
    for cut in range(0, len(room), 11):
        with pytest.raises(OSError, match="^Failed to compile LAL VUD: "):
            kvl.compile_lookalike_media_data_room_serialized(room[:cut])
    compiled = lm.compiled(kvl, messages, room)
    data = retrieval(messages, compiled, room.encode())
    for cut in range(0, len(data), 97):
        with pytest.raises(OSError, match="^Failed to decompile LMDCR response: "):
            decompile(kvl, "retrieveDataRoom", data[:cut])
    for position in range(3, len(data), len(data) // 40):
        flipped = bytearray(data)
        flipped[position] ^= 0x5A
        try:
            answer = decompile(kvl, "retrieveDataRoom", bytes(flipped))
        except OSError as e:
            assert str(e).startswith("Failed to decompile LMDCR response: ")
        else:
            # only a change that leaves both rooms equal may verify
            assert json.loads(answer) == {"retrieveDataRoom": {"dataRoom": json.loads(room)}}
