import pytest


def _raise(call):
    with pytest.raises(BaseException) as info:
        call()
    return info.value


# (call, exact TypeError message) for argument matching.
MATCHING = [
    (lambda k: k.compile_data_science_data_room(),
     "compile_data_science_data_room() missing 1 required positional argument: 'input'"),
    (lambda k: k.verify_data_room(b""),
     "verify_data_room() missing 2 required positional arguments: 'low_level_commits' and 'high_level'"),
    (lambda k: k.verify_data_room(),
     "verify_data_room() missing 3 required positional arguments: "
     "'low_level_data_room', 'low_level_commits', and 'high_level'"),
    (lambda k: k.verify_data_room(low_level_commits=[]),
     "verify_data_room() missing 2 required positional arguments: 'low_level_data_room' and 'high_level'"),
    (lambda k: k.update_data_lab_enclave_specifications_serialized("a", python_spec="c"),
     "update_data_lab_enclave_specifications_serialized() missing 2 required positional arguments: "
     "'driver_spec' and 'root_certificate_pem'"),
    (lambda k: k.compile_data_science_data_room("a", "b"),
     "compile_data_science_data_room() takes 1 positional arguments but 2 were given"),
    (lambda k: k.get_data_lab_node_id(1, 2, 3, 4),
     "get_data_lab_node_id() takes 2 positional arguments but 4 were given"),
    (lambda k: k.compile_data_science_data_room(inp="a"),
     "compile_data_science_data_room() got an unexpected keyword argument 'inp'"),
    (lambda k: k.compile_data_science_data_room("a", input="a"),
     "compile_data_science_data_room() got multiple values for argument 'input'"),
    (lambda k: k.get_lookalike_media_data_room_consumed_datasets_serialized(input="{}"),
     "get_lookalike_media_data_room_consumed_datasets_serialized() got an unexpected keyword argument 'input'"),
    # Too many positional arguments wins over a bad keyword, a bad keyword over
    # a repeated one, and both over a missing one.
    (lambda k: k.get_parameter_payloads("a", [], "c", bogus=1),
     "get_parameter_payloads() takes 2 positional arguments but 3 were given"),
    (lambda k: k.get_parameter_payloads("a", target_ref="a", bogus=1),
     "get_parameter_payloads() got an unexpected keyword argument 'bogus'"),
    (lambda k: k.get_parameter_payloads("a", target_ref="a"),
     "get_parameter_payloads() got multiple values for argument 'target_ref'"),
    # Matching looks at no value: wrong values and a missing argument report the missing one.
    (lambda k: k.get_data_lab_node_id(None),
     "get_data_lab_node_id() missing 1 required positional argument: 'flags'"),
]


@pytest.mark.parametrize("call, message", MATCHING)
def test_argument_matching(kvl, call, message):
    error = _raise(lambda: call(kvl))
    assert type(error) is TypeError
    assert str(error) == message


# (call, parameter, message of the refused conversion) for conversion TypeErrors.
CONVERSION = [
    (lambda k: k.compile_data_science_data_room(None), "input",
     "'NoneType' object cannot be converted to 'PyString'"),
    (lambda k: k.compile_data_science_data_room(b"{}"), "input", "'bytes' object cannot be converted to 'PyString'"),
    (lambda k: k.compile_media_insights_request_serialized("{}", bytearray(b"\x00")), "user_auth_serialized",
     "'bytearray' object cannot be converted to 'PyBytes'"),
    (lambda k: k.compile_ab_media_request_serialized("{}", bytearray(b"\x00")), "user_auth_serialized",
     "'bytearray' object cannot be converted to 'PyBytes'"),
    (lambda k: k.decompile_lookalike_media_response_serialized("{}", [1, 2]), "gcg_response_serialized",
     "'list' object cannot be converted to 'PyBytes'"),
    (lambda k: k.decompile_ab_media_response_serialized("{}", "x"), "gcg_response_serialized",
     "'str' object cannot be converted to 'PyBytes'"),
    (lambda k: k.verify_data_room(b"", [], "{}"), "high_level", "Can't extract `str` to `Vec`"),
    (lambda k: k.verify_data_room(b"", [], ["a"]), "high_level", "'str' object cannot be interpreted as an integer"),
    (lambda k: k.verify_data_room(b"", [], [1.0]), "high_level", "'float' object cannot be interpreted as an integer"),
    (lambda k: k.verify_data_room(7, [], b""), "low_level_data_room", "'int' object cannot be converted to 'Sequence'"),
    (lambda k: k.verify_data_room({1: 2}, [], b""), "low_level_data_room",
     "'dict' object cannot be converted to 'Sequence'"),
    (lambda k: k.verify_data_room(b"", b"ab", b""), "low_level_commits",
     "'int' object cannot be converted to 'Sequence'"),
    (lambda k: k.verify_data_room(b"", "ab", b""), "low_level_commits", "Can't extract `str` to `Vec`"),
    (lambda k: k.verify_data_room(b"", [b"", "x"], b""), "low_level_commits", "Can't extract `str` to `Vec`"),
    (lambda k: k.verify_configuration_commit(b"", b"", None), "context",
     "'NoneType' object cannot be converted to 'PyCommitCompileContext'"),
    (lambda k: k.compile_data_science_commit("{}", k.DataLabNode.Users), "context",
     "'DataLabNode' object cannot be converted to 'PyCommitCompileContext'"),
    (lambda k: k.get_data_lab_node_id(1, []), "input", "'int' object cannot be converted to 'DataLabNode'"),
    (lambda k: k.get_data_lab_node_id(k.DataLabNode.Users, "MDCR_DATA_NODE_NAMES"), "flags",
     "Can't extract `str` to `Vec`"),
    (lambda k: k.get_data_lab_node_id(k.DataLabNode.Users, ["MDCR_DATA_NODE_NAMES", 1]), "flags",
     "'int' object cannot be converted to 'PyString'"),
    (lambda k: k.get_audience_dependencies("a", '[{"id": "a"}]'), "audiences", "Can't extract `str` to `Vec`"),
    (lambda k: k.get_audience_dependencies("a", ["{}", b"{}"]), "audiences",
     "'bytes' object cannot be converted to 'PyString'"),
    # Only the first wrong argument, in parameter order, is reported.
    (lambda k: k.update_data_lab_enclave_specifications_serialized("{}", None, 1, b""), "driver_spec",
     "'NoneType' object cannot be converted to 'PyString'"),
    (lambda k: k.update_data_lab_enclave_specifications_serialized("{}", "{}", "{}", b"pem"), "root_certificate_pem",
     "'bytes' object cannot be converted to 'PyString'"),
]


@pytest.mark.parametrize("call, parameter, message", CONVERSION)
def test_conversion_type_error(kvl, call, parameter, message):
    error = _raise(lambda: call(kvl))
    assert type(error) is TypeError
    assert str(error) == f"argument '{parameter}': {message}"
    assert type(error.__cause__) is TypeError
    assert str(error.__cause__) == message


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Boasting:
    """A sequence whose length claims far more items than it yields."""

    def __len__(self):
        return 10**15

    def __getitem__(self, i):
        if i < 2:
            return i + 1
        raise IndexError(i)


class Exploding:
    def __index__(self):
        raise ZeroDivisionError("boom")


# Failures that are not TypeErrors leave the call unchanged.
UNCHANGED = [
    (lambda k: k.verify_data_room([1, 256], [], b""), OverflowError, "out of range integral type conversion attempted"),
    (lambda k: k.verify_data_room(b"", [[0], (-1,)], b""), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda k: k.verify_data_room(b"", [], [Index(300)]), OverflowError,
     "out of range integral type conversion attempted"),
    (lambda k: k.verify_data_room(b"", [], [Exploding()]), ZeroDivisionError, "boom"),
    (lambda k: k.compile_data_lab_serialized("\ud800"), UnicodeEncodeError, None),
    (lambda k: k.get_data_lab_node_id(k.DataLabNode.Users, ["\udfff"]), UnicodeEncodeError, None),
]


@pytest.mark.parametrize("call, kind, message", UNCHANGED)
def test_other_conversion_errors_are_raised_unchanged(kvl, call, kind, message):
    error = _raise(lambda: call(kvl))
    assert type(error) is kind
    assert error.__cause__ is None
    if message is not None:
        assert str(error) == message


@pytest.mark.parametrize(
    "value", [b"\x01\x02", bytearray(b"\x01\x02"), [1, 2], (1, 2), [True, Index(2)], memoryview(b"\x01\x02"), Boasting()]
)
def test_byte_sequences_accept_any_sequence_of_small_integers(kvl, value):
    # Accepted for every byte parameter: the call reaches the body, which
    # reads the two bytes 1, 2 as a room whose first key is field 0.
    error = _raise(lambda: kvl.verify_data_room(value, [value, value], value))
    assert type(error) is OSError
    assert str(error) == ('Failed to verify: failed to decode DataRoom: '
                          'DecodeError { description: "invalid tag value: 0", stack: [] }')


@pytest.mark.parametrize("flags", [[], ("a", "b"), ["MDCR_DATA_NODE_NAMES"]])
def test_text_lists_accept_lists_and_tuples(kvl, flags):
    assert isinstance(kvl.get_data_lab_node_id(kvl.DataLabNode.Users, flags), str)


def test_keywords_behave_like_positions(kvl):
    node = kvl.DataLabNode.Segments
    flags = ["MDCR_DATA_NODE_NAMES"]
    positional = kvl.get_data_lab_node_id(node, flags)
    assert kvl.get_data_lab_node_id(flags=flags, input=node) == positional
    assert kvl.get_data_lab_node_id(node, flags=flags) == positional


def test_str_subclasses_are_text(kvl):
    class Name(str):
        pass

    assert kvl.get_lookalike_media_node_names_from_data_lab_data_type(Name("MATCHING_DATA")) == "matching"


def test_keyword_call_reaches_the_body(kvl):
    with pytest.raises(OSError, match="^Failed to get consumed datasets for LMDCR: "):
        kvl.get_lookalike_media_data_room_consumed_datasets_serialized(lm_vud_serialized="{}")
