"""Media insights requests and responses through Python: the request JSON
form and its errors, the driver requests it compiles to, and the driver
responses decompiled back, read and built with the protobuf runtime."""
import json

import pytest

import ds_rooms as d
import mi_rooms as m

REQUEST = "Failed to compile MIDCR request: "
RESPONSE = "Failed to decompile MIDCR response: "
EMPTY_AUTH = b"\x00"

ROOM, SCOPE, HASH, KEY = "0a0b", "c0ff", "1234", "beef"
AUDIENCE = {"audience_type": "A", "activation_type": "lookalike", "reach": 22}

# (variant key, driver request member, leaf or node it addresses)
PUBLISH = [("publishAdvertiserDataset", "audiences"), ("publishPublisherUsersDataset", "matching"),
           ("publishDemographicsDataset", "demographics"), ("publishSegmentsDataset", "segments"),
           ("publishEmbeddingsDataset", "embeddings"),
           ("publishActivatedAudiencesConfig", "activated_audiences.json")]
UNPUBLISH = [("unpublishAdvertiserDataset", "audiences"), ("unpublishPublisherUsersDataset", "matching"),
             ("unpublishDemographicsDataset", "demographics"), ("unpublishSegmentsDataset", "segments"),
             ("unpublishEmbeddingsDataset", "embeddings"),
             ("unpublishActivatedAudiencesConfig", "activated_audiences.json")]
COMPUTE = [("computeInsights", "compute_insights"), ("computeAvailableAudiences", "compute_available_audiences"),
           ("computeOverlapStatistics", "compute_overlap_statistics"),
           ("getAudiencesForPublisher", "get_audiences_for_publisher"),
           ("getAudiencesForAdvertiser", "get_audiences_for_advertiser"),
           ("ingestAudiencesReport", "ingest_audiences_report"),
           ("retrieveModelQualityReport", "retrieve_model_quality_report")]
AUDIENCE_LISTS = [("getAudienceUserList", "get_audience_user_list"),
                  ("getAudienceUserListForAdvertiser", "get_audience_user_list_for_advertiser")]


def request_of(key):
    """A request of the variant with canonical fields."""
    if key == "publishDataRoom":
        body = {"dataRoom": m.room(m.tagged("v5")), "showOrganizationLogo": False, "requirePassword": True}
    elif key in dict(PUBLISH):
        body = {"dataRoomIdHex": ROOM, "datasetHashHex": HASH, "encryptionKeyHex": KEY, "scopeIdHex": SCOPE}
    elif key in dict(COMPUTE):
        body = {"dataRoomIdHex": ROOM, "scopeIdHex": SCOPE}
    elif key in dict(AUDIENCE_LISTS):
        body = {"dataRoomIdHex": ROOM, "scopeIdHex": SCOPE, "requestedAudience": AUDIENCE}
    else:
        body = {"dataRoomIdHex": ROOM}
    return {key: body}


ALL_KEYS = ["publishDataRoom", "retrieveDataRoom", "retrievePublishedDatasets"] + [
    key for table in (PUBLISH, UNPUBLISH, COMPUTE, AUDIENCE_LISTS) for key, _ in table]


def compile_request(kvl, messages, request, user_auth=EMPTY_AUTH):
    data = kvl.compile_media_insights_request_serialized(m.text(request), user_auth)
    return messages["gcg.GcgRequest"].FromString(d.unframe(data))


def refused(function, args, expected):
    with pytest.raises(OSError) as info:
        function(*args)
    assert str(info.value) == expected


# --- requests ------------------------------------------------------------------

def test_there_are_24_variants():
    assert len(set(ALL_KEYS)) == 24


def test_room_requests_carry_the_decoded_room_id(kvl, messages):
    for key, member in [("retrieveDataRoom", "retrieve_data_room"),
                        ("retrievePublishedDatasets", "retrieve_published_datasets")]:
        for id_hex in ("0A0b", "0a0b"):
            request = compile_request(kvl, messages, {key: {"dataRoomIdHex": id_hex}})
            assert request.WhichOneof("gcg_request") == member
            assert getattr(request, member).data_room_id == b"\x0a\x0b"


def test_object_and_array_bodies_compile_to_the_same_bytes(kvl):
    as_object = kvl.compile_media_insights_request_serialized('{"retrieveDataRoom":{"dataRoomIdHex":"0a0b"}}', b"\0")
    as_array = kvl.compile_media_insights_request_serialized('{"retrieveDataRoom":["0a0b"]}', b"\0")
    extra = kvl.compile_media_insights_request_serialized(
        '{"retrieveDataRoom":{"x":[{"y":1}],"dataRoomIdHex":"0a0b"}}', b"\0")
    assert as_object == as_array == extra == bytes.fromhex("080a001a040a020a0b")


def test_an_empty_room_id_leaves_the_body_empty_but_keeps_the_member(kvl):
    data = kvl.compile_media_insights_request_serialized('{"retrieveDataRoom":{"dataRoomIdHex":""}}', b"\0")
    assert data == bytes.fromhex("040a001a00")


@pytest.mark.parametrize("key, leaf", PUBLISH)
def test_publish_requests_name_their_dataset_leaf(kvl, messages, key, leaf):
    request = compile_request(kvl, messages, request_of(key))
    publish = request.publish_dataset_to_data_room
    assert request.WhichOneof("gcg_request") == "publish_dataset_to_data_room"
    assert (publish.dataset_hash, publish.data_room_id, publish.leaf_id, publish.encryption_key, publish.scope) == (
        bytes.fromhex(HASH), bytes.fromhex(ROOM), leaf, bytes.fromhex(KEY), bytes.fromhex(SCOPE))


@pytest.mark.parametrize("key, leaf", UNPUBLISH)
def test_unpublish_requests_name_their_dataset_leaf(kvl, messages, key, leaf):
    request = compile_request(kvl, messages, request_of(key))
    assert request.WhichOneof("gcg_request") == "remove_published_dataset"
    assert (request.remove_published_dataset.data_room_id, request.remove_published_dataset.leaf_id) == (
        bytes.fromhex(ROOM), leaf)


@pytest.mark.parametrize("key, node", COMPUTE + AUDIENCE_LISTS)
def test_computation_requests_run_their_one_node(kvl, messages, key, node):
    request = compile_request(kvl, messages, request_of(key))
    execute = request.execute_compute
    assert request.WhichOneof("gcg_request") == "execute_compute"
    assert (execute.data_room_id, list(execute.compute_node_ids), execute.scope, execute.is_dry_run) == (
        bytes.fromhex(ROOM), [node], bytes.fromhex(SCOPE), False)
    assert len(execute.test_datasets) == 0
    expected = {} if (key, node) in COMPUTE else {
        "requested_audience.json": '{"audience_type":"A","activation_type":"lookalike","reach":22.0}'}
    assert dict(execute.parameters) == expected


def test_compute_insights_writes_no_dry_run_and_no_parameters(kvl):
    data = kvl.compile_media_insights_request_serialized(m.text(request_of("computeInsights")), b"\0")
    assert data == bytes.fromhex("1e0a005a1a0a020a0b1210636f6d707574655f696e7369676874732202c0ff")


@pytest.mark.parametrize("audience, written", [
    ({"audience_type": "A", "activation_type": "B"}, '{"audience_type":"A","activation_type":"B","reach":null}'),
    ({"audience_type": "A", "activation_type": "B", "reach": None},
     '{"audience_type":"A","activation_type":"B","reach":null}'),
    (["A", "B"], '{"audience_type":"A","activation_type":"B","reach":null}'),
    (["A", "B", 0.1], '{"audience_type":"A","activation_type":"B","reach":0.1}'),
    ({"reach": 3.4028235e38, "activation_type": "B", "audience_type": "\"q\""},
     '{"audience_type":"\\"q\\"","activation_type":"B","reach":3.4028235e38}'),
    ({"audience_type": "A", "activation_type": "B", "reach": 2.5, "audienceType": "X"},
     '{"audience_type":"A","activation_type":"B","reach":2.5}'),
])
def test_the_requested_audience_parameter_file(kvl, messages, audience, written):
    body = {"dataRoomIdHex": ROOM, "scopeIdHex": SCOPE, "requestedAudience": audience}
    request = compile_request(kvl, messages, {"getAudienceUserList": body})
    assert dict(request.execute_compute.parameters) == {"requested_audience.json": written}


def test_a_reach_beyond_the_32_bit_range_is_refused(kvl):
    body = {"dataRoomIdHex": ROOM, "scopeIdHex": SCOPE, "requestedAudience": ["A", "B", 1e39]}
    with pytest.raises(OSError, match=r"^Failed to compile MIDCR request: invalid value: floating point `1e39`, "
                                      r"expected f32 at line 1 column \d+$"):
        kvl.compile_media_insights_request_serialized(m.text({"getAudienceUserList": body}), b"\0")


def test_credentials_are_carried_as_decoded(kvl, messages):
    auth = messages["gcg.UserAuth"](pki=messages["gcg.Pki"](cert_chain_pem=b"pem", signature=b"s", id_mac=b"m"))
    framed = d.frame(auth.SerializeToString())
    request = compile_request(kvl, messages, request_of("computeInsights"), framed + b"trailing")
    assert request.user_auth == auth
    # An empty UserAuth is still written, first.
    data = kvl.compile_media_insights_request_serialized(m.text(request_of("retrieveDataRoom")), EMPTY_AUTH)
    assert d.unframe(data)[:2] == b"\x0a\x00"


V = "struct variant MediaInsightsRequest::"
ROOM_BODY = '{"v0":{"features":[],"consumes":{"optional":[]},"compute":null}}'
# (request text, credentials, error text behind the prefix)
REFUSED_REQUESTS = [
    # reading
    ('"retrieveDataRoom"', EMPTY_AUTH, "invalid type: unit variant, expected struct variant"),
    ('"retrieveDataroom"', EMPTY_AUTH, "unknown variant `retrieveDataroom`, expected one of `publishDataRoom`, "
     "`retrieveDataRoom`, `publishAdvertiserDataset`, `publishPublisherUsersDataset`, "
     "`unpublishPublisherUsersDataset`, `unpublishAdvertiserDataset`, `unpublishDemographicsDataset`, "
     "`unpublishEmbeddingsDataset`, `unpublishSegmentsDataset`, `retrievePublishedDatasets`, `computeInsights`, "
     "`publishDemographicsDataset`, `publishSegmentsDataset`, `publishEmbeddingsDataset`, "
     "`publishActivatedAudiencesConfig`, `unpublishActivatedAudiencesConfig`, `computeAvailableAudiences`, "
     "`computeOverlapStatistics`, `getAudienceUserList`, `getAudienceUserListForAdvertiser`, "
     "`getAudiencesForPublisher`, `getAudiencesForAdvertiser`, `ingestAudiencesReport`, "
     "`retrieveModelQualityReport` at line 1 column 18"),
    ('{"RetrieveDataRoom":["00"]}', EMPTY_AUTH, "unknown variant `RetrieveDataRoom`, expected one of "
     "`publishDataRoom`, `retrieveDataRoom`, `publishAdvertiserDataset`, `publishPublisherUsersDataset`, "
     "`unpublishPublisherUsersDataset`, `unpublishAdvertiserDataset`, `unpublishDemographicsDataset`, "
     "`unpublishEmbeddingsDataset`, `unpublishSegmentsDataset`, `retrievePublishedDatasets`, `computeInsights`, "
     "`publishDemographicsDataset`, `publishSegmentsDataset`, `publishEmbeddingsDataset`, "
     "`publishActivatedAudiencesConfig`, `unpublishActivatedAudiencesConfig`, `computeAvailableAudiences`, "
     "`computeOverlapStatistics`, `getAudienceUserList`, `getAudienceUserListForAdvertiser`, "
     "`getAudiencesForPublisher`, `getAudiencesForAdvertiser`, `ingestAudiencesReport`, "
     "`retrieveModelQualityReport` at line 1 column 19"),
    ('["retrieveDataRoom"]', EMPTY_AUTH, "expected value at line 1 column 1"),
    ('{}', EMPTY_AUTH, "expected value at line 1 column 2"),
    ('', EMPTY_AUTH, "EOF while parsing a value at line 1 column 0"),
    ('{"retrieveDataRoom" ["00"]}', EMPTY_AUTH, "expected `:` at line 1 column 21"),
    ('{"retrieveDataRoom":["00"]', EMPTY_AUTH, "EOF while parsing an object at line 1 column 26"),
    ('{"retrieveDataRoom":["00"],"retrieveDataRoom":["00"]}', EMPTY_AUTH, "expected value at line 1 column 26"),
    ('{"retrieveDataRoom":["00"]} {}', EMPTY_AUTH, "trailing characters at line 1 column 29"),
    ('{"retrieveDataRoom":{}}', EMPTY_AUTH, "missing field `dataRoomIdHex` at line 1 column 22"),
    ('{"retrieveDataRoom":[]}', EMPTY_AUTH, f"invalid length 0, expected {V}RetrieveDataRoom with 1 element "
                                           "at line 1 column 22"),
    ('{"retrieveDataRoom":["00","01"]}', EMPTY_AUTH, "trailing characters at line 1 column 27"),
    ('{"retrieveDataRoom":["00",]}', EMPTY_AUTH, "trailing comma at line 1 column 27"),
    ('{"retrieveDataRoom":["00"', EMPTY_AUTH, "EOF while parsing a list at line 1 column 25"),
    ('{"retrieveDataRoom":null}', EMPTY_AUTH, f"invalid type: null, expected {V}RetrieveDataRoom "
                                              "at line 1 column 24"),
    ('{"retrieveDataRoom":{"dataRoomIdHex":"00","dataRoomIdHex":"00"}}', EMPTY_AUTH,
     "duplicate field `dataRoomIdHex` at line 1 column 57"),
    ('{"retrieveDataRoom":{"dataRoomIdHex":10}}', EMPTY_AUTH,
     "invalid type: integer `10`, expected a string at line 1 column 39"),
    ('{"publishDataRoom":{}}', EMPTY_AUTH, "missing field `dataRoom` at line 1 column 21"),
    ('{"publishDataRoom":{"dataRoom":%s,"showOrganizationLogo":true}}' % ROOM_BODY, EMPTY_AUTH,
     "missing field `requirePassword` at line 1 column 124"),
    ('{"publishDataRoom":{"dataRoom":%s,"showOrganizationLogo":"true","requirePassword":true}}' % ROOM_BODY,
     EMPTY_AUTH, 'invalid type: string "true", expected a boolean at line 1 column 125'),
    ('{"publishDataRoom":[%s,true]}' % ROOM_BODY, EMPTY_AUTH,
     f"invalid length 2, expected {V}PublishDataRoom with 3 elements at line 1 column 90"),
    ('{"publishDataRoom":{"dataRoom":{"v1":{}},"showOrganizationLogo":true,"requirePassword":true}}', EMPTY_AUTH,
     "unknown variant `v1`, expected `v0` at line 1 column 36"),
    ('{"publishAdvertiserDataset":{"scopeIdHex":"","datasetHashHex":"","dataRoomIdHex":""}}', EMPTY_AUTH,
     "missing field `encryptionKeyHex` at line 1 column 84"),
    ('{"publishAdvertiserDataset":["00"]}', EMPTY_AUTH,
     f"invalid length 1, expected {V}PublishAdvertiserDataset with 4 elements at line 1 column 34"),
    ('{"getAudienceUserList":{"dataRoomIdHex":"","scopeIdHex":""}}', EMPTY_AUTH,
     "missing field `requestedAudience` at line 1 column 59"),
    ('{"getAudienceUserList":["","",{"audienceType":"A","activation_type":"B"}]}', EMPTY_AUTH,
     "missing field `audience_type` at line 1 column 72"),
    ('{"getAudienceUserList":["","",["A"]]}', EMPTY_AUTH,
     "invalid length 1, expected struct RequestedAudiencePayload with 3 elements at line 1 column 35"),
    ('{"getAudienceUserList":["","",["A","B",1,2]]}', EMPTY_AUTH, "trailing characters at line 1 column 42"),
    ('{"getAudienceUserList":["","",["A","B","22"]]}', EMPTY_AUTH,
     'invalid type: string "22", expected f32 at line 1 column 43'),
    ('{"getAudienceUserList":["","",null]}', EMPTY_AUTH,
     "invalid type: null, expected struct RequestedAudiencePayload at line 1 column 34"),
    ('{"publishDataRoom":{"dataRoom":{"v0":{"features":[],"consumes":{"optional":[]},"compute":%s}}}}'
     % ("[" * 124 + "]" * 124), EMPTY_AUTH, "recursion limit exceeded at line 1 column 213"),
    # hexadecimal fields, in their order
    ('{"retrieveDataRoom":["abc"]}', EMPTY_AUTH, "Odd number of digits"),
    ('{"retrieveDataRoom":["zz"]}', EMPTY_AUTH, "Invalid character 'z' at position 0"),
    ('{"retrievePublishedDatasets":["00g0"]}', EMPTY_AUTH, "Invalid character 'g' at position 2"),
    ('{"publishAdvertiserDataset":["zz","0","",""]}', EMPTY_AUTH, "Odd number of digits"),
    ('{"publishAdvertiserDataset":["zz","00","0",""]}', EMPTY_AUTH, "Invalid character 'z' at position 0"),
    ('{"publishAdvertiserDataset":["00","00","x0","0"]}', EMPTY_AUTH, "Invalid character 'x' at position 0"),
    ('{"publishSegmentsDataset":["00","00","00","0"]}', EMPTY_AUTH, "Odd number of digits"),
    ('{"unpublishSegmentsDataset":["0 "]}', EMPTY_AUTH, "Invalid character ' ' at position 1"),
    ('{"computeInsights":["0","zz"]}', EMPTY_AUTH, "Odd number of digits"),
    ('{"computeInsights":["00","zz"]}', EMPTY_AUTH, "Invalid character 'z' at position 0"),
    ('{"getAudienceUserListForAdvertiser":["00","0",["A","B"]]}', EMPTY_AUTH, "Odd number of digits"),
    # the room to publish
    ('{"publishDataRoom":[%s,true,false]}' % ROOM_BODY, EMPTY_AUTH, "Unknown media insights computation definition"),
    # credentials come last
    ('{"retrieveDataRoom":["zz"]}', b"\xff", "Invalid character 'z' at position 0"),
    ('{"retrieveDataRoom":["00"]}', b"\xff", "failed to decode Protobuf message: invalid varint"),
    ('{"retrieveDataRoom":["00"]}', b"", "failed to decode Protobuf message: invalid varint"),
    ('{"retrieveDataRoom":["00"]}', b"\x02\x0a", "failed to decode Protobuf message: buffer underflow"),
]


@pytest.mark.parametrize("text, auth, message", REFUSED_REQUESTS)
def test_refused_requests(kvl, text, auth, message):
    refused(kvl.compile_media_insights_request_serialized, (text, auth), REQUEST + message)


# --- responses -----------------------------------------------------------------

def response(messages, **member):
    return d.frame(messages["gcg.GcgResponse"](**member).SerializeToString())


def decompile(kvl, request, data):
    return kvl.decompile_media_insights_response_serialized(m.text(request), data)


def driver_answer(messages, request_bytes):
    """The response the platform sends to a compiled request."""
    request = messages["gcg.GcgRequest"].FromString(d.unframe(request_bytes))
    kind = request.WhichOneof("gcg_request")
    if kind == "publish_dataset_to_data_room":
        return response(messages, publish_dataset_to_data_room=messages["gcg.PublishDatasetToDataRoomResponse"]())
    if kind == "remove_published_dataset":
        return response(messages, remove_published_dataset=messages["gcg.RemovePublishedDatasetResponse"]())
    if kind == "execute_compute":
        job = request.execute_compute.compute_node_ids[0].encode()[:2] + b"\xff"
        return response(messages, execute_compute=messages["gcg.ExecuteComputeResponse"](job_id=job))
    if kind == "retrieve_published_datasets":
        listed = [messages["gcg.PublishedDataset"](leaf_id=leaf, user="u", timestamp=1, dataset_hash=bytes([i]))
                  for i, (_, leaf) in enumerate(PUBLISH)]
        return response(messages, retrieve_published_datasets=messages["gcg.RetrievePublishedDatasetsResponse"](
            published_datasets=listed))
    raise AssertionError(kind)


def expected_answer(key):
    if key in dict(PUBLISH) or key in dict(UNPUBLISH):
        return {key: {}}
    if key == "retrievePublishedDatasets":
        return {key: {"advertiserDatasetHashHex": "00", "publisherDatasetHashHex": "01",
                      "demographicsDatasetHashHex": "02", "segmentsDatasetHashHex": "03",
                      "embeddingsDatasetHashHex": "04"}}
    node = dict(COMPUTE + AUDIENCE_LISTS)[key]
    return {key: {"computeNodeName": node, "jobIdHex": node.encode()[:2].hex() + "ff"}}


ROUND_TRIP_KEYS = [key for key in ALL_KEYS if key not in ("publishDataRoom", "retrieveDataRoom")]


@pytest.mark.parametrize("key", ROUND_TRIP_KEYS)
def test_request_and_driver_answer_round_trip(kvl, messages, key):
    request = request_of(key)
    sent = kvl.compile_media_insights_request_serialized(m.text(request), EMPTY_AUTH)
    answer = decompile(kvl, request, driver_answer(messages, sent) + b"ignored")
    assert answer == m.compact(expected_answer(key))


@pytest.mark.parametrize("key", ALL_KEYS)
def test_the_driver_failure_text_is_the_error_for_every_request(kvl, messages, key):
    refused(kvl.decompile_media_insights_response_serialized,
            (m.text(request_of(key)), response(messages, failure="enclave said no")), RESPONSE + "enclave said no")
    refused(kvl.decompile_media_insights_response_serialized, (m.text(request_of(key)), b"\x00"),
            RESPONSE + "gcg_response not set")


@pytest.mark.parametrize("key", ALL_KEYS)
def test_answers_of_another_kind_are_unexpected(kvl, messages, key):
    answers = {"create_data_room": messages["gcg.CreateDataRoomResponse"](data_room_id=b"\x01"),
               "retrieve_data_room": messages["gcg.RetrieveDataRoomResponse"](),
               "publish_dataset_to_data_room": messages["gcg.PublishDatasetToDataRoomResponse"](),
               "remove_published_dataset": messages["gcg.RemovePublishedDatasetResponse"](),
               "retrieve_published_datasets": messages["gcg.RetrievePublishedDatasetsResponse"](),
               "execute_compute": messages["gcg.ExecuteComputeResponse"](),
               "job_status": messages["gcg.JobStatusResponse"]()}
    expected = ("create_data_room" if key == "publishDataRoom" else "retrieve_data_room" if key == "retrieveDataRoom"
                else "retrieve_published_datasets" if key == "retrievePublishedDatasets"
                else "publish_dataset_to_data_room" if key in dict(PUBLISH)
                else "remove_published_dataset" if key in dict(UNPUBLISH) else "execute_compute")
    for member, value in answers.items():
        if member == expected:
            continue
        refused(kvl.decompile_media_insights_response_serialized,
                (m.text(request_of(key)), response(messages, **{member: value})),
                RESPONSE + "Unexpected GcgResponse, cannot decompile as MediaResponse")


def test_request_fields_are_never_decoded_by_the_decompiler(kvl, messages):
    request = {"computeInsights": {"dataRoomIdHex": "not hex", "scopeIdHex": "z"}}
    data = response(messages, execute_compute=messages["gcg.ExecuteComputeResponse"](job_id=b"\x01\xff"))
    assert decompile(kvl, request, data) == '{"computeInsights":{"computeNodeName":"compute_insights","jobIdHex":"01ff"}}'
    empty_job = response(messages, execute_compute=messages["gcg.ExecuteComputeResponse"]())
    assert json.loads(decompile(kvl, request, empty_job))["computeInsights"]["jobIdHex"] == ""


def test_the_request_is_read_before_the_answer(kvl):
    refused(kvl.decompile_media_insights_response_serialized, ('{"computeInsights":{}}', b"\xff"),
            RESPONSE + "missing field `dataRoomIdHex` at line 1 column 21")
    refused(kvl.decompile_media_insights_response_serialized, (m.text(request_of("computeInsights")), b"\x03\x0a"),
            RESPONSE + "failed to decode Protobuf message: buffer underflow")


@pytest.mark.parametrize("leaves, expected", [
    ([], {}),
    (["activated_audiences.json", "other"], {}),
    (["matching", "matching"], {"publisherDatasetHashHex": "01"}),
    (["segments", "audiences"], {"segmentsDatasetHashHex": "00", "advertiserDatasetHashHex": "01"}),
])
def test_published_datasets_by_leaf(kvl, messages, leaves, expected):
    listed = [messages["gcg.PublishedDataset"](leaf_id=leaf, dataset_hash=bytes([i])) for i, leaf in enumerate(leaves)]
    data = response(messages, retrieve_published_datasets=messages["gcg.RetrievePublishedDatasetsResponse"](
        published_datasets=listed))
    keys = ["advertiserDatasetHashHex", "publisherDatasetHashHex", "demographicsDatasetHashHex",
            "segmentsDatasetHashHex", "embeddingsDatasetHashHex"]
    answer = decompile(kvl, request_of("retrievePublishedDatasets"), data)
    assert answer == m.compact({"retrievePublishedDatasets": {key: expected.get(key) for key in keys}})


PUBLISH_ROOM = {"publishDataRoom": {"dataRoom": m.room(None), "showOrganizationLogo": True, "requirePassword": True}}
MAX = 18446744073709551615


@pytest.mark.parametrize("fields, text", [
    ({"message": "bad"}, "bad"),
    ({"message": "", "compute_node_id": "n"}, ", compute_node_id: n"),
    ({"message": "m", "compute_node_id": ""}, "m, compute_node_id: "),
    ({"message": "m", "compute_node_id": "n", "permission_index": 3}, "m, compute_node_id: n, permission_index: 3"),
    ({"message": "m", "permission_index": 0}, "m, permission_index: 0"),
    ({"message": "m", "authentication_method_id": "auth"}, "m, authentication_method_iid: auth"),
    ({"message": "m", "authentication_method_id": "a", "attestation_specification_id": "s",
      "permission_index": MAX, "user_permission_id": "u", "compute_node_id": "c"},
     f"m, compute_node_id: c, user_permission_id: u, permission_index: {MAX}, attestation_specification_id: s, "
     "authentication_method_iid: a"),
])
def test_a_refused_room_gives_the_validation_error_text(kvl, messages, fields, text):
    error = messages["gcg.DataRoomValidationError"](**fields)
    data = response(messages, create_data_room=messages["gcg.CreateDataRoomResponse"](data_room_validation_error=error))
    refused(kvl.decompile_media_insights_response_serialized, (m.text(PUBLISH_ROOM), data), RESPONSE + text)


def test_a_published_room_answers_its_id(kvl, messages):
    data = response(messages, create_data_room=messages["gcg.CreateDataRoomResponse"](data_room_id=b"\xab\x01"))
    assert decompile(kvl, PUBLISH_ROOM, data) == '{"publishDataRoom":{"dataRoomId":"ab01"}}'
    empty = response(messages, create_data_room=messages["gcg.CreateDataRoomResponse"]())
    refused(kvl.decompile_media_insights_response_serialized, (m.text(PUBLISH_ROOM), empty),
            RESPONSE + "create_data_room_response not set")


def retrieved(messages, room=None, high_level=None):
    fields = {}
    if room is not None:
        fields["data_room"] = room
    if high_level is not None:
        fields["high_level_representation"] = high_level
    return response(messages, retrieve_data_room=messages["gcg.RetrieveDataRoomResponse"](**fields))


@pytest.mark.parametrize("room, high_level, message", [
    (None, b"{}", "data_room not set"),
    ("empty", None, "High-level representation not set in VUD, cannot interpret as Media VUD"),
    ("empty", b"", "EOF while parsing a value at line 1 column 0"),
    ("empty", b'{"v0":{"features":[]}}', "missing field `consumes` at line 1 column 21"),
    ("empty", m.text(m.room({"v6": {}})).encode(), "Unknown media insights computation definition"),
    ("empty", b'{"v0":{"features":["\xff"],"consumes":{"optional":[]},"compute":null}}',
     "invalid unicode code point at line 1 column 22"),
])
def test_a_retrieved_room_that_cannot_be_verified(kvl, messages, room, high_level, message):
    low_level = messages["data_room.DataRoom"](id="x") if room == "empty" else None
    refused(kvl.decompile_media_insights_response_serialized,
            (m.text(request_of("retrieveDataRoom")), retrieved(messages, low_level, high_level)), RESPONSE + message)


@pytest.mark.parametrize("version", ["v5", "v0", "v1", "v2"])
def test_publish_then_retrieve_verifies_and_a_changed_field_fails(kvl, messages, version):
    stored = m.room(m.tagged(version))
    compiled = kvl.compile_media_insights_vud_serialized(m.text(stored))
    sent = compile_request(kvl, messages, {"publishDataRoom": {"dataRoom": stored, "showOrganizationLogo": False,
                                                               "requirePassword": False}})
    create = sent.create_data_room
    assert create.data_room.SerializeToString() == d.unframe(compiled)
    assert create.high_level_representation == m.compact(stored).encode()
    assert create.data_room_metadata == bytes.fromhex("022004")
    # The platform keeps both and hands them back.
    data = retrieved(messages, create.data_room, b" " + create.high_level_representation)
    assert decompile(kvl, request_of("retrieveDataRoom"), data) == m.compact({"retrieveDataRoom": {"dataRoom": stored}})
    changed = messages["data_room.DataRoom"]()
    changed.CopyFrom(create.data_room)
    changed.name = changed.name + "!"
    with pytest.raises(OSError) as info:
        decompile(kvl, request_of("retrieveDataRoom"), retrieved(messages, changed, create.high_level_representation))
    text = str(info.value)
    assert text.startswith(RESPONSE + "The recompiled Media VUD representation did not reproduce, verification "
                                      "failed\nGot:\nDataRoom {\n")
    got, recompiled = text.split("\nGot:\n")[1].split("\nRecompiled:\n")
    assert f'name: "{changed.name}"' in got and f'name: "{create.data_room.name}",' in recompiled


def test_publish_metadata_flags(kvl, messages):
    stored = m.room(m.tagged("v5"))
    kvl.compile_media_insights_vud_serialized(m.text(stored))
    sent = compile_request(kvl, messages, {"publishDataRoom": {"dataRoom": stored, "showOrganizationLogo": True,
                                                               "requirePassword": True}})
    assert sent.create_data_room.data_room_metadata == bytes.fromhex("06100118012004")
