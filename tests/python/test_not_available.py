# Functions whose room family is not built yet take their arguments like the
# finished functions and then fail behind their own prefix.
import pytest

SENTENCE = "this operation is not available yet"
TEXT = "{}"

# (function, arguments, prefix)
FUNCTIONS = [
    ("compile_data_lab_serialized", (TEXT,), "Failed to compile DataLab: "),
    ("create_data_lab_serialized", (TEXT,), "Failed to create DataLab: "),
    ("get_data_lab_features_serialized", (TEXT,), "Failed to get features for DataLab: "),
    ("is_data_lab_compatible_with_lookalike_media_vud_serialized", (TEXT, TEXT),
     "Failed to perform compatibility check: "),
    ("update_data_lab_enclave_specifications_serialized", (TEXT, TEXT, TEXT, "pem"), "Failed to update DataLab: "),
    ("is_data_lab_compatible_with_media_insights_vud_serialized", (TEXT, TEXT),
     "Failed to perform compatibility check: "),
    ("is_data_lab_compatible_with_ab_media_vud_serialized", (TEXT, TEXT), "Failed to perform compatibility check: "),
    ("compile_lookalike_media_data_room_serialized", (TEXT,), "Failed to compile LAL VUD: "),
    ("create_lookalike_media_data_room_serialized", (TEXT,), "Failed to create LAL VUD: "),
    ("get_lookalike_media_data_room_features_serialized", (TEXT,), "Failed to get features for LMDCR: "),
    ("get_lookalike_media_data_room_consumed_datasets_serialized", (TEXT,),
     "Failed to get consumed datasets for LMDCR: "),
    ("compile_lookalike_media_request_serialized", (TEXT, b""), "Failed to compile LMDCR request: "),
    ("decompile_lookalike_media_response_serialized", (TEXT, b""), "Failed to decompile LMDCR response: "),
]


@pytest.mark.parametrize("name, args, prefix", FUNCTIONS)
def test_failure_is_a_plain_os_error_behind_the_prefix(kvl, name, args, prefix):
    with pytest.raises(BaseException) as info:
        getattr(kvl, name)(*args)
    error = info.value
    assert type(error) is OSError
    assert error.args == (prefix + SENTENCE,)
    assert error.errno is None


def test_keyword_call_reaches_the_body(kvl):
    with pytest.raises(OSError):
        kvl.get_lookalike_media_data_room_consumed_datasets_serialized(lm_vud_serialized=TEXT)
