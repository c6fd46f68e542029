"""Published numbers compared with their JSON types on both sides, and
hidden shares read to the counts they allow."""
import json

import pytest

from enclave import figures, strict_json
from enclave.reference import media_insights as mi_reference
from enclave.reference import validation as validation_reference
from enclave.strict_json import kind, loads
from media_insights_scripts import published as mi_published


@pytest.mark.parametrize("text, others", [
    ("100", [100.0]),
    ("1", [1.0, True]),
    ("0", [0.0, False]),
    ("1.0", [1, True]),
    ("0.0", [0, False]),
])
def test_a_published_number_equals_only_numbers_of_its_json_type(text, others):
    import numpy as np

    value = loads(text)
    same = json.loads(text)
    assert value == same and same == value and not value != same and not same != value
    for other in others + [np.float64(other) if kind(other) == "float" else np.int64(other) for other in others
                           if kind(other) != "bool"]:
        if kind(other) == kind(same):
            continue
        assert not value == other and not other == value, (text, other)
        assert value != other and other != value, (text, other)
        assert [value] != [other] and [other] != [value] and {"k": other} != {"k": value}
    # A whole number still counts and indexes as one.
    if kind(value) == "int":
        assert type(value - same) is int and list(range(200))[value] == same and value // 1 == same


def _rewritten(value, key):
    """The JSON text of `value` with the first whole number at `key` written
    with a fraction."""
    text = json.dumps(value)
    needle = f'"{key}": '
    at = text.index(needle) + len(needle)
    end = at
    while text[end].isdigit():
        end += 1
    assert end > at, (key, text)
    return text[:end] + ".0" + text[end:]


class _Room:
    def __init__(self, sizes):
        self.sizes = sizes

    def overlap_statistics(self):
        return self.sizes


OVERLAP = {"audiences": [{"audience_type": "a", "too_small": False, "audience_size": 844, "overlap_size": 705,
                          "overlap_share": round(705 / 844, 6)}],
           "min_overlap_size": 150, "noise": False, "absolute_values_hidden": False}


def _ab_overlap(published):
    figures.check_overlap(published, {"a": (844, 705)}, hidden=False, min_overlap=150, noise=False)


def _mi_overlap(published):
    mi_published.compare_overlap(dict(published, noise=True, min_overlap_size=mi_reference.MIN_OVERLAP),
                                 _Room({"a": (844, 705)}), hidden=False)


def _equal(expected):
    def compare(published):
        assert expected == published and published == expected
    return compare


# One file of each family, as its tests compare it, and a count in it.
FAMILIES = {
    "audience builder overlap": (OVERLAP, "audience_size", _ab_overlap),
    "media insights overlap": (OVERLAP, "overlap_size", _mi_overlap),
    "lookalike audience sizes": ({"audience_sizes": [{"audience_type": "a", "audience_sizes": [
        {"reach": 10, "size": 150}]}]}, "size", None),
    "data lab statistics": ({"original_number_of_unique_users": {"matching": 3, "segments": 2}}, "matching", None),
    "data science script summary": ({"rows": 3, "first": "1,a@x.io", "types": ["INTEGER", "EMAIL"]}, "rows", None),
    "validation report": (validation_reference.empty_report(), "numErrorsTotal", None),
}


@pytest.mark.parametrize("family", sorted(FAMILIES))
def test_each_familys_files_fail_a_count_written_as_a_float(family):
    value, key, check = FAMILIES[family]
    check = check or _equal(value)
    check(loads(json.dumps(value)))
    with pytest.raises(AssertionError):
        check(loads(_rewritten(value, key)))


def test_a_share_written_as_a_whole_number_fails():
    for shown, fits in ((loads("1.0"), True), (loads("1"), False)):
        with figures.fixed_draws():
            if fits:
                figures.check_hidden_share(shown, 300, 320, 6)
            else:
                with pytest.raises(AssertionError, match="fraction"):
                    figures.check_hidden_share(shown, 300, 320, 6)


def _failing(size, overlap, true_size, true_overlap, reach=22):
    """The draws of a room's noise within `reach` by which its share of
    `true_overlap` of `true_size` fails check_hidden_share read against
    `size` and `overlap`, and the chance of the draws within `reach`
    altogether: (chance of those failing, chance within reach)."""
    p = figures.laplace_probability
    failing = within = 0.0
    with figures.fixed_draws():
        for a in range(-reach, reach + 1):
            for b in range(-reach, reach + 1):
                within += p(a) * p(b)
                shown = strict_json.Real(round(figures.share(true_overlap + b, true_size + a), 6))
                try:
                    figures.check_hidden_share(shown, size, overlap, 6)
                except AssertionError:
                    failing += p(a) * p(b)
    return failing, within


def test_a_hidden_overlap_share_over_another_set_fails():
    """An overlap's share with its sizes hidden, read to the pairs of counts
    it allows: counted over a set SET_GAP users from the overlap (above or
    below), it fails with a chance above 999 in 1,000 ("sports": 844 ids,
    705 users); the right room's passes but with HIDDEN_SHARE_CHANCE (the
    threshold's own sum: the draws within 12 of the true counts all pass)."""
    gap = figures.SET_GAP
    for wrong in (705 - gap, 705 + gap):
        failing, _ = _failing(844, 705, 844, wrong)
        assert failing > 0.999, (wrong, failing)
    assert _failing(844, 705, 844, 705, reach=12)[0] == 0
