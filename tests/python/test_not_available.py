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
    ("compile_ab_media_vud_serialized", (TEXT,), "Failed to compile Audience Builder VUD: "),
    ("create_ab_media_vud_serialized", (TEXT,), "Failed to create Audience Builder VUD: "),
    ("get_ab_media_vud_features_serialized", (TEXT,), "Failed to get features for Audience Builder VUD: "),
    ("compile_ab_media_request_serialized", (TEXT, b""), "Failed to compile Audience Builder request: "),
    ("decompile_ab_media_response_serialized", (TEXT, b""), "Failed to decompile Audience Builder response: "),
    ("upgrade_ab_media_vud_to_latest", (TEXT,), "Failed to upgrade Audience Builder VUD: "),
    ("get_ab_media_data_room_requirements_serialized", (TEXT,),
     "Failed to get requirements for Audience Builder VUD: "),
    ("get_parameter_payloads", ("a", []), "Failed to get parameter payloads: "),
    ("does_audience_depend_on_lookalike_audience", ("a", ()), 
     "Failed to determine if audience depends on lookalike audience for Audience Builder VUD: "),
    ("get_audience_dependencies", ("a", [TEXT]), "Failed to get audience dependencies: "),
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
