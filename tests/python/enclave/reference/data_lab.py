"""The publisher statistics of a data lab ("statistics.json"), for the
reference, as the README ("Data labs"), the worker package's README (the
rule of a CSV leaf, the missing values of the data-lab statistics) and the
description of the package's rules of the statistics state them:

- A value is missing where it is None or empty.
- A data lab has a users table (called "matching" in the statistics) and,
  as its room provides them, a segments, a demographics and an embeddings
  table. A row without a user id is no row: it counts as no user and its
  values as no values; a missing segment is no segment, a missing age or
  gender no value.
- "original_number_of_unique_users": the distinct user ids of each table
  present and of all of them together ("all"). The considered users are
  those of the embeddings table, else those of the segments table, else
  (where segments are not required) those of the users table;
  "filtered_number_of_unique_users" counts each table's users among them,
  and "all" all of them.
- "errors", in this order: more than MAX_SEGMENTS or fewer than
  MIN_SEGMENTS distinct segments, a missing segments table where segments
  are required, a missing users table, more than MAX_AGE_VALUES distinct
  ages, more than MAX_GENDER_VALUES distinct genders, more than
  MAX_EMBEDDINGS or fewer than MIN_EMBEDDINGS embeddings (the embeddings
  table's columns after the user id and the scope). Each count is over the
  whole table, not over the considered users.
- Only without errors, over the considered users and each a pair of the
  share of the considered users and the share of the considered users that
  are in the users table (matchable), to DIGITS places:
  "segments_per_user_distributions", from every number of segments a user
  may hold, 0 (no segments) to the largest held, to its users;
  "share_of_users_per_segment_distribution", from each segment that a
  considered user holds to the share of the considered users holding it
  (one figure); "demographics_distributions", from "age||gender" (a
  missing value NOT_AVAILABLE, a user without demographics under
  NOT_AVAILABLE for both) to its users. A distribution whose table is
  absent, or that is empty, is null, and so are all three with errors.
- Every count is a whole number and every share a number with a fraction
  (a share of none 0.0, of all 1.0), as the record of "statistics.json"
  (`DataLabStatistics` of the API package) types them: the file is
  compared whole with its JSON types.

What the rules leave open, and so the reference does not check: the order
of the keys of the published objects; which row of a user's demographics
counts where there are several (the validation admits one row a user:
`validated` refuses uploads with more); which way a share exactly halfway
between two written values rounds (`share` refuses one: the uploads must
avoid it). For versions 1 and 2 the data lab's compiler leaves open whether
a matchable user of a bucket is counted once or once per row of the users
table; the package's rules count users (once), as every version here does.

The versions differ only as VERSIONS says; `validated` gives what a
room's validation hands the statistics, as far as the statistics depend
on it (the validation itself is another reference's).
"""
import dataclasses
from fractions import Fraction
from typing import Optional

from . import leaf

MAX_SEGMENTS, MIN_SEGMENTS = 2000, 10
MAX_AGE_VALUES, MAX_GENDER_VALUES = 20, 5
MAX_EMBEDDINGS, MIN_EMBEDDINGS = 200, 10
DIGITS = 4
NOT_AVAILABLE = "n/a"

DATASETS = ("matching", "segments", "demographics", "embeddings")
# The columns of each table (the embeddings continue with one column a
# value), and those that admit no missing value in every version.
COLUMNS = {"matching": ("user_id", "matching_id"), "segments": ("user_id", "segment"),
           "demographics": ("user_id", "age", "gender"), "embeddings": ("user_id", "scope")}
REQUIRED = {"matching": (0, 1), "segments": (0, 1), "demographics": (0,), "embeddings": (0,)}
# The keys a table's rows are unique on (the users table of version 0 on
# each of its columns alone).
UNIQUE = {"matching": ((0, 1),), "segments": ((0, 1),), "demographics": ((0,),), "embeddings": ((0, 1),)}


@dataclasses.dataclass(frozen=True)
class Version:
    """What a compute version's data lab does differently.

    - `engine`: "script" (a self-contained statistics script on pandas,
      reading the validated tables as the upload's CSV by the rule of a
      leaf) or "package" (the worker package, on Spark in the room's
      session and on pandas where none is open, reading the validated
      tables as Parquet);
    - `leaves`: the leaf of each table, in the order of DATASETS;
    - `segments_required`: the room always holds a segments table and the
      statistics require it (and never consider the users table's users);
    - `users_unique_each_column`: the users table is unique on its user id
      and on its matching id, each alone (else on the pair);
    - `drop_switch`: DROP_INVALID_ROWS reaches the validation (the users,
      segments and demographics tables; never the embeddings);
    - `scope_required`: the embeddings' scope admits no missing value;
    - `waits_for_checks`: the statistics wait for every table's check.
    """

    engine: str
    leaves: tuple
    segments_required: bool
    users_unique_each_column: bool
    drop_switch: bool
    scope_required: bool
    waits_for_checks: bool


OLD_LEAVES = ("dataset_users", "dataset_segments", "dataset_demographics", "dataset_embeddings")
VERSIONS = {
    v: Version(engine="script" if v <= 2 else "package", leaves=OLD_LEAVES if v <= 6 else DATASETS,
               segments_required=v <= 1, users_unique_each_column=v == 0, drop_switch=v >= 7,
               scope_required=v >= 13, waits_for_checks=v <= 12)
    for v in range(16)
}


def share(count, total):
    """count / total to DIGITS places (0 of nothing); a share halfway
    between two written values is refused (the rules do not say which way
    it goes)."""
    if not total:
        return 0.0
    scaled = Fraction(count, total) * 10 ** DIGITS
    if scaled.denominator == 2:
        raise ValueError(f"{count}/{total} lies halfway between two shares of {DIGITS} places")
    return round(count / total, DIGITS)


def missing(value):
    return value is None or value == ""


def value_text(value):
    return NOT_AVAILABLE if missing(value) else str(value)


# ---- what the statistics read


def read_upload(name, data):
    """The rows of a table's CSV upload by the rule of a leaf (every row,
    those without a user id too), or a leaf.Refused."""
    return leaf.read_leaf(data, None if name == "embeddings" else len(COLUMNS[name]))


def leaf_embeddings(data):
    """The embeddings a CSV embeddings table holds: its first row's values
    after the user id and the scope (none without rows)."""
    rows = leaf.read_leaf(data)
    return max(len(rows[0]) if rows else 0, 2) - 2


def invalid(name, row, version):
    """Whether a row breaks its table's column rules (a missing value where
    none is admitted)."""
    required = REQUIRED[name] + ((1,) if name == "embeddings" and VERSIONS[version].scope_required else ())
    return any(missing(row[k]) for k in required)


def validated(name, rows, version, drop=False):
    """(passed, rows): whether a table's validation passes and the rows it
    hands on, as far as the statistics depend on it: rows that break the
    column rules fail the table, or are dropped where `drop` (the data
    lab's DROP_INVALID_ROWS) reaches its validation. A key repeated on the
    table's uniqueness rule fails it too; the uploads here hold none, and
    `validated` refuses them (which of the rows would count is the
    validation's, not the statistics')."""
    keys = ((0,), (1,)) if name == "matching" and VERSIONS[version].users_unique_each_column else UNIQUE[name]
    for key in keys:
        seen = [tuple(row[k] for k in key) for row in rows if not invalid(name, row, version)]
        assert len(seen) == len(set(seen)), (name, key, "a repeated key")
    dropping = drop and VERSIONS[version].drop_switch and name != "embeddings"
    bad = [row for row in rows if invalid(name, row, version)]
    if bad and not dropping:
        return False, list(rows)
    return True, [row for row in rows if not invalid(name, row, version)]


# ---- the statistics


def statistics(tables, embeddings=None, segments_required=False):
    """The statistics of a data lab's tables ({name: rows}, only the
    tables present; a row a tuple, a missing value None), the embeddings
    table holding `embeddings` values a row."""
    keyed = {name: [row for row in rows if not missing(row[0])] for name, rows in tables.items()}
    users = {name: {row[0] for row in rows} for name, rows in keyed.items()}
    everyone = set().union(*users.values())
    order = ("embeddings", "segments") + (() if segments_required else ("matching",))
    considered_table = next((name for name in order if name in users), None)
    considered = users[considered_table] if considered_table else set()
    total = len(considered)

    def distinct(name, column):
        return len({row[column] for row in keyed[name] if not missing(row[column])}) if name in keyed else None

    errors = limit_errors(distinct("segments", 1), distinct("demographics", 1), distinct("demographics", 2),
                          embeddings if "embeddings" in keyed else None, "matching" in keyed, segments_required)
    named = [name for name in DATASETS if name in users]
    result = {
        "errors": errors,
        "original_number_of_unique_users": {**{n: len(users[n]) for n in named}, "all": len(everyone)},
        "filtered_number_of_unique_users": {**{n: len(users[n] & considered) for n in named},
                                            "all": len(everyone & considered)},
        "segments_per_user_distributions": None,
        "share_of_users_per_segment_distribution": None,
        "demographics_distributions": None,
    }
    if errors:
        return result
    in_users_table = users.get("matching", set())

    def shares(holding):
        """The pair of a set of considered users: its share of the
        considered users, and the share of those of them in the users table."""
        return [share(len(holding), total), share(len(holding & in_users_table), total)]

    if "segments" in keyed:
        # Each considered user's segments, and each segment's holders.
        segments_of = {user: set() for user in considered}
        for user, segment in keyed["segments"]:
            if user in considered and not missing(segment):
                segments_of[user].add(segment)
        holders = {}
        for user, segments in segments_of.items():
            for segment in segments:
                holders.setdefault(segment, set()).add(user)
        most = max(map(len, segments_of.values()), default=0)
        result["segments_per_user_distributions"] = {
            str(k): shares({user for user, segments in segments_of.items() if len(segments) == k})
            for k in range(most + 1)}
        result["share_of_users_per_segment_distribution"] = {
            str(segment): share(len(holding), total) for segment, holding in holders.items()} or None
    if "demographics" in keyed:
        # Each considered user's "age||gender", NOT_AVAILABLE for both
        # without a row.
        described = {}
        for user, age, gender in keyed["demographics"]:
            assert user not in described, (user, "several demographics rows: the rules say not which counts")
            described[user] = f"{value_text(age)}||{value_text(gender)}"
        key_of = {user: described.get(user, f"{NOT_AVAILABLE}||{NOT_AVAILABLE}") for user in considered}
        result["demographics_distributions"] = {
            key: shares({user for user, its in key_of.items() if its == key}) for key in set(key_of.values())} or None
    return result


# The limits of a usable data lab, in the order the statistics list the
# texts of those broken: what is counted, the limit, whether a count above
# it (else below it) breaks it, and the text (the limit, then the count).
LIMITS = [
    ("segments", MAX_SEGMENTS, True, "ERROR: At most {} distinct segments are supported, found {}."),
    ("segments", MIN_SEGMENTS, False, "ERROR: At least {} distinct segments are required, found {}."),
    ("ages", MAX_AGE_VALUES, True, "ERROR: At most {} distinct age values are supported, found {}."),
    ("genders", MAX_GENDER_VALUES, True, "ERROR: At most {} distinct gender values are supported, found {}."),
    ("embeddings", MAX_EMBEDDINGS, True, "ERROR: At most {} distinct embeddings are supported, found {}."),
    ("embeddings", MIN_EMBEDDINGS, False, "ERROR: At least {} distinct embeddings are required, found {}."),
]
# The tables a data lab breaks a limit without (where it needs them),
# listed after the limits of the segments.
REQUIRE = ["ERROR: Require Segment data.", "ERROR: Require Matching data."]


def limit_errors(segments: Optional[int], ages: Optional[int], genders: Optional[int],
                 embeddings: Optional[int], has_users: bool, segments_required: bool):
    """The texts of the limits broken, in the order the statistics list
    them; a count is None where its table is absent."""
    counts = {"segments": segments, "ages": ages, "genders": genders, "embeddings": embeddings}

    def broken(counted):
        return [text.format(limit, counts[what]) for what, limit, above, text in LIMITS if what in counted
                and counts[what] is not None and (counts[what] > limit if above else counts[what] < limit)]

    lacking = [text for text, lacks in zip(REQUIRE, (segments is None and segments_required, not has_users))
               if lacks]
    return broken({"segments"}) + lacking + broken({"ages", "genders", "embeddings"})
