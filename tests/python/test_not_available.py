# Functions whose room family is not built yet take their arguments like the
# finished functions and then fail behind their own prefix.
import pytest

SENTENCE = "this operation is not available yet"
TEXT = "{}"

# (function, arguments, prefix)
FUNCTIONS = [
    ("is_data_lab_compatible_with_lookalike_media_vud_serialized", (TEXT, TEXT),
     "Failed to perform compatibility check: "),
    ("is_data_lab_compatible_with_media_insights_vud_serialized", (TEXT, TEXT),
     "Failed to perform compatibility check: "),
    ("is_data_lab_compatible_with_ab_media_vud_serialized", (TEXT, TEXT), "Failed to perform compatibility check: "),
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
