"""Data labs generated from the seed (enclave/generated.py), at the limits of
the publisher statistics, shared by the room runs and the switch runs of
data labs; what they must give is the reference's
(enclave/reference/data_lab.py).

The rows hold every distinction the rules of the statistics make:

- users of every membership: in the users table or not, with segments,
  demographics and embeddings or not, each of the fifteen ways (PATTERNS)
  held by a drawn number of users, so that the users of each table, of
  all of them, and of each table among the considered users (those with
  embeddings, or with segments where a room has no embeddings) are sets of
  different sizes;
- ids that a comparison tells apart (generated.IDS_APART): of each pair,
  one a considered user with nothing else, the other a user of the users,
  segments and demographics tables without embeddings (so that a join
  that takes one for the other moves figures), and both, prefixed "t",
  users of every table (so that a count that takes one for the other
  loses one); the segment, age and gender values are such pairs too;
- users with several matching ids, a matching id of two users (not in
  version 0, whose users table is unique on each column), users with two
  scopes of embeddings and, up to version 12, a user whose scope is
  missing (from version 13 on the validation refuses it);
- considered users without segments, without demographics, without an
  age, without a gender and without both; numbers of segments a user
  holds with gaps below the largest; a segment, an age and a gender that
  only users the statistics do not consider hold;
- the counts the limits are on at a limit (UPLOADED) and, in VARIANTS, one
  step past it, at the other limits, and with the tables a room may lack
  left out (WITHOUT: the considered users those of the segments table, or
  of the users table) or with no segment of a considered user (`unheld`).

What the validation refuses cannot reach the statistics: a missing user
id, matching id or segment (a room that drops invalid rows drops them, and
its uploads carry such rows, INVALID), a key repeated on a table's
uniqueness rule, a row short of its table's fields or a blank line (the
validation program counts every line's fields). Those forms are the
statistics' own tests (test_statistics.py), outside a room. The
validation program of versions 0 to 2 reads a byte-order mark before a
quoted first field as a part of the field (`table_text`).

The uploads of versions 0 to 2, whose statistics read the upload itself by
the rule of a leaf, are written in every form that rule reads alike
(generated.leaf_text); from version 3 on the validation reads the upload
and writes Parquet, and the uploads are plain CSV, quoted where a value
needs it.
"""
import itertools

from enclave import generated
from enclave.reference import data_lab as R

MIN_SEGMENTS, MAX_SEGMENTS = R.MIN_SEGMENTS, R.MAX_SEGMENTS
MAX_AGE_VALUES, MAX_GENDER_VALUES = R.MAX_AGE_VALUES, R.MAX_GENDER_VALUES
MIN_EMBEDDINGS, MAX_EMBEDDINGS = R.MIN_EMBEDDINGS, R.MAX_EMBEDDINGS
DATASETS = list(R.DATASETS)
BOM = "\ufeff".encode()

# The counts of the room runs' uploads: both lower limits, the upper
# limits of the demographics. The variants: one past every upper limit,
# one short of both lower limits (and past the demographics limits), at
# every upper limit.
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
# The room's data lab with tables left out: no embeddings (the considered
# users those with segments), no segments, the users table alone; and
# ("unheld") with no segment of a considered user.
WITHOUT = {"segments": ("embeddings",), "embeddings": ("segments",), "users": ("segments", "demographics",
                                                                             "embeddings")}

PAIRS = generated.IDS_APART
# The values at the lower limit of the segments, the upper limit of the
# ages and of the genders: pairs that a comparison tells apart.
SEGMENT_VALUES = [v for pair in PAIRS[:5] for v in pair]
AGE_VALUES = [v for pair in PAIRS[4:] + PAIRS[:3] for v in pair]
GENDER_VALUES = [*PAIRS[7], *PAIRS[9], "x"]
assert (len(SEGMENT_VALUES), len(set(AGE_VALUES)), len(set(GENDER_VALUES))) == (
    MIN_SEGMENTS, MAX_AGE_VALUES, MAX_GENDER_VALUES)
# Numbers of segments a considered user holds: the largest (held by one at
# least), and gaps below it.
HELD = (1, 2, 3, 5, 8)
# The rows the validation of a room that drops invalid rows drops.
INVALID = {"matching": [(None, "x@y"), ("u-no-id", None)], "segments": [(None, "s-no-user"), ("u-no-id", None)],
           "demographics": [(None, "a-no-user", "g-no-user")]}
INVALID_USER = INVALID["matching"][0]
# A row of embeddings without its scope, of a user who has no other.
NO_SCOPE = ("u-no-scope", None) + (0.5,) * MIN_EMBEDDINGS
# Membership of a user: users (matching), segments, demographics, embeddings.
PATTERNS = [p for p in itertools.product((False, True), repeat=4) if any(p)]


def leaves(version):
    """The dataset leaves of a version, in the order of DATASETS."""
    return list(R.VERSIONS[version].leaves)


# Users of the demographics table alone, one for each age value (with a
# gender each), so that every value is held.
AGE_HOLDERS = [f"d{k}" for k in range(len(AGE_VALUES))]


def draw_users(rng):
    """{user: (in users, in segments, in demographics, in embeddings)}: the
    pairs of ids apart (split and together), the age holders and plain
    users of every pattern, drawn until every set a figure is over differs
    in size from every other (and no share can lie halfway between written
    values)."""
    fixed = {}
    for x, y in PAIRS:
        fixed[x] = (False, False, False, True)
        fixed[y] = (True, True, True, False)
        fixed["t" + x] = fixed["t" + y] = (True, True, True, True)
    fixed.update((user, (False, False, True, False)) for user in AGE_HOLDERS)
    while True:
        users = dict(fixed)
        for number, pattern in enumerate(PATTERNS):
            for k in range(rng.randint(1, 4)):
                users[f"u{number}-{k}"] = pattern
        if distinct_sizes(users):
            return users


def distinct_sizes(users):
    sets = [{u for u, p in users.items() if p[k]} for k in range(4)]
    everyone = set(users)
    for considered in (sets[3], sets[1], sets[0]):  # embeddings, segments, users
        # Shares of a total with a prime factor other than 2 and 5 are not
        # all written exactly in fewer places; none of a total that 32 does
        # not divide lies halfway between two written values.
        rest = len(considered)
        for prime in (2, 5):
            while rest % prime == 0:
                rest //= prime
        if rest == 1 or len(considered) % 32 == 0:
            return False
    among = [len(s & sets[3]) for s in sets[:3]] + [len(sets[3])]
    among_segments = [len(s & sets[1]) for s in (sets[0], sets[2], sets[3])] + [len(sets[1])]
    sizes = [len(s) for s in sets] + [len(everyone)]
    return all(len(set(group)) == len(group) for group in (sizes, among, among_segments))


def lab_rows(version, counts=UPLOADED):
    """The valid rows of the generated data lab ({table: rows}, a missing
    value None, embedding values as numbers) with these many distinct
    segments, ages, genders and embeddings, as a version's room takes
    them."""
    rng = generated.rng("data_lab")
    users = draw_users(rng)
    names = sorted(users)
    in_table = {name: [u for u in names if users[u][k]] for k, name in enumerate(DATASETS)}
    considered = in_table["embeddings"]
    rows = {name: [] for name in DATASETS}

    # Users: one or two matching ids; one id shared by two users (version
    # 0 keeps each user's first id, and no id of two users).
    ids = itertools.count()
    for user in in_table["matching"]:
        held = [(user, f"m{next(ids)}") for _ in range(rng.choice((1, 1, 2)))]
        rows["matching"] += held[:1] if version == 0 else held
    first, second = rng.sample(in_table["matching"], 2)
    if version > 0:
        rows["matching"].append((second, next(m for u, m in rows["matching"] if u == first)))

    # Segments: the considered users hold 1 to 8 of nine values (8 at
    # least once, never 4, 6 or 7); the tenth only users who are not
    # considered hold; one of those holds all ten.
    values = list(SEGMENT_VALUES)
    rng.shuffle(values)
    shared = values[:MIN_SEGMENTS - 1]
    holders = [u for u in in_table["segments"] if not users[u][3]]
    for number, user in enumerate(u for u in in_table["segments"] if users[u][3]):
        held = HELD[-1] if number == 0 else rng.choice(HELD)
        rows["segments"] += [(user, s) for s in rng.sample(shared, held)]
    rows["segments"] += [(holders[0], s) for s in values]
    for user in holders[1:]:
        rows["segments"] += [(user, s) for s in rng.sample(values, rng.randint(1, 4))]

    # Demographics: an age and a gender each, or missing; of the considered
    # users the first lack an age, a gender and both; one age and one gender
    # only users who are not considered hold; the age holders hold every age.
    ages, genders = list(AGE_VALUES), list(GENDER_VALUES)
    reserved_age, reserved_gender = rng.choice(ages), rng.choice(genders)
    open_ages = [a for a in ages if a != reserved_age]
    open_genders = [g for g in genders if g != reserved_gender]
    for number, user in enumerate(u for u in in_table["demographics"] if users[u][3]):
        age, gender = rng.choice(open_ages + [None]), rng.choice(open_genders + [None])
        if number < 3:
            age, gender = [(None, open_genders[0]), (open_ages[0], None), (None, None)][number]
        rows["demographics"].append((user, age, gender))
    for user in in_table["demographics"]:
        if not users[user][3] and user not in AGE_HOLDERS:
            rows["demographics"].append((user, rng.choice(ages + [None]), rng.choice(genders + [None])))
    rows["demographics"] += [(user, age, genders[k % len(genders)])
                             for k, (user, age) in enumerate(zip(AGE_HOLDERS, ages))]

    # Embeddings: a scope or two each; the second user's scope missing up
    # to version 12 (a value from version 13, whose validation refuses it).
    def values_of():
        return tuple(rng.choice([k / 8 for k in range(-16, 17)] + [None]) for _ in range(counts["embeddings"]))

    for number, user in enumerate(considered):
        scopes = ["web", "app"] if number == 0 or rng.random() < 0.3 else ["web"]
        if number == 1:
            scopes = ["web" if R.VERSIONS[version].scope_required else None]
        rows["embeddings"] += [(user, scope) + values_of() for scope in scopes]

    # The variants' further values, held by users the statistics do not
    # consider; one short of the lower limit drops the segment that only
    # such users hold.
    extra = counts["segments"] - MIN_SEGMENTS
    if extra < 0:
        rows["segments"] = [row for row in rows["segments"] if row[1] not in values[MIN_SEGMENTS + extra:]]
    rows["segments"] += [("v-segments", f"s{k}") for k in range(extra)]
    more_ages, more_genders = counts["ages"] - MAX_AGE_VALUES, counts["genders"] - MAX_GENDER_VALUES
    for k in range(max(more_ages, more_genders)):
        rows["demographics"].append((f"v-demographics{k}", f"a{k}" if k < more_ages else None,
                                     f"g{k}" if k < more_genders else None))
    for name in rows:
        rng.shuffle(rows[name])
    return rows


DROP, FORCE = "DROP_INVALID_ROWS", "FORCE_SPARK_VALIDATION"


def planted(version, counts=UPLOADED):
    """The generated data lab's valid rows (see lab_rows)."""
    return lab_rows(version, counts)


def without(rows, name):
    """The rows with the tables WITHOUT[name] left out."""
    return {table: r for table, r in rows.items() if table not in WITHOUT[name]}


def unheld(rows):
    """The rows with the segments of the considered users (those with
    embeddings) left out: the segments table holds users the statistics
    do not consider alone, still every segment, and no considered user
    holds one."""
    considered = {row[0] for row in rows["embeddings"]}
    return {**rows, "segments": [row for row in rows["segments"] if row[0] not in considered]}


def text_field(value):
    if value is None:
        return ""
    value = value if isinstance(value, str) else repr(value)
    return generated.quoted(value) if generated.needs_quotes(value) else value


def table_text(version, rows, draw, name):
    """The CSV text of a table's rows as a version's upload holds it: in
    every form the rule of a leaf reads alike up to version 2 (but the
    embeddings' values, which the validation program reads as numbers,
    written as they are), plain from version 3 (the validation reads it)."""
    as_text = [tuple(v if v is None or isinstance(v, str) else repr(v) for v in row) for row in rows]
    if version <= 2:
        # (No byte-order mark stands before a quoted first field: the
        # validation program reads the mark as a part of the field, its
        # quote as a character.)
        text = generated.leaf_text(as_text, draw, blank_lines=False, bom=draw.random() < 0.5,
                                   plain_from=2 if name == "embeddings" else None)
        if text.startswith(BOM + b'"'):
            text = text[len(BOM):]
        return text
    return "".join(",".join(map(text_field, row)) + "\n" for row in as_text).encode()


def drops(version, features):
    """Whether the room's validation drops invalid rows."""
    return R.VERSIONS[version].drop_switch and DROP in features


def upload_rows(version, features=()):
    """The rows of each table's upload; where the room drops invalid rows,
    the users, segments and demographics uploads also hold rows that their
    validation drops."""
    rows = planted(version)
    if drops(version, features):
        for name, bad in INVALID.items():
            rows[name] = rows[name] + bad
    return rows


def uploads(version, features=(), extra=None):
    """The uploads of the generated data lab by leaf (bytes) for a room with
    these features; each table's upload ends with the rows `extra` gives
    it ({table: rows}), written plainly (the validation program takes a
    blank field for a value, the rule of a leaf for a missing one)."""
    rows = upload_rows(version, features)
    draw = generated.rng(f"data_lab/forms/{version}")
    return {leaf: table_text(version, rows[name], draw, name) + csv_text((extra or {}).get(name, ())).encode()
            for leaf, name in zip(leaves(version), DATASETS)}


def validated_tables(version, uploaded, features=()):
    """({table: rows}, {table: passed}): the rows that the statistics of a
    room with these features read from its uploads ({leaf: bytes}) as the
    validation hands them on, and whether each validation passed."""
    tables, passed = {}, {}
    for leaf, name in zip(leaves(version), DATASETS):
        if leaf in uploaded:
            rows = R.read_upload(name, uploaded[leaf])
            passed[name], tables[name] = R.validated(name, rows, version, DROP in features)
    return tables, passed


def typed(name, row):
    """A row as Parquet holds it: embedding values as numbers."""
    if name != "embeddings":
        return tuple(row)
    return tuple(row[:2]) + tuple(None if v is None else float(v) for v in row[2:])


def expected(version, tables, embeddings):
    """The statistics a version's room gives for the tables."""
    return R.statistics(tables, embeddings, segments_required=R.VERSIONS[version].segments_required)


def csv_text(rows):
    """Rows as a plain CSV leaf (a missing value empty, quoted where a value
    needs it)."""
    return "".join(",".join(map(text_field, row)) + "\n" for row in rows)
