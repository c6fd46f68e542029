import pytest

FLAG = "MDCR_DATA_NODE_NAMES"

# (member, name with the flag, name without it)
NODE_NAMES = [
    ("Users", "matching", "dataset_users"),
    ("Segments", "segments", "dataset_segments"),
    ("Demographics", "demographics", "dataset_demographics"),
    ("Embeddings", "embeddings", "dataset_embeddings"),
    ("Statistics", "publisher_data_statistics", "publisher_data_statistics"),
]

FLAG_LISTS = [
    ([], False),
    ([FLAG], True),
    (["OTHER", FLAG], True),
    ((FLAG, "OTHER"), True),
    ([FLAG.lower()], False),
    ([f" {FLAG}"], False),
    ([f"{FLAG} "], False),
    ([FLAG[:-1]], False),
    (["OTHER"], False),
]


@pytest.mark.parametrize("member, with_flag, without_flag", NODE_NAMES)
@pytest.mark.parametrize("flags, present", FLAG_LISTS)
def test_data_lab_node_id(kvl, member, with_flag, without_flag, flags, present):
    name = kvl.get_data_lab_node_id(getattr(kvl.DataLabNode, member), flags)
    assert type(name) is str
    assert name == (with_flag if present else without_flag)


@pytest.mark.parametrize(
    "data_type, name",
    [
        ("MATCHING_DATA", "matching"),
        ("SEGMENTS_DATA", "segments"),
        ("DEMOGRAPHICS_DATA", "demographics"),
        ("EMBEDDINGS_DATA", "embeddings"),
        ("segments_data", "Unknown"),
        ("", "Unknown"),
        ("SEGMENTS_DATA ", "Unknown"),
        ("SEGMENTS", "Unknown"),
        ("STATISTICS_DATA", "Unknown"),
        ("MATCHING_DATA\x00", "Unknown"),
    ],
)
def test_node_name_of_data_type(kvl, data_type, name):
    result = kvl.get_lookalike_media_node_names_from_data_lab_data_type(data_type)
    assert type(result) is str
    assert result == name
