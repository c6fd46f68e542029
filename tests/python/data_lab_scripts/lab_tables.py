"""Planted data labs at the limits of the publisher statistics, and the
statistics they must give, worked out from the rows alone; shared by the
room runs and the switch runs of data labs.

A usable data lab has from MIN_SEGMENTS to MAX_SEGMENTS distinct
segments, at most MAX_AGE_VALUES distinct ages and MAX_GENDER_VALUES
distinct genders, and from MIN_EMBEDDINGS to MAX_EMBEDDINGS embeddings
(the values of a row after its user id and scope); versions 0 and 1 also
need a segments dataset. `lab_rows` plants a data lab with any of those
counts: the same seven considered users (those with embeddings) in every
one, the counts reached by users the statistics do not consider, so that
the distributions stay those of the seven: shares of 7, which a share
written to fewer places than DIGITS changes. `statistics_of` gives the
statistics of any rows.
"""
from enclave.planted import csv_text

# The limits and the places of a published share.
MIN_SEGMENTS, MAX_SEGMENTS = 10, 2000
MAX_AGE_VALUES, MAX_GENDER_VALUES = 20, 5
MIN_EMBEDDINGS, MAX_EMBEDDINGS = 10, 200
DIGITS = 4
NOT_AVAILABLE = "n/a"

DATASETS = ["matching", "segments", "demographics", "embeddings"]
# The considered users u0 to u6 (they have embeddings); u3 and u6 have no
# segments, u4 and u6 no demographics, u5 and u6 no matching id. u7 and u8
# are matchable but not considered; u9 has segments only; d<k>
# demographics only.
CONSIDERED = [f"u{k}" for k in range(7)]
MATCHING = [("u0", "m0a"), ("u0", "m0b"), ("u1", "m1"), ("u2", "m2"), ("u3", "m3"), ("u4", "m4"), ("u7", "m7"),
            ("u8", "m8")]
CONSIDERED_SEGMENTS = {"u0": ["s0", "s1", "s2"], "u1": ["s0"], "u2": ["s3"], "u4": ["s0", "s4"],
                       "u5": ["s1", "s2", "s3"]}
CONSIDERED_DEMOGRAPHICS = [("u0", "30-40", "f"), ("u1", "30-40", "f"), ("u2", "20-30", None), ("u3", None, "m"),
                           ("u5", "18-24", "x")]
# A users row that breaks the rules of the users table (no user id).
INVALID_USER = (None, "x@y")

# The counts of the planted data labs: the room runs' uploads at both
# lower limits and at the upper limits of the demographics; the others
# one past every upper limit, one short of both lower limits (and past
# the demographics limits), and at every upper limit.
UPLOADED = {"segments": MIN_SEGMENTS, "ages": MAX_AGE_VALUES, "genders": MAX_GENDER_VALUES,
            "embeddings": MIN_EMBEDDINGS}
VARIANTS = {
    "over": {"segments": MAX_SEGMENTS + 1, "ages": MAX_AGE_VALUES + 1, "genders": MAX_GENDER_VALUES + 1,
             "embeddings": MAX_EMBEDDINGS + 1},
    "under": {"segments": MIN_SEGMENTS - 1, "ages": MAX_AGE_VALUES + 1, "genders": MAX_GENDER_VALUES + 1,
              "embeddings": MIN_EMBEDDINGS - 1},
    "high": {"segments": MAX_SEGMENTS, "ages": MAX_AGE_VALUES, "genders": MAX_GENDER_VALUES,
             "embeddings": MAX_EMBEDDINGS},
}


def leaves(version):
    """The dataset leaves of a version, in the order of DATASETS."""
    if version <= 6:
        return ["dataset_users", "dataset_segments", "dataset_demographics", "dataset_embeddings"]
    return list(DATASETS)


def lab_rows(segments, ages, genders, embeddings):
    """The rows ({dataset: rows}) of a data lab with these many distinct
    segments, ages and genders (at least 6, 3 and 3) and embeddings; a
    missing value is None."""
    rows = {"matching": list(MATCHING), "segments": [], "demographics": list(CONSIDERED_DEMOGRAPHICS)}
    for user, held in CONSIDERED_SEGMENTS.items():
        rows["segments"] += [(user, s) for s in held]
    rows["segments"] += [("u7", f"s{k}") for k in range(5, segments)] + [("u9", "s0")]
    rows["demographics"].append(("u8", "30-40", "m"))
    for k in range(max(ages - 3, genders - 3)):
        rows["demographics"].append((f"d{k}", f"a{k}" if k < ages - 3 else "30-40",
                                     f"g{k}" if k < genders - 3 else "f"))
    rows["embeddings"] = [(user, "all") + tuple(0.25 * (k % 4) for k in range(i, i + embeddings))
                          for i, user in enumerate(CONSIDERED)]
    return rows


def planted(version, counts=UPLOADED):
    """The rows of a planted data lab as a version's room takes them:
    version 0 keeps one matching id per user (its users table is unique on
    each column)."""
    rows = lab_rows(**counts)
    if version == 0:
        rows["matching"] = [row for row in rows["matching"] if row != ("u0", "m0b")]
    return rows


def uploads(version, invalid=False):
    """The uploads of the planted data lab by leaf; with `invalid`, the
    users upload ends with INVALID_USER."""
    rows = planted(version)
    rows["matching"] = rows["matching"] + [INVALID_USER] * invalid
    return {leaf: csv_text(rows[name]) for leaf, name in zip(leaves(version), DATASETS)}


def share(count, total):
    return round(count / total, DIGITS) if total else 0.0


def limit_errors(segments, ages, genders, embeddings, segments_required):
    """The errors of a data lab's counts (None: no such dataset), in the order
    the statistics list them."""
    errors = []
    if segments is None:
        if segments_required:
            errors.append("ERROR: Require Segment data.")
    elif segments > MAX_SEGMENTS:
        errors.append(f"ERROR: At most {MAX_SEGMENTS} distinct segments are supported, found {segments}.")
    elif segments < MIN_SEGMENTS:
        errors.append(f"ERROR: At least {MIN_SEGMENTS} distinct segments are required, found {segments}.")
    for count, limit, what in ((ages, MAX_AGE_VALUES, "age"), (genders, MAX_GENDER_VALUES, "gender")):
        if count is not None and count > limit:
            errors.append(f"ERROR: At most {limit} distinct {what} values are supported, found {count}.")
    if embeddings is not None and embeddings > MAX_EMBEDDINGS:
        errors.append(f"ERROR: At most {MAX_EMBEDDINGS} distinct embeddings are supported, found {embeddings}.")
    elif embeddings is not None and embeddings < MIN_EMBEDDINGS:
        errors.append(f"ERROR: At least {MIN_EMBEDDINGS} distinct embeddings are required, found {embeddings}.")
    return errors


def statistics_of(rows, segments_required=False):
    """The statistics of a data lab's rows ({dataset: rows}, the users table
    "matching" always there): the users of each dataset, those of the
    considered dataset (embeddings, else segments, else, unless segments
    are required, the users table), the limits broken and, where none is,
    the distributions over the considered users: their numbers of
    segments, each segment's users, each user's first demographics row
    ("age||gender", a missing value "n/a"), each bucket as the shares of
    its users and of its matchable users."""
    users = {name: {row[0] for row in table if row[0] is not None} for name, table in rows.items()}
    everyone = set().union(*users.values())
    name = next((n for n in ("embeddings", "segments") if n in rows), None if segments_required else "matching")
    considered = users[name] if name else set()
    total = len(considered)
    segments = rows.get("segments")
    demographics = rows.get("demographics")
    distinct = lambda table, column: len({row[column] for row in table if row[column] is not None})
    errors = limit_errors(distinct(segments, 1) if segments is not None else None,
                          distinct(demographics, 1) if demographics is not None else None,
                          distinct(demographics, 2) if demographics is not None else None,
                          len(rows["embeddings"][0]) - 2 if "embeddings" in rows else None, segments_required)
    result = {
        "errors": errors,
        "original_number_of_unique_users": {**{n: len(u) for n, u in users.items()}, "all": len(everyone)},
        "filtered_number_of_unique_users": {**{n: len(u & considered) for n, u in users.items()},
                                            "all": len(everyone & considered)},
        "segments_per_user_distributions": None,
        "share_of_users_per_segment_distribution": None,
        "demographics_distributions": None,
    }
    if errors:
        return result
    matchable = users["matching"]

    def distribution(key_of):
        buckets = {}
        for user in considered:
            bucket = buckets.setdefault(key_of(user), [0, 0])
            bucket[0] += 1
            bucket[1] += user in matchable
        return buckets

    if segments is not None:
        held = {}
        for user, segment in segments:
            if user in considered and segment is not None:
                held.setdefault(user, set()).add(segment)
        per_user = distribution(lambda user: len(held.get(user, ())))
        result["segments_per_user_distributions"] = {
            str(k): [share(n, total) for n in per_user.get(k, (0, 0))] for k in range(max(per_user, default=0) + 1)}
        result["share_of_users_per_segment_distribution"] = {
            segment: share(sum(segment in s for s in held.values()), total)
            for segment in sorted(set().union(*held.values()))} or None
    if demographics is not None:
        first = {}
        for user, age, gender in demographics:
            first.setdefault(user, (age, gender))
        text = lambda value: NOT_AVAILABLE if value in (None, "") else value
        per_key = distribution(lambda user: "||".join(map(text, first.get(user, (None, None)))))
        result["demographics_distributions"] = {key: [share(n, total) for n in pair]
                                                for key, pair in per_key.items()} or None
    return result
