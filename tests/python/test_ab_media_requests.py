# Audience builder requests: reading the 38 variants, compiling them with the
# caller's credentials into driver requests, and the audience payloads they
# hand to the enclave as parameter files.
import json

import pytest

from ab_rooms import (ALL_TAGS, COMPUTE, GENERATE, LAL, LEAVES, PUBLISH, ROOM_ID, compact, compute, record_for,
                      room, unframe)

PREFIX = "Failed to compile Audience Builder request: "
EMPTY_AUTH = b"\x00"

UNKNOWN_TAG = "unknown variant `{}`, expected one of " + ", ".join(f"`{t}`" for t in ALL_TAGS)


def compile_request(kvl, request, auth=EMPTY_AUTH):
    return kvl.compile_ab_media_request_serialized(request if isinstance(request, str) else json.dumps(request), auth)


def error_of(kvl, request, auth=EMPTY_AUTH):
    with pytest.raises(OSError) as info:
        compile_request(kvl, request, auth)
    (text,) = info.value.args
    assert text.startswith(PREFIX)
    return text[len(PREFIX):]


def driver_request(kvl, messages, request, auth=EMPTY_AUTH):
    return messages["gcg.GcgRequest"].FromString(unframe(compile_request(kvl, request, auth)))


EXACT = [
    ({"retrieveDataRoom": {"dataRoomIdHex": "0102"}}, "08 0a 00 1a 04 0a 02 01 02"),
    ({"retrieveDataRoom": {"dataRoomIdHex": ""}}, "04 0a 00 1a 00"),
    ({"publishMatchingDataset": {"datasetHashHex": "02", "dataRoomIdHex": "01", "encryptionKeyHex": "",
                                 "scopeIdHex": "04"}},
     "17 0a 00 42 13 0a 01 02 12 01 01 1a 08 6d 61 74 63 68 69 6e 67 2a 01 04"),
    ({"computeInsights": {"dataRoomIdHex": "", "scopeIdHex": ""}},
     "16 0a 00 5a 12 12 10 63 6f 6d 70 75 74 65 5f 69 6e 73 69 67 68 74 73"),
]


@pytest.mark.parametrize("request_value, expected", EXACT)
def test_exact_bytes(kvl, request_value, expected):
    assert compile_request(kvl, request_value).hex(" ") == expected


@pytest.mark.parametrize("tag, leaf", list(zip(PUBLISH, LEAVES)) + list(zip(ROOM_ID[1:7], LEAVES)))
def test_dataset_requests_address_their_leaf(kvl, messages, tag, leaf):
    out = driver_request(kvl, messages, {tag: record_for(tag)})
    if tag.startswith("publish"):
        body = out.publish_dataset_to_data_room
        assert (body.dataset_hash, body.data_room_id, body.leaf_id, body.encryption_key, body.scope) == (
            b"\x02", b"\x0a\x1b", leaf, b"\x03", b"\xff")
    else:
        assert out.remove_published_dataset.data_room_id == b"\x0a\x1b"
        assert out.remove_published_dataset.leaf_id == leaf


def test_room_requests(kvl, messages):
    retrieve = driver_request(kvl, messages, {"retrieveDataRoom": {"dataRoomIdHex": "ABcd"}})
    assert retrieve.WhichOneof("gcg_request") == "retrieve_data_room"
    assert retrieve.retrieve_data_room.data_room_id == b"\xab\xcd"
    listing = driver_request(kvl, messages, {"retrievePublishedDatasets": {"dataRoomIdHex": "abCD"}})
    assert listing.WhichOneof("gcg_request") == "retrieve_published_datasets"
    assert listing.retrieve_published_datasets.data_room_id == b"\xab\xcd"


@pytest.mark.parametrize("tag, node, payloads", COMPUTE)
def test_compute_requests_run_their_node_with_their_payloads(kvl, messages, tag, node, payloads):
    out = driver_request(kvl, messages, {tag: record_for(tag)})
    body = out.execute_compute
    assert (body.data_room_id, list(body.compute_node_ids), body.is_dry_run, body.scope) == (
        b"\x0a\x1b", [node], False, b"\xff")
    assert len(body.test_datasets) == 0
    expected = {}
    if payloads >= 1:
        expected["generate_audience.json"] = compact(GENERATE)
    if payloads == 2:
        expected["lal_audience.json"] = compact(LAL)
    assert dict(body.parameters) == expected


def test_parameter_files_are_encoded_in_name_order(kvl):
    tag = "getAudienceUserListForAdvertiserLal"
    data = compile_request(kvl, {tag: dict(reversed(list(record_for(tag).items())))})
    assert data.index(b"generate_audience.json") < data.index(b"lal_audience.json")


def test_payloads_of_the_audience_functions_go_into_the_parameter_files(kvl, messages):
    audiences = [json.dumps(a) for a in [
        {"kind": "rulebased", "id": "T", "source_ref": "L", "mutable": {"name": "t", "status": "ready"}},
        {"kind": "lookalike", "id": "L", "source_ref": "A", "reach": 30},
        {"kind": "advertiser", "id": "A", "audience_type": "x"}]]
    payloads = json.loads(kvl.get_parameter_payloads("T", audiences))
    request = {"runCreateAudienceUserListLal": {"dataRoomIdHex": "01", "scopeIdHex": "02",
                                                "generateAudience": payloads["generate"],
                                                "lalAudience": payloads["lal"]}}
    parameters = driver_request(kvl, messages, request).execute_compute.parameters
    assert parameters["generate_audience.json"] == compact(payloads["generate"])
    assert parameters["lal_audience.json"] == compact(payloads["lal"])


def test_audiences_are_written_back_in_full(kvl, messages):
    generate = {"audiences": [
        {"source_ref": "ALL_PUBLISHER_USERS", "id": "r", "kind": "rulebased", "reach": 3,
         "filters": {"filters": [{"attribute": "age", "operator": "contains_any_of", "x": 1},
                                 ["empty", "gender", None]], "boolean_op": "or"},
         "combine": [{"operator": {"union": None}, "source_ref": "a"}, ["diff", "b", None]],
         "mutable": ["n", {"published_as_intermediate": {}}, ""]},
        ["lookalike", "l", "a", 4294967295, None, None],
        ["advertiser", "a", "t"] + [None, None]], "target_ref": "r", "extra": [1]}
    request = {"runCreateAudienceUserList": {"dataRoomIdHex": "", "scopeIdHex": "", "generateAudience": generate}}
    written = driver_request(kvl, messages, request).execute_compute.parameters["generate_audience.json"]
    assert written == compact({"target_ref": "r", "audiences": [
        {"kind": "rulebased", "id": "r", "source_ref": "ALL_PUBLISHER_USERS",
         "filters": {"boolean_op": "or", "filters": [
             {"operator": "contains_any_of", "attribute": "age", "values": None},
             {"operator": "empty", "attribute": "gender", "values": None}]},
         "combine": [{"operator": "union", "source_ref": "a", "filters": None},
                     {"operator": "diff", "source_ref": "b", "filters": None}],
         "mutable": {"name": "n", "status": "published_as_intermediate", "created_at": ""}},
        {"kind": "lookalike", "id": "l", "source_ref": "a", "reach": 4294967295, "exclude_seed_audience": None,
         "mutable": None},
        {"kind": "advertiser", "id": "a", "audience_type": "t", "audience_size": None, "mutable": None}]})


# (request text, message; None for a message without position)
BAD_REQUESTS = [
    ("", "EOF while parsing a value at line 1 column 0"),
    ("{", "EOF while parsing a value at line 1 column 1"),
    ('{"retrieveDataRoom":', "EOF while parsing a value at line 1 column 20"),
    ("7", "expected value at line 1 column 1"),
    ("{}", "expected value at line 1 column 2"),
    ("{5:1}", "invalid type: integer `5`, expected variant identifier at line 1 column 2"),
    ('{"RetrieveDataRoom":{}}', UNKNOWN_TAG.format("RetrieveDataRoom") + " at line 1 column 19"),
    ('"nope"', UNKNOWN_TAG.format("nope") + " at line 1 column 6"),
    ('"retrieveDataRoom"', "invalid type: unit variant, expected struct variant"),
    ('{"retrieveDataRoom" 1', "expected `:` at line 1 column 21"),
    ('{"retrieveDataRoom":{"dataRoomIdHex":"00"}', "EOF while parsing an object at line 1 column 42"),
    ('{"retrieveDataRoom":{"dataRoomIdHex":"00"},"x":1}', "expected value at line 1 column 42"),
    ('{"retrieveDataRoom":{"dataRoomIdHex":"00"}} x', "trailing characters at line 1 column 45"),
    ('{"retrieveDataRoom":"x"}',
     'invalid type: string "x", expected struct variant AbMediaRequest::RetrieveDataRoom at line 1 column 23'),
    ('{"retrieveDataRoom":[]}',
     "invalid length 0, expected struct variant AbMediaRequest::RetrieveDataRoom with 1 element at line 1 column 22"),
    ('{"retrieveDataRoom":["00","01"]}', "trailing characters at line 1 column 27"),
    ('{"retrieveDataRoom":{}}', "missing field `dataRoomIdHex` at line 1 column 22"),
    ('{"retrieveDataRoom":{"dataRoomIdHex":"00","dataRoomIdHex":"00"}}',
     "duplicate field `dataRoomIdHex` at line 1 column 57"),
    ('{"retrieveDataRoom":{"dataRoomIdHex":null}}', "invalid type: null, expected a string at line 1 column 41"),
    ('{"publishMatchingDataset":{"scopeIdHex":"00"}}', "missing field `dataRoomIdHex` at line 1 column 45"),
    ('{"publishMatchingDataset":{"scopeIdHex":"","dataRoomIdHex":"","datasetHashHex":""}}',
     "missing field `encryptionKeyHex` at line 1 column 82"),
    ('{"publishDataRoom":{"dataRoom":' + json.dumps(room(None)) + ',"requirePassword":false}}',
     "missing field `showOrganizationLogo` at line 1 column 162"),
    ('{"publishDataRoom":{"dataRoom":' + json.dumps(room(None)) +
     ',"showOrganizationLogo":"true","requirePassword":false}}',
     'invalid type: string "true", expected a boolean at line 1 column 167'),
    ('{"publishDataRoom":{"dataRoom":{"v1":{}},"showOrganizationLogo":true,"requirePassword":true}}',
     "unknown variant `v1`, expected `v0` at line 1 column 36"),
    ('{"getAudienceUserListForPublisherLal":{"dataRoomIdHex":"","scopeIdHex":"","generateAudience":'
     '{"target_ref":"a","audiences":[]}}}', "missing field `lalAudience` at line 1 column 127"),
    ('{"runCreateAudienceUserList":{"dataRoomIdHex":"","scopeIdHex":"","generateAudience":null}}',
     "invalid type: null, expected struct RequestedAudiencePayload at line 1 column 88"),
    ('{"runCreateAudienceUserList":["00","01"]}',
     "invalid length 2, expected struct variant AbMediaRequest::RunCreateAudienceUserList with 3 elements"
     " at line 1 column 40"),
    ('{"runCreateAudienceUserList":["00","01",["a",[]],4]}', "trailing characters at line 1 column 50"),
    ('{"runCreateAudienceUserList":["00","01",["a",[]],]}', "trailing comma at line 1 column 50"),
    ('{"runCreateAudienceUserList":["00","01",{"target_ref":"X"}]}',
     "missing field `audiences` at line 1 column 58"),
    ('{"runCreateAudienceUserList":["00","01",["X"]]}',
     "invalid length 1, expected struct RequestedAudiencePayload with 2 elements at line 1 column 45"),
    ('{"computeInsights":{"scopeIdHex":"","dataRoomIdHex":"","x":' + "[" * 200 + "]" * 200 + "}}",
     None),
    ('{"computeInsights":{"scopeIdHex":"","dataRoomIdHex":"","x":{"y":' + "[" * 126 + "]" * 126 + "}}}",
     None),
    ('{"publishDataRoom":{"dataRoom":{"v0":{"compute":' + "[" * 123 + "]" * 123 + "}}}}", None),
    # The 124th array is opened at the 128th level.
    ('{"publishDataRoom":{"dataRoom":{"v0":{"compute":' + "[" * 124 + "]" * 124 + "}}}}",
     "recursion limit exceeded at line 1 column 172"),
]


@pytest.mark.parametrize("text, message", BAD_REQUESTS)
def test_unreadable_requests(kvl, text, message):
    if message is None:  # values skipped under unknown keys do not count towards the nesting limit
        try:
            compile_request(kvl, text)
        except OSError as e:
            assert "recursion" not in str(e)
        return
    assert error_of(kvl, text) == message
    # The response decompiler reads the same text the same way.
    with pytest.raises(OSError) as info:
        kvl.decompile_ab_media_response_serialized(text, b"")
    assert info.value.args == ("Failed to decompile Audience Builder response: " + message,)


def test_fields_of_other_variants_are_skipped(kvl, messages):
    body = {"dataRoomIdHex": "01", "scopeIdHex": "02", "generateAudience": GENERATE, "lalAudience": 5,
            "own": [{"deep": [1, 2]}]}
    assert driver_request(kvl, messages, {"computeInsights": body}).execute_compute.parameters == {}
    body["lalAudience"] = {"anything": True}
    params = driver_request(kvl, messages, {"runCreateAudienceUserList": body}).execute_compute.parameters
    assert list(params) == ["generate_audience.json"]


# Audience records read inside a request keep the reader's message.
A = {"kind": "advertiser", "id": "a1", "audience_type": "t"}
L = {"kind": "lookalike", "id": "l1", "source_ref": "a1", "reach": 1}
BAD_AUDIENCES = [
    (5, "invalid type: integer `5`, expected internally tagged enum Audience"),
    ({"id": "a"}, "missing field `kind`"),
    ([], "missing field `kind`"),
    (dict(A, kind="Advertiser"), "unknown variant `Advertiser`, expected one of `advertiser`, `lookalike`, `rulebased`"),
    (dict(A, kind=1), "invalid type: integer `1`, expected variant identifier"),
    ('{"kind":"advertiser","kind":"advertiser","id":"a","audience_type":"t"}', "duplicate field `kind`"),
    ('{"kind":"lookalike","id":"l","source_ref":"a","reach":1,"reach":1}', "duplicate field `reach`"),
    ({"kind": "advertiser", "audience_type": "t"}, "missing field `id`"),
    ({"kind": "advertiser", "id": "a"}, "missing field `audience_type`"),
    ({"kind": "lookalike", "id": "l", "reach": 1}, "missing field `source_ref`"),
    ({"kind": "lookalike", "id": "l", "source_ref": "a"}, "missing field `reach`"),
    ({"kind": "rulebased", "id": "r"}, "missing field `source_ref`"),
    (dict(L, reach=4294967296), "invalid value: integer `4294967296`, expected u32"),
    (dict(L, reach=-1), "invalid value: integer `-1`, expected u32"),
    (dict(L, reach="1"), 'invalid type: string "1", expected u32'),
    (dict(L, exclude_seed_audience=1), "invalid type: integer `1`, expected a boolean"),
    (dict(A, id=7), "invalid type: integer `7`, expected a string"),
    (dict(A, mutable={"name": "n"}), "missing field `status`"),
    (dict(A, mutable=5), "invalid type: integer `5`, expected struct MutableAudienceData"),
    (dict(A, mutable={"name": "n", "status": "Ready"}),
     "unknown variant `Ready`, expected one of `ready`, `published`, `published_as_intermediate`"),
    (dict(A, mutable={"name": "n", "status": {}}), "invalid value: map, expected map with a single key"),
    (dict(A, mutable={"name": "n", "status": {"ready": 1}}), "invalid type: integer `1`, expected unit"),
    (dict(A, mutable={"name": "n", "status": 1}), "invalid type: integer `1`, expected string or map"),
    (dict(A, mutable=["n"]), "invalid length 1, expected struct MutableAudienceData with 3 elements"),
    (dict(A, mutable=["n", "ready", None, 1]), "invalid length 4, expected 3 elements in sequence"),
    (["advertiser", "a1", "t"], "invalid length 3, expected struct variant Audience::Advertiser with 4 elements"),
    (["rulebased", "r1"], "invalid length 1, expected struct variant Audience::RuleBased with 5 elements"),
    (["lookalike", "l", "a", 1, None, None, 1], "invalid length 6, expected 5 elements in sequence"),
    ({"kind": "rulebased", "id": "r", "source_ref": "a", "filters": {"boolean_op": "AND", "filters": []}},
     "unknown variant `AND`, expected `and` or `or`"),
    ({"kind": "rulebased", "id": "r", "source_ref": "a", "filters": {"filters": [{"operator": "empty"}]}},
     "missing field `attribute`"),
    ({"kind": "rulebased", "id": "r", "source_ref": "a", "filters": {"filters": [{"Operator": "empty"}]}},
     "missing field `operator`"),
    ({"kind": "rulebased", "id": "r", "source_ref": "a",
      "filters": {"boolean_op": "or", "filters": [["empty", "gender"]]}},
     "invalid length 2, expected struct AudienceFilter with 3 elements"),
    ({"kind": "rulebased", "id": "r", "source_ref": "a", "filters": {"boolean_op": "or", "filters": {}}},
     "invalid type: map, expected a sequence"),
    ({"kind": "rulebased", "id": "r", "source_ref": "a",
      "filters": {"boolean_op": "or", "filters": [{"operator": "is", "attribute": "a"}]}},
     "unknown variant `is`, expected one of `contains_any_of`, `contains_none_of`, `contains_all_of`, `empty`,"
     " `not_empty`"),
    ({"kind": "rulebased", "id": "r", "source_ref": "a", "combine": [{"operator": 7, "source_ref": "b"}]},
     "invalid type: integer `7`, expected string or map"),
    ({"kind": "rulebased", "id": "r", "source_ref": "a", "combine": [{"operator": {"union": 1}, "source_ref": "b"}]},
     "invalid type: integer `1`, expected unit"),
    ({"kind": "rulebased", "id": "r", "source_ref": "a", "combine": [{"operator": "xor", "source_ref": "b"}]},
     "unknown variant `xor`, expected one of `intersect`, `union`, `diff`"),
    ({"kind": "rulebased", "id": "r", "source_ref": "a", "combine": [["union"]]},
     "invalid length 1, expected struct AudienceCombinator with 3 elements"),
    ({"kind": "rulebased", "id": "r", "source_ref": "a", "combine": [["union", "b", None, 1]]},
     "invalid length 4, expected 3 elements in sequence"),
    ({"kind": "rulebased", "id": "r", "source_ref": "a", "combine": [{"source_ref": "b"}]},
     "missing field `operator`"),
    ({"kind": "rulebased", "id": "r", "source_ref": "a",
      "filters": {"boolean_op": "or", "filters": [], "x": 1}, "combine": [{"operator": "union"}]},
     "missing field `source_ref`"),
]


@pytest.mark.parametrize("audience, message", BAD_AUDIENCES)
def test_audience_reading_messages_on_the_request_path(kvl, audience, message):
    element = audience if isinstance(audience, str) else json.dumps(audience)
    text = ('{"runCreateAudienceUserList":{"dataRoomIdHex":"","scopeIdHex":"","generateAudience":'
            '{"target_ref":"a","audiences":[' + element + ']}}}')
    got = error_of(kvl, text)
    assert got.startswith(message + " at line 1 column "), got
    # The binding's own reading of audience lists drops the reader's message.
    with pytest.raises(OSError) as info:
        kvl.get_audience_dependencies("a", [element])
    assert info.value.args == ("Failed to convert audience",)


def test_audience_records_read_back_equal(kvl, messages):
    audiences = [
        {"kind": "advertiser", "id": "a", "audience_type": "t", "audience_size": 0, "mutable": None},
        {"kind": "lookalike", "id": "l", "source_ref": "a", "reach": 0, "exclude_seed_audience": True,
         "mutable": {"name": "\u00fc\n", "status": "ready", "created_at": None}},
        {"kind": "rulebased", "id": "r", "source_ref": "l",
         "filters": {"boolean_op": "and", "filters": [{"operator": "not_empty", "attribute": "x", "values": []}]},
         "combine": [], "mutable": None}]
    request = {"runCreateAudienceUserList": {"dataRoomIdHex": "", "scopeIdHex": "",
                                             "generateAudience": {"target_ref": "r", "audiences": audiences}}}
    first = driver_request(kvl, messages, request).execute_compute.parameters["generate_audience.json"]
    assert first == compact({"target_ref": "r", "audiences": audiences})
    again = {"runCreateAudienceUserList": {"dataRoomIdHex": "", "scopeIdHex": "", "generateAudience": json.loads(first)}}
    assert driver_request(kvl, messages, again).execute_compute.parameters["generate_audience.json"] == first


HEX_CASES = [
    ({"retrieveDataRoom": {"dataRoomIdHex": "abc"}}, "Odd number of digits"),
    ({"retrieveDataRoom": {"dataRoomIdHex": "abcx"}}, "Invalid character 'x' at position 3"),
    ({"unpublishSegmentsDataset": {"dataRoomIdHex": "0g"}}, "Invalid character 'g' at position 1"),
    ({"computeInsights": {"dataRoomIdHex": "abc", "scopeIdHex": "zz"}}, "Odd number of digits"),
    ({"computeInsights": {"dataRoomIdHex": "ab", "scopeIdHex": "z1"}}, "Invalid character 'z' at position 0"),
    ({"publishSegmentsDataset": {"datasetHashHex": "x0", "dataRoomIdHex": "0", "encryptionKeyHex": "0",
                                 "scopeIdHex": "0"}}, "Invalid character 'x' at position 0"),
    ({"publishSegmentsDataset": {"datasetHashHex": "00", "dataRoomIdHex": "0", "encryptionKeyHex": "x",
                                 "scopeIdHex": "0"}}, "Odd number of digits"),
    ({"publishSegmentsDataset": {"datasetHashHex": "00", "dataRoomIdHex": "00", "encryptionKeyHex": "0x",
                                 "scopeIdHex": "0"}}, "Invalid character 'x' at position 1"),
    ({"publishSegmentsDataset": {"datasetHashHex": "00", "dataRoomIdHex": "00", "encryptionKeyHex": "",
                                 "scopeIdHex": "\u00e9"}}, "Invalid character '\u00c3' at position 0"),
]


@pytest.mark.parametrize("request_value, message", HEX_CASES)
def test_hexadecimal_ids_and_their_order(kvl, request_value, message):
    assert error_of(kvl, request_value) == message
    assert error_of(kvl, request_value, b"") == message  # credentials are decoded last


def test_credentials(kvl, messages):
    request = {"retrieveDataRoom": {"dataRoomIdHex": "01"}}
    assert error_of(kvl, request, b"") == "failed to decode Protobuf message: invalid varint"
    assert error_of(kvl, request, b"\x05\x0a") == "failed to decode Protobuf message: buffer underflow"
    auth = messages["gcg.UserAuth"]()
    auth.pki.cert_chain_pem = b"chain"
    auth.pki.signature = b"sig"
    body = auth.SerializeToString()
    unknown_field = b"\x98\x06\x01"  # field 99, varint 1
    framed = bytes([len(body) + 3]) + body + unknown_field
    out = driver_request(kvl, messages, request, framed + b"ignored trailing bytes")
    assert out.user_auth == auth
    assert out.user_auth.SerializeToString() == body
    assert error_of(kvl, "{", b"") == "EOF while parsing a value at line 1 column 1"


def test_room_publication_compiles_the_room_before_the_credentials(kvl):
    for compute_value, message in [(None, "Unknown media insights computation definition"),
                                   ({"v3": compute(advertiserEmails=[])},
                                    "User adv@x.io is set as the main advertiser, however is not listed in the "
                                    "advertiser list []")]:
        request = {"publishDataRoom": {"dataRoom": room(compute_value), "showOrganizationLogo": True,
                                       "requirePassword": True}}
        assert error_of(kvl, request, b"") == message


@pytest.mark.parametrize("tag", ALL_TAGS)
def test_every_variant_reads_from_the_array_form(kvl, tag):
    record = record_for(tag)
    as_array = {tag: list(record.values())}
    assert compile_request(kvl, as_array) == compile_request(kvl, {tag: record})


def test_malformed_inputs_fail_cleanly(kvl):
    """Every prefix of valid inputs, and inputs with one byte changed, either
    work or raise the function's OSError; nothing crashes or hangs."""
    import random

    rng = random.Random(19)
    request = json.dumps({"getAudienceUserListForAdvertiserLal": record_for("getAudienceUserListForAdvertiserLal")})
    stored = json.dumps(room({"v4": compute()}))
    audience = json.dumps({"kind": "rulebased", "id": "r", "source_ref": "a", "combine": [["union", "b", None]],
                           "mutable": {"name": "n", "status": "ready"}})
    calls = [
        (lambda t: kvl.compile_ab_media_request_serialized(t, EMPTY_AUTH), request),
        (lambda t: kvl.decompile_ab_media_response_serialized(t, bytes.fromhex("065a040a020102")), request),
        (kvl.upgrade_ab_media_vud_to_latest, stored),
        (kvl.get_ab_media_vud_features_serialized, stored),
        (lambda t: kvl.get_parameter_payloads("r", [t, '{"kind":"advertiser","id":"a","audience_type":"t"}']),
         audience),
    ]
    alphabet = '{}[]",:01nul\\ \x00\u00e9'
    for call, valid in calls:
        variants = [valid[:i] for i in range(len(valid))]
        for _ in range(300):
            i = rng.randrange(len(valid))
            variants.append(valid[:i] + rng.choice(alphabet) + valid[i + 1:])
        for text in variants:
            try:
                call(text)
            except OSError:
                pass
    for data in [bytes(rng.randrange(256) for _ in range(rng.randrange(40))) for _ in range(300)]:
        for fn in (kvl.decompile_ab_media_response_serialized, kvl.compile_ab_media_request_serialized):
            try:
                fn(json.dumps({"computeInsights": {"dataRoomIdHex": "", "scopeIdHex": ""}}), data)
            except OSError:
                pass
