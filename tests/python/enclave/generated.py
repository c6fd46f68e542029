"""Uploads generated from a seed, for the room runs that compare what a room
publishes with the reference (enclave/reference/).

The seed is fixed (DEFAULT_SEED) in the test command; any other is taken
from the environment variable KVL_UPLOAD_SEED ("random" draws one, which
the tests' header and every failure print, so that
`KVL_UPLOAD_SEED=<seed>` repeats the run). Each family draws from its own
generator (`rng("ab_media")`, ...), so that the tables of one family do
not change with what another draws.

What every family's tables share:

- `IDS_APART`: ids that are another id's near neighbour in a form that a
  comparison of ids tells apart (case, a no-break space, a combining
  accent, a number's other spelling, blanks inside, quotes and commas), each
  a user or a matching id of its own; `blank_forms` the forms in which the
  rule of a leaf reads one id (blanks around an unquoted field, quotes);
- `leaf_text`: rows written as a CSV leaf in every form the leaf rule reads
  alike (fields padded with blanks or quoted, missing values empty or
  quoted empty, blank lines, "\\r\\n" and "\\r" line ends, a byte-order mark
  at the start), which `reference.leaf.read_leaf` reads back as the rows.
"""
import functools
import os
import random

SEED_VARIABLE = "KVL_UPLOAD_SEED"
DEFAULT_SEED = 84


def seed():
    """The seed of the generated uploads: KVL_UPLOAD_SEED, else DEFAULT_SEED."""
    text = os.environ.get(SEED_VARIABLE, "").strip()
    return int(text) if text else DEFAULT_SEED


def choose_seed():
    """Sets KVL_UPLOAD_SEED where it asks for "random" (once, before the test
    workers start, so that they all draw the same uploads); returns the
    seed."""
    if os.environ.get(SEED_VARIABLE, "").strip() == "random":
        os.environ[SEED_VARIABLE] = str(random.SystemRandom().randrange(1, 10 ** 9))
    return seed()


def module_at(name, at):
    """A fresh copy of the module `name` (sys.modules keeps its own) whose
    draws made as it is imported are those of the seed `at`: what a run at
    that seed would send, for the generators' own tests over many seeds."""
    import importlib.util

    spec, code = _module_code(name)
    module = importlib.util.module_from_spec(spec)
    before = os.environ.get(SEED_VARIABLE)
    os.environ[SEED_VARIABLE] = str(at)
    try:
        exec(code, module.__dict__)
    finally:
        if before is None:
            del os.environ[SEED_VARIABLE]
        else:
            os.environ[SEED_VARIABLE] = before
    return module


@functools.lru_cache(maxsize=None)
def _module_code(name):
    """(spec, code) of the module `name`, compiled once (without the test
    runner's rewriting of its asserts, which would take longer than the
    module's draws)."""
    import importlib.util

    spec = importlib.util.find_spec(name)
    with open(spec.origin, encoding="utf-8") as source:
        return spec, compile(source.read(), spec.origin, "exec")


def rng(name, at=None):
    """The generator of one family's (or one table's) draws under the seed
    (the run's, or the seed `at`: the generators' own tests draw under many)."""
    return random.Random(f"{seed() if at is None else at}/{name}")


# Ids that a comparison of ids tells apart from their neighbour: each pair
# is two ids. (Blanks at the start or end of an id are no part of it in an
# unquoted field: see `blank_forms`.)
IDS_APART = [
    ("a7", "A7"),                 # case
    ("b7", "b7\u00a0"),           # a no-break space at the end
    ("c\u00e9", "ce\u0301"),      # one letter, composed and not
    ("007", "7"),                 # a number's spellings
    ("7.0", "7e0"),
    ("-0", "0"),
    ("d 7", "d7"),                # a blank inside
    ('e"7', "e7"),                # a quote inside (quoted, doubled)
    ("f,7", "f7"),                # a comma inside (quoted)
    ("g\U0001f600", "g"),         # a character of four UTF-8 bytes
    ("h" * 300, "h" * 299),       # long
]


def needs_quotes(value):
    return any(c in value for c in ',"') or value != value.strip(" \t")


def quoted(value):
    return '"' + value.replace('"', '""') + '"'


def blank_forms(value):
    """The fields in which the leaf rule reads `value` (a text whose own start
    and end are not blanks, holding no quote or comma): plain, padded with
    spaces and tabs, quoted."""
    return [value, f" {value}", f"{value}\t", f" \t{value}  ", quoted(value)]


def field_text(value, generator):
    """One field holding `value` (None: missing) in a form drawn from those
    that read as it."""
    if value is None:
        return generator.choice(["", "", " ", '""', "\t"])
    value = str(value)
    if needs_quotes(value):
        return quoted(value)
    return generator.choice(blank_forms(value) + [value, value])


def leaf_text(rows, generator, blank_lines=True, line_ends=True, bom=False, short_rows=False, plain_from=None):
    """The bytes of a CSV leaf holding `rows` (tuples of texts, None missing)
    in forms drawn by `generator`: fields padded or quoted, blank lines
    between rows, "\\r\\n" or "\\r" ending some lines, a byte-order mark with
    `bom`, and with `short_rows` rows whose missing last fields are left
    out. The fields from `plain_from` on are written as they are (the
    numbers of an embeddings row, which a validation reads as numbers)."""
    out = ["\ufeff"] if bom else []
    for row in rows:
        row = list(row)
        if short_rows and row and row[-1] is None and generator.random() < 0.5:
            while len(row) > 1 and row[-1] is None:
                row.pop()
        out.append(",".join(field_text(v, generator) if plain_from is None or i < plain_from
                            else "" if v is None else str(v) for i, v in enumerate(row)))
        out.append(generator.choice(["\n", "\r\n", "\r"]) if line_ends and generator.random() < 0.3 else "\n")
        if blank_lines and generator.random() < 0.03:
            out.append(generator.choice(["", " ", "\t "]) + "\n")
    return "".join(out).encode()
