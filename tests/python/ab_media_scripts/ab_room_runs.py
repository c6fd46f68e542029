"""What the audience builder room runs (test_ab_media_room_runs.py) and the
guarded rooms (test_ab_media_switches.py) share: their uploads, the
requested-audience payloads they are run with, the running of a whole room,
and the comparison of every file a room publishes with the reference
(enclave/reference/ab_media.py), which reads the uploaded leaves.

The uploads: the planted users u0..u612 (`planted_rows`, seed 7: segments,
embeddings, demographics by pattern), the advertiser's "sports" audience
(u0..u316), the users of SIGNAL outside it who carry its segment and
embedding pattern (a working lookalike model scores them above the rest),
"tiny" (too small for statistics), "cut149" and "cut150" of undescribed
users (matched, without segments or embeddings) on both sides of the
minimum overlap, and the audiences "o000".."o559" of 150 to 159 undescribed
users each, which give the overlap's noise its draws without adding to any
model's work (about 1,100 a run; the room runs compute the overlap twice, the
guarded rooms keep 140 of them and compute the insights twice, so that
each pools POOLED_DRAWS or more, the draws its noise's law and the share
of its draws at 0 need), the first 40 of them of 195 to 204, around a
multiple of the step the advertiser's default listing rounds them down
to, so that its sizes show the noise through the rounding. On these, rows
drawn from the generated uploads' seed (`generated.rng`) hold every
distinction the rules' words make:

- every two sets of users or ids a figure could be counted over lie
  figures.SET_GAP or more apart (`check_sets_apart`), so that a count over
  the wrong one, or a share over it, shows through the noise but with a
  chance below 1e-3: of "sports", 160 users without demographics and 66
  without segments (drawn), 85 undescribed users (30 of them with three
  more ids of it), 32 more undescribed users who share 11 ids (two one of
  them, three each of the others) and 70 ids no user has, so that its uploaded ids (574), its matched ids (504),
  its overlap (434), its relevant users (317), those with segments
  (251), with demographics (157) and with both (91) lie 66 or more apart;
  of the publisher, 40 more users without demographics (20 of them
  without embeddings either), 62 more without segments, 20 matched with
  demographics only, 25 with segments only and 6 with embeddings only, 62
  users with segments but no matching row (and two planted users without
  one), 110 with embeddings but no matching row: relevant 649 (not a
  multiple of four: the lookalike's 25 percent is not whole), with
  embeddings 716, with segments 572, relevant with segments 508, with
  demographics 440, both 285, matched 946, 64 or more apart (versions 0
  and 1, whose uploads hold a few more users, 66);
- every filter predicate true, false and with a missing value: users with
  each gender, with a demographics row but no gender, without a row
  (relevant or not), with each age and without one (15 drawn), with each
  of two segments, both, others only, none; and the ways of combining
  audiences: the rule-based audience RULE_BASED is the union of parts,
  each cut from an advertiser audience of its own ("r-...") drawn from
  the users of each kind its predicate tells apart ("contains_none_of"
  keeping those without a value, "diff" with an audience filtered by
  "and"), so
  that each decides its own part of the union; a last advertiser audience
  makes its size lie three quarters of a step past a multiple of 100. The
  other operators run on the relevant users in the direct calls of
  version 7 (test_ab_media_room_runs.py: each part costs every room run a
  step of its Spark job), and every form of a request in the generated
  requests, on advertiser audiences of their own ("g-...",
  ab_requests.py);
- the ids of IDS_APART as user and matching ids (planted users renamed,
  the first of each pair in "sports"), every row without a partner
  (matching ids no user has, users in no audience, demographics, segments
  and embeddings of users without matching rows), "rel149" of 149
  relevant users (all with segments) and 20 undescribed ones, below the
  minimum of the insights and of the model evaluation though shown in the
  overlap;
- repeated rows where a rule says which one counts: a second embeddings
  row of a user and scope (the first counts); users of two scopes
  (TWO_SCOPES: their features average them), of one and of none;
- the leaves the rooms read by the leaf rule (the embeddings of every
  version; versions 0 and 1 also ingest the matching, segments and
  demographics) in every form the rule reads alike (`generated.leaf_text`),
  with rows without a user id; the tables that the validation reads are
  written plainly (the validation pipeline is the platform's: the forms it
  reads alike are its own to check).

Versions 0 and 1 ingest the raw tables themselves, and their uploads carry
what only their own ingestion meets (`legacy_rows`; the validation of the
later versions refuses repeated keys and missing segments): every row of
"cut150" and some of "sports" twice, repeated matching and segment rows, a
second (some a third) demographics row of u0..u59 of an age no first row
has (a user's first row is the one that counts), rows with an empty
segment, a user whose only segment row is empty, and a matching row
without a matching id.

The guarded rooms add what only a room that leaves the model evaluation
unrun can carry cheaply (`guarded_rows`): the audiences "seg149" and
"seg150", whose users with segments lie on both sides of the minimum of
the insights (seg149 holds users with embeddings only too: relevant, but
without segments), and three audiences of 157 to 171 of them ("wide-a" to
"wide-c"), whose shares tell their noised sizes; eight of 250 to 292 of
them drawn ("broad-a" to "broad-h"), in which most values are held by so
many users that their draws are pooled, so that a draw shared by two
figures of an audience shows in SHARED_DRAW_GROUPS groups or more (the
room runs' insights have one audience: another of as many users with
segments would be one more that their model evaluation trains every model
on; the guarded rooms place every text and archive a version places); 20
values held by 45 and 20 by 55 users of "sports", on both sides of the
minimum value size, each held by as many users outside it; 130 held by a
third to three fifths of the users, which give the insights' noise
hundreds of draws; and a segment only users without a matching row have,
an age only users who are not relevant have (values of the attributes,
which the room runs leave out: they would be features of the models they
train).
"""
import collections
import copy
import functools
import itertools
import json
import random

import pandas as pd

from ab_compile import LEGACY, compile_room, stored_room
from enclave import figures, generated, strict_json
from enclave.figures import check_overlap
from enclave.harness import PLATFORM_FILES, RoomEnclave
from enclave.planted import audience_rows, held_values, parquet_embeddings, planted_rows, sized_audiences
from enclave.reference import ab_media as reference
from enclave.validation import PYTHONPATH, STAND_IN, validation_program

from . import ab_requests

RUN = ["v0", "v1", "v2", "v3", "v4", "v5", "v6", "v7"]

DESCRIBED = 613  # the planted users u0..u612
EMBEDDED = range(DESCRIBED, 620)  # embeddings and demographics, no segments
SPORTS, SIGNAL = range(0, 317), range(317, 470)
TINY = range(470, 510)  # an audience below the minimum overlap size
TWO_SCOPES = range(540, 580)  # embeddings of a second scope too
RARE = range(0, 20)  # a segment too rare in the audience to be shown
OUTSIDE = range(510, DESCRIBED)  # planted users in no planted audience
UNDESCRIBED = [f"n{i}" for i in range(245)]  # matched, nothing else
UNDESCRIBED_IN_SPORTS = UNDESCRIBED[160:]
SHARED_ID = ("m-shared", ["n-shared-1", "n-shared-2"])  # one matching id of two users, in "sports"
# More matching ids of several users each ({id: its users}), and users of
# "sports" with several ids of it ({user: its further ids}): its matched
# ids, its matched users and its uploaded ids (with UNMATCHED_IN_SPORTS
# ids no user has) lie SET_GAP or more apart.
SHARED_IN_SPORTS = {f"m-shared-{k}": [f"n-shared-{k}-{j}" for j in range(3)] for k in range(10)}
MORE_IDS_IN_SPORTS = {n: [f"m{n}-x{k}" for k in range(3)] for n in UNDESCRIBED_IN_SPORTS[:30]}
UNMATCHED_IN_SPORTS = 70
OVERLAP_CUTS = {"cut149": 149, "cut150": 150}
# The audiences that give the overlap's noise its draws ({type: overlap}):
# the first ROUNDED_OVERLAPS of them around a multiple of the step to which
# the advertiser's default listing rounds a published overlap down.
ROUNDED_OVERLAPS = 40
OVERLAP_DRAWS = {f"o{j:03}": (195 if j < ROUNDED_OVERLAPS else 150) + j % 10 for j in range(560)}
# Users with a second matching id ("<first id>-2"), and the audience it is
# in (None: none): both of a user's ids in "sports" and in "cut149", only
# the second in "tiny", the second in no audience.
SECOND_IDS = {"u3": "sports", "n0": "cut149", "u600": "tiny", "u5": None}
# The drawn categories: (how many, drawn from).
NO_DEMOGRAPHICS_IN_SPORTS, NO_SEGMENTS_IN_SPORTS = 160, 66
NO_DEMOGRAPHICS_OUTSIDE, NO_EMBEDDINGS, NO_AGE, NO_SEGMENTS_OUTSIDE = 40, 20, 15, 62
DEMOGRAPHICS_ONLY = [f"demo-{k}" for k in range(20)]  # matched, demographics of an age only they have
UNMATCHED_SEGMENTS = [f"x-seg{k}" for k in range(62)]  # segments (one only they have), no matching row
UNMATCHED_EMBEDDINGS = [f"x-emb{k}" for k in range(110)]
# Matched users with segments only (no embeddings, no demographics), and
# with embeddings only: the publisher's sets apart.
SEGMENTS_ONLY = [f"seg-only-{k}" for k in range(25)]
EMBEDDINGS_ONLY = [f"emb-only-{k}" for k in range(6)]
ONLY_UNMATCHED_AGE, ONLY_UNMATCHED_SEGMENT = "45-54", "s_unmatched"
# The minimum sizes of the audience builder, the steps to which sizes and
# counts are rounded down, the digits of the insights' shares.
MIN_OVERLAP, MIN_VALUE = reference.MIN_OVERLAP, reference.MIN_VALUE
AUDIENCE_STEP, VALUE_STEP, DIGITS = reference.AUDIENCE_STEP, reference.VALUE_STEP, reference.DIGITS

SPORTS_AUDIENCE = {"kind": "advertiser", "id": "sports", "audience_type": "sports", "audience_size": None,
                   "mutable": None}
REACH = 25
LOOKALIKE = {"kind": "lookalike", "id": "lal", "source_ref": "sports", "reach": REACH,
             "exclude_seed_audience": True, "mutable": None}
# The payloads as the front end makes them for the lookalike audience: the
# seed with what it needs, and the lookalike audience alone.
GENERATE = {"target_ref": "sports", "audiences": [SPORTS_AUDIENCE]}
LAL = {"target_ref": "lal", "audiences": [LOOKALIKE]}
# A lookalike payload crafted to carry its advertiser seed.
CRAFTED_LAL = {"target_ref": "lal", "audiences": [LOOKALIKE, SPORTS_AUDIENCE]}


def condition(operator, attribute, *values):
    return {"operator": operator, "attribute": attribute, "values": list(values) if values else None}


def all_of(*conditions, op="and"):
    return {"boolean_op": op, "filters": list(conditions)}


HOLDS_1 = condition("contains_any_of", "segments", "s_1")
YOUNG = condition("contains_any_of", "age", "18-24")
# The parts of RULE_BASED: (part, the kinds of users its advertiser
# audience "r-<part>" holds, three of each, its filters, its combinators).
# "Age" "35-44" is of the second demographics rows of versions 0 and 1 only:
# no first row has it.
GENDER_KINDS = ("f", "m", "no gender", "no demographics", "undescribed")
BOTH_KINDS = ("s_1, 18-24", "s_1, 25-34", "18-24 without s_1", "25-34 without s_1")
RULE_PARTS = [
    ("no-gender-of", GENDER_KINDS, all_of(condition("contains_none_of", "gender", "f")), None),
    ("diff", BOTH_KINDS, None, [{"operator": "diff", "source_ref": "ALL_PUBLISHER_USERS",
                                 "filters": all_of(HOLDS_1, YOUNG)}]),
]
FILL = "r-fill"  # the advertiser audience that sets RULE_BASED's size


def advertiser(audience_type):
    return {"kind": "advertiser", "id": audience_type, "audience_type": audience_type, "audience_size": None,
            "mutable": None}


def rule_part(part, combine):
    return {"kind": "rulebased", "id": "p-" + part, "source_ref": "r-" + part, "filters": None,
            "combine": combine, "mutable": None}


# RULE_BASED: the first part's advertiser audience narrowed by its own
# filters, joined by "union" with every other part: a part with filters as
# its advertiser audience narrowed by the combinator's filters, a part with
# combinators as a rule-based audience of its own; and FILL.
RULE = {"kind": "rulebased", "id": "rb", "source_ref": "r-" + RULE_PARTS[0][0], "filters": RULE_PARTS[0][2],
        "combine": [{"operator": "union", "source_ref": ("r-" if combine is None else "p-") + part, "filters": filters}
                    for part, _, filters, combine in RULE_PARTS[1:]]
        + [{"operator": "union", "source_ref": FILL, "filters": None}], "mutable": None}
RULE_BASED = {"target_ref": "rb", "audiences": [RULE, advertiser(FILL)] + [
    advertiser("r-" + part) for part, *_ in RULE_PARTS] + [
    rule_part(part, combine) for part, _, _, combine in RULE_PARTS if combine is not None]}
# A request for another audience than the one the user list was made for.
OTHER = {"target_ref": "other", "audiences": [dict(SPORTS_AUDIENCE, id="other", audience_type="tiny")]}

# The rooms' texts of the reference's refusals of an estimate or retrieval.
UNANSWERABLE = {reference.NOT_PUBLISHED: "The requested audience has not been published",
                reference.ANOTHER_LIST: "The audience user list was made for another audience"}
REMARKETING = "Target audience is of type advertiser, but remarketing is not allowed in this VUD"
RULES_OFF = "Target audience is rule-based, but rule-based audiences are not allowed in this VUD"
NOT_PUBLISHED = UNANSWERABLE[reference.NOT_PUBLISHED]


def users(numbers):
    return {f"u{i}" for i in numbers}


def patterned_demographics(i):
    """The (patterned) demographics row of the user numbered i: every
    second of age 18-24, every seventh without gender."""
    return f"u{i}", "18-24" if i % 2 else "25-34", None if i % 7 == 0 else ("f" if i % 3 else "m")


# ---- the population drawn from the seed


class Population:
    """The users of the uploads by what they have, drawn from the seed."""

    def __init__(self):
        gen = generated.rng("ab_media")
        sports = sorted(users(SPORTS))
        self.no_demographics = set(gen.sample(sports, NO_DEMOGRAPHICS_IN_SPORTS))
        self.no_segments = set(gen.sample([u for u in sports if u not in self.no_demographics],
                                          NO_SEGMENTS_IN_SPORTS))
        outside = sorted(users(OUTSIDE))
        drawn = gen.sample(outside, NO_DEMOGRAPHICS_OUTSIDE + NO_AGE)
        outside_no_demographics = set(drawn[:NO_DEMOGRAPHICS_OUTSIDE])
        self.no_demographics |= outside_no_demographics
        self.no_embeddings = set(gen.sample(sorted(outside_no_demographics), NO_EMBEDDINGS))
        self.no_age = set(drawn[NO_DEMOGRAPHICS_OUTSIDE:])
        garden = sorted(users(range(SIGNAL.stop, DESCRIBED)) - self.no_demographics - self.no_age)
        self.no_segments |= set(gen.sample(garden, NO_SEGMENTS_OUTSIDE))
        # The ids of IDS_APART, the first of each pair in "sports": planted
        # users renamed (user and matching id), who keep their rows.
        drawn = self.no_demographics | self.no_segments | self.no_age | self.no_embeddings | set(SECOND_IDS)
        inside = gen.sample(sorted(users(SPORTS) - drawn), len(generated.IDS_APART))
        outside = gen.sample(sorted(users(range(SIGNAL.stop, DESCRIBED)) - drawn), len(generated.IDS_APART) + 2)
        self.renamed = {old: new for olds, news in zip(zip(inside, outside), generated.IDS_APART)
                        for old, new in zip(olds, news)}
        # Planted users without a matching row (two relevant users less: the
        # lookalike's percentage of them is not whole).
        self.unmatched = set(outside[-2:])

    def signal_carriers(self):
        """The users outside "sports" that carry its pattern."""
        return users(SIGNAL)


@functools.lru_cache(maxsize=None)
def population():
    return Population()


def _base_rows(pop, gen):
    """The tables of every version's uploads, before the rule-based parts."""
    rows = planted_rows(DESCRIBED, SIGNAL.stop, seed=7, demographics="patterned")
    rows["segments"] += [(f"u{i}", "s_rare") for i in RARE]
    rows["demographics"] = [(u, None if u in pop.no_age else a, g) for u, a, g in rows["demographics"]]
    rows["embeddings"] = [r for r in rows["embeddings"] if r[0] not in pop.no_embeddings]
    rng = random.Random(17)
    for i in EMBEDDED:  # embeddings of the garden's pattern, no segments
        rows["matching"].append((f"u{i}", f"m{i}"))
        rows["embeddings"].append((f"u{i}", "web", f"{rng.gauss(-1.0, 0.5):.4f}", f"{rng.gauss(0, 1):.4f}"))
        rows["demographics"].append(patterned_demographics(i))
    for user in DEMOGRAPHICS_ONLY:
        rows["matching"].append((user, "m-" + user))
        rows["demographics"].append((user, gen.choice(["18-24", "25-34"]), gen.choice("fm")))
    for user in UNMATCHED_SEGMENTS:
        rows["segments"] += [(user, f"s_{k}") for k in gen.sample(range(5), 2)]
    # A second scope of users outside the planted audiences, of other
    # values: their features average the two (a user of one scope has its
    # own, a user without embeddings 0).
    rows["embeddings"] += [(u, "app", f"{rng.gauss(-1.0, 0.5):.4f}", f"{rng.gauss(2.0, 1):.4f}")
                           for u in sorted(users(TWO_SCOPES) - pop.no_embeddings)]
    # A user's second row of a scope: the first counts.
    rows["embeddings"] += [(u, "web", "9.0", "-9.0") for u in gen.sample(sorted(users(range(DESCRIBED)) - pop.no_embeddings), 5)]
    for user in UNMATCHED_EMBEDDINGS:
        rows["embeddings"].append((user, "web", f"{gen.gauss(0, 1):.4f}", f"{gen.gauss(0, 1):.4f}"))
    for user in SEGMENTS_ONLY:
        rows["matching"].append((user, "m-" + user))
        rows["segments"] += [(user, "s_garden")] + [(user, f"s_{k}") for k in gen.sample(range(5), 2)]
    for user in EMBEDDINGS_ONLY:
        rows["matching"].append((user, "m-" + user))
        rows["embeddings"].append((user, "web", f"{gen.gauss(-1.0, 0.5):.4f}", f"{gen.gauss(0, 1):.4f}"))
    rows["matching"] += [(n, "m" + n) for n in UNDESCRIBED] + [(u, SHARED_ID[0]) for u in SHARED_ID[1]]
    undescribed = ["m" + n for n in UNDESCRIBED]
    rows["audiences"] = audience_rows(SPORTS, TINY, unmatched=UNMATCHED_IN_SPORTS) + sized_audiences(
        dict(OVERLAP_CUTS, **OVERLAP_DRAWS), undescribed,
        unmatched={t: k % 4 for k, t in enumerate(dict(OVERLAP_CUTS, **OVERLAP_DRAWS))})
    rows["audiences"] += [("m" + n, "sports") for n in UNDESCRIBED_IN_SPORTS]
    rows["audiences"].append((SHARED_ID[0], "sports"))
    first = {u: m for u, m in rows["matching"]}
    for user, audience_type in SECOND_IDS.items():
        rows["matching"].append((user, first[user] + "-2"))
        if audience_type:
            rows["audiences"].append((first[user] + "-2", audience_type))
    for matching_id, holders in SHARED_IN_SPORTS.items():
        rows["matching"] += [(u, matching_id) for u in holders]
        rows["audiences"].append((matching_id, "sports"))
    for user, more in MORE_IDS_IN_SPORTS.items():
        rows["matching"] += [(user, m) for m in more]
        rows["audiences"] += [(m, "sports") for m in more]
    rows["matching"] = [r for r in rows["matching"] if r[0] not in pop.unmatched]
    return renamed(rows, pop.renamed)


def renamed(rows, names):
    """The rows with the users of `names` ({user: new id}) renamed, and their
    matching ids ("m<number>") too."""
    ids = {"m" + old[1:]: new for old, new in names.items()}
    keyed = {"matching": lambda r: (names.get(r[0], r[0]), ids.get(r[1], r[1])),
             "audiences": lambda r: (ids.get(r[0], r[0]), r[1])}
    return {name: [keyed.get(name, lambda r: (names.get(r[0], r[0]), *r[1:]))(r) for r in table]
            for name, table in rows.items()}


def _kinds(pop, rows):
    """{kind of RULE_PARTS: the matched users of that kind}."""
    tables = reference.Tables(matching=rows["matching"], segments=rows["segments"],
                              demographics={u: (a, g) for u, a, g in rows["demographics"]},
                              embeddings={(r[0], r[1]): r[2:] for r in rows["embeddings"]}, audiences=[],
                              validated_audiences=[])
    relevant = reference.relevant_users(tables)
    held = reference.segments_of(tables)
    demographics = tables.demographics
    ids, users_of = {}, {}
    for user, matching_id in rows["matching"]:
        ids.setdefault(user, set()).add(matching_id)
        users_of.setdefault(matching_id, set()).add(user)
    # The users with one matching id of their own.
    matched = sorted(u for u, m in ids.items() if len(m) == 1 and len(users_of[next(iter(m))]) == 1)
    kinds = {k: [] for k in GENDER_KINDS + BOTH_KINDS}

    def add(kind, user):
        if user not in kinds[kind]:
            kinds[kind].append(user)

    for user in matched:
        age, gender = demographics.get(user, (None, None))
        segments = held.get(user, set())
        if user not in relevant:
            if user.startswith("n"):
                add("undescribed", user)
            continue
        if user not in demographics:
            add("no demographics", user)
        else:
            add({"f": "f", "m": "m", None: "no gender"}[gender], user)
        if age in ("18-24", "25-34"):
            add(("s_1, " if "s_1" in segments else "") + age + ("" if "s_1" in segments else " without s_1"), user)
    return kinds


def _rule_rows(pop, rows, gen):
    """The advertiser audiences of RULE_BASED's parts, drawn from the kinds
    of users (no user in two parts), and FILL."""
    kinds, used, audience = _kinds(pop, rows), set(), []
    first = {}
    for user, matching_id in rows["matching"]:
        first.setdefault(user, matching_id)
    for part, part_kinds, *_ in RULE_PARTS:
        for kind in part_kinds:
            free = [u for u in kinds[kind] if u not in used]
            chosen = gen.sample(free, 3)
            used.update(chosen)
            audience += [(first[u], "r-" + part) for u in chosen]
    return audience, used, first


def upload_rows(legacy=False):
    """The rows of the room runs' uploads (the tables, and the advertiser's
    audiences); `legacy`, those of versions 0 and 1 (`legacy_rows`)."""
    return copy.deepcopy(_upload_rows(legacy))


@functools.lru_cache(maxsize=None)
def _upload_rows(legacy):
    pop, gen = population(), generated.rng("ab_media/rows")
    rows = with_threshold_audiences(categorised(_base_rows(pop, gen), pop))
    parts, used, first = _rule_rows(pop, rows, gen)
    rows["audiences"] += parts
    # FILL: undescribed users in no part (no model evaluates it), as many as
    # put RULE_BASED's size three quarters of a step past a multiple of the
    # step (past the first).
    tables = reference.read_tables({k: plain_leaf(v) for k, v in rows.items()}, "v7")
    size = len(reference.Audiences(tables).users(RULE_BASED))
    wanted = (3 * AUDIENCE_STEP // 4 - size) % AUDIENCE_STEP + (AUDIENCE_STEP if size < AUDIENCE_STEP else 0)
    free = sorted(u for u in set(UNDESCRIBED) - used if u in first)
    filled = gen.sample(free, wanted)
    rows["audiences"] += [(first[u], FILL) for u in filled]
    rows = with_blank_values(rows, used | set(filled))
    # The advertiser audiences of the generated requests' parts, drawn
    # again where the kinds of users ran short of a form's (a filter that
    # decides nothing).
    tables = reference.read_tables({k: plain_leaf(v) for k, v in rows.items()}, "v7")
    audiences = rows["audiences"]
    for attempt in itertools.count():
        rows["audiences"] = audiences + ab_requests.audience_rows(tables, first, attempt)
        if ab_requests.decided(reference.read_tables({k: plain_leaf(v) for k, v in rows.items()}, "v7")):
            break
    if legacy:
        return categorised(legacy_rows(rows), pop)
    rows = categorised(rows, pop)
    # The validation of the later versions refuses repeated keys: their
    # uploads hold none.
    for name, key in (("matching", 2), ("segments", 2), ("demographics", 1), ("audiences", 2)):
        keys = [r[:key] for r in rows[name]]
        assert len(keys) == len(set(keys)), name
    return rows


# Texts of blanks, values by the rules' words ("empty" keeps no value and
# the empty text only), planted in every attribute column beside its values
# and missing values: ages and genders of BLANK_VALUES users each, and as
# many empty texts (missing values, as the leaf rule reads an empty field,
# quoted or not); users whose only segments are texts of blanks, and users
# with one beside their segments ({column: its text of blanks}: a tab,
# spaces, a space, so that a trim of spaces, of tabs or of both answers
# otherwise). One a column: every value of the tables' attribute columns is
# a feature of every model the rooms train, and each feature costs the
# model evaluation's HOWSO engine seconds.
BLANKS = {"age": "\t", "gender": "  ", "segments": " "}
BLANK_VALUES, EMPTY_TEXTS, BLANK_SEGMENTS, BLANK_BESIDE = 24, 6, 20, 8


def with_blank_values(rows, taken):
    """The rows with the texts of blanks and empty texts of BLANKS planted
    in users drawn from the seed: planted users with one matching id, none
    of `taken` (those RULE_BASED is made of); the segments' blanks in users
    outside "sports" and SIGNAL, who keep their rows (a blank segment is a
    segment)."""
    gen = generated.rng("ab_media/blanks")
    ids = {}
    for user, _ in rows["matching"]:
        ids[user] = ids.get(user, 0) + 1
    held = {}
    for user, segment in rows["segments"]:
        held.setdefault(user, []).append(segment)
    described = {u for u, *_ in rows["demographics"]}
    planted = [u for u in sorted(users(range(DESCRIBED))) if ids.get(u) == 1 and u not in taken]
    demographic = gen.sample([u for u in planted if u in described], 2 * (BLANK_VALUES + EMPTY_TEXTS))
    ages = dict(zip(demographic[:BLANK_VALUES + EMPTY_TEXTS], [BLANKS["age"]] * BLANK_VALUES + [""] * EMPTY_TEXTS))
    genders = dict(zip(demographic[BLANK_VALUES // 2:][:BLANK_VALUES + EMPTY_TEXTS],
                       [BLANKS["gender"]] * BLANK_VALUES + [""] * EMPTY_TEXTS))
    rows["demographics"] = [(u, ages.get(u, a), genders.get(u, g)) for u, a, g in rows["demographics"]]
    outside = [u for u in planted if u in held and u not in users(SPORTS) | users(SIGNAL)]
    drawn = gen.sample(outside, BLANK_SEGMENTS + BLANK_BESIDE)
    only, beside = drawn[:BLANK_SEGMENTS], drawn[BLANK_SEGMENTS:]
    rows["segments"] = [r for r in rows["segments"] if r[0] not in only] + [(u, BLANKS["segments"])
                                                                            for u in only + beside]
    return rows


def categorised(rows, pop):
    """The rows without the demographics of the users drawn to have none,
    and the segments of those drawn to have none (whatever rows they had)."""
    rows["demographics"] = [r for r in rows["demographics"] if r[0] not in pop.no_demographics]
    rows["segments"] = [r for r in rows["segments"] if r[0] not in pop.no_segments]
    return rows


# The user of versions 0 and 1 whose only segment row is empty.
BLANK_SEGMENT_USER = "u-blank-segment"
# A matching row of versions 0 and 1 without a matching id (its user, who
# has segments, is not matched).
NO_MATCHING_ID_USER = "u-no-matching-id"


def legacy_rows(rows):
    """The rows with what versions 0 and 1 meet in the raw tables: every row
    of "cut150" and two of "sports" (one unmatched) twice, matching and
    segment rows twice, further demographics rows of u0..u59 (a second of
    the age 35-44, which no first row has, and a gender; of u0..u9 a
    third), of which only a user's first counts, rows with an empty
    segment, and a user whose only segment row is empty."""
    rows["audiences"] += [r for r in rows["audiences"] if r[1] == "cut150"] + [("m3", "sports"), ("x0", "sports")]
    rows["matching"] += rows["matching"][:40:3]
    rows["segments"] += rows["segments"][:300:7] + [(f"u{i}", None) for i in range(0, DESCRIBED, 10)]
    rows["demographics"] += [(f"u{i}", "35-44", "m" if i % 2 else "f") for i in range(60)]
    rows["demographics"] += [(f"u{i}", "18-24", None) for i in range(10)]
    rows["matching"] += [(BLANK_SEGMENT_USER, "m-" + BLANK_SEGMENT_USER), (NO_MATCHING_ID_USER, None)]
    rows["segments"] += [(BLANK_SEGMENT_USER, None), (NO_MATCHING_ID_USER, "s_1")]
    return rows


EDGE_VALUES = dict({f"v45_{k:02}": 45 for k in range(20)}, **{f"v55_{k:02}": 55 for k in range(20)})
WIDE_VALUES = {f"w{k:03}": 205 + (k * 37) % 166 for k in range(130)}


def guarded_rows(legacy=False):
    """The rows of the guarded rooms' uploads: the room runs' (of versions 0
    and 1 with `legacy`) and the guarded rooms' own audiences and
    segments, held by users with segments only (the guarded rooms' uploads
    keep the room runs' users without segments), and of the audiences that
    give the overlap's noise its draws the first GUARDED_OVERLAP_DRAWS
    (their insights' draws fill the pool)."""
    rows = upload_rows(legacy)
    left_out = set(list(OVERLAP_DRAWS)[GUARDED_OVERLAP_DRAWS:])
    rows["audiences"] = [r for r in rows["audiences"] if r[1] not in left_out]
    pop = population()
    with_segments = {u for u, s in rows["segments"] if s is not None}
    sports = sorted(users(SPORTS) & with_segments)
    outside = sorted(users(range(SPORTS.stop, DESCRIBED)) & with_segments)
    rows["segments"] += held_values(sports, EDGE_VALUES, seed=11) + held_values(outside, EDGE_VALUES, seed=12)
    rows["segments"] += held_values(sports + outside, WIDE_VALUES, seed=13)
    first = {}
    for user, matching_id in rows["matching"]:
        first.setdefault(user, matching_id)
    described = sorted(users(range(DESCRIBED)) & with_segments, key=lambda u: int(u[1:]))
    rows["audiences"] += [(first[u], "seg149") for u in described[:149]] + [
        ("m" + n, "seg149") for n in UNDESCRIBED[:10]] + [(f"m{i}", "seg149") for i in EMBEDDED]
    rows["audiences"] += [(first[u], "seg150") for u in described[:150]] + [("x-seg150", "seg150")]
    # Audiences with insights enough that the sizes their shares are of,
    # in two runs, tell noised sizes from true ones.
    for k, name in enumerate(WIDE_AUDIENCES, 1):
        rows["audiences"] += [(first[u], name) for u in described[20 * k:20 * k + 150 + 7 * k]]
    # Audiences in which most values are held by enough users that their
    # draws are pooled: groups enough for the test of shared draws to see
    # any two figures of an audience noised alike.
    gen = generated.rng("ab_media/guarded")
    for k, name in enumerate(BROAD_AUDIENCES):
        rows["audiences"] += [(first[u], name) for u in sorted(gen.sample([u for u in described if u in first],
                                                                                  BROAD_SIZE + 6 * k))]
    # Values only users without a matching row, and only users who are not
    # relevant, have: attributes of the whole tables (the room runs leave
    # them out, as they would be features of the models they train).
    rows["segments"] += [(u, ONLY_UNMATCHED_SEGMENT) for u in UNMATCHED_SEGMENTS[:5]]
    rows["demographics"] = [(u, ONLY_UNMATCHED_AGE, g) if u in DEMOGRAPHICS_ONLY[:5] else (u, a, g)
                            for u, a, g in rows["demographics"]]
    return categorised(rows, pop)


REL149 = "rel149"
WIDE_AUDIENCES = ("wide-a", "wide-b", "wide-c")
BROAD_AUDIENCES = tuple(f"broad-{k}" for k in "abcdefgh")
BROAD_SIZE = 250
# The noise audiences of the guarded rooms: draws enough for the scale of
# the overlap's noise alone (SCALE_DRAWS).
GUARDED_OVERLAP_DRAWS = 140


def with_threshold_audiences(rows):
    """"rel149": 149 relevant users, all with segments, and 20 undescribed
    ones."""
    with_segments = {u for u, s in rows["segments"] if s is not None}
    first = {}
    for user, matching_id in rows["matching"]:
        first.setdefault(user, matching_id)
    chosen = sorted(users(range(SPORTS.stop, DESCRIBED)) & with_segments)[:149]
    rows["audiences"] += [(first[u], REL149) for u in chosen] + [("m" + n, REL149) for n in UNDESCRIBED[:20]]
    rows["audiences"] += [(f"x-{REL149}-{k}", REL149) for k in range(3)]
    return rows


def plain_leaf(rows):
    """Rows as a CSV leaf the validation reads: no header line, a missing
    value empty, a field quoted only where it holds a quote or a comma."""
    def field(value):
        if value is None:
            return ""
        # A text of blanks, and an empty text, quoted ("" a missing value).
        return generated.quoted(value) if generated.needs_quotes(value) or value == "" else value

    return "".join(",".join(field(v) for v in row) + "\n" for row in rows)


# The leaves each version reads by the leaf rule itself (the others pass
# the validation first).
OWN_LEAVES = {"embeddings"}
LEGACY_OWN_LEAVES = {"matching", "segments", "demographics", "embeddings"}
KEYLESS = {"matching": (None, "m-keyless"), "segments": (None, "s_0"), "demographics": (None, "18-24", "f"),
           "embeddings": (None, "web", "1.0", "2.0")}


def uploads(rows, legacy=False):
    """The leaves of a room with these rows, as the parties upload them: the
    leaves the room reads by the leaf rule in the forms the rule reads
    alike (drawn from the seed), with a row without a user id, the others
    plainly."""
    own = LEGACY_OWN_LEAVES if legacy else OWN_LEAVES
    data = {}
    for name, table in rows.items():
        if name in own:
            gen = generated.rng(f"ab_media/leaf/{name}")
            table = list(table)
            table.insert(gen.randrange(len(table)), KEYLESS[name])
            data[name] = generated.leaf_text(table, gen, bom=True, short_rows=name != "embeddings")
        else:
            data[name] = plain_leaf(table)
    return data


def listed(lookalike_status):
    """The room's audience list: the advertiser audience published, the
    lookalike audience with the given status, one more published as an
    intermediate step and one only ready."""
    intermediate = {"kind": "advertiser", "id": "tiny", "audience_type": "tiny", "audience_size": None,
                    "mutable": {"name": "Tiny", "status": "published_as_intermediate"}}
    return {"version": 1, "audiences": [
        dict(SPORTS_AUDIENCE, mutable={"name": "Sports", "status": "published"}),
        dict(LOOKALIKE, mutable={"name": "Like sports", "status": lookalike_status, "created_at": "2026-01-01"}),
        intermediate, dict(intermediate, id="tiny-ready", mutable={"name": "Tiny too", "status": "ready"})]}


def expected_config(stored, version, features):
    """The room configuration file the scripts read, as the room's stored
    compute and features give it (compact, keys in their fixed order)."""
    f = set(features)
    return json.dumps({
        "modelEvaluation": stored["v0"]["compute"][version].get("modelEvaluation"),
        "enableDebugMode": "ENABLE_DEBUG_MODE" in f, "enableRemarketing": "ENABLE_REMARKETING" in f,
        "enableInsights": "ENABLE_INSIGHTS" in f, "enableLookalikeAudiences": "ENABLE_LOOKALIKE_AUDIENCES" in f,
        "enableHideAbsoluteAudienceSizes": "ENABLE_HIDE_ABSOLUTE_AUDIENCE_SIZES" in f,
        "enableRuleBasedAudiences": "ENABLE_RULE_BASED_AUDIENCES" in f}, separators=(",", ":")).encode()


# ---- running a room and reading what it wrote

# What the stand-in pip installs: the validation package from the test's
# stand-in; the worker environment's pin is the interpreter's own.
PACKAGES = {"zv_validation": STAND_IN / "zv_validation", "howso-engine": None}
TIMER = "timer_report.csv"


def run_room(kvl, messages, root, version, features, rows, parameter_files, leave=()):
    """The enclave of a compiled room of `version` with `features` on the
    uploads of `rows` and the parameter files, every container node run
    but those of `leave`; it keeps the rows (`rows`) and the reference's
    tables of its uploaded leaves (`tables`)."""
    stored = stored_room(version, features)
    room = compile_room(kvl, messages, stored)
    data = dict(uploads(rows, legacy=version in LEGACY), **parameter_files)
    e = RoomEnclave(room, root / "nodes", data, pythonpath=PYTHONPATH, packages=PACKAGES,
                    programs={"/bin/validate": str(validation_program(root))})
    e.run_all([n for n in room.containers() if n not in leave])
    e.version, e.features, e.stored, e.whole, e.rows = version, features, stored, list(e.ran), rows
    e.tables = reference.read_tables(data, version)
    e.traits = reference.TRAITS[version]
    return e


def run_reading(e, node, data, name, reads):
    """Runs `node` as `name` with the parameters `data`, its mounts of the
    nodes of `reads` ({node: name of a run}) taken from those runs' outputs
    (a retrieval or estimate of another user list)."""
    kept = {n: e.outputs[n] for n in reads}
    e.outputs.update({n: e.outputs[run] for n, run in reads.items()})
    try:
        return e.run(node, data, name=name)
    finally:
        e.outputs.update(kept)


def written(output):
    """The files a node wrote, by path below its output (the platform's
    own files apart)."""
    return {p.relative_to(output): p.read_bytes() for p in output.rglob("*") if p.is_file()
            and p.name not in PLATFORM_FILES}


def listed_users(e, node):
    """The users of the user list that the node (a creation) wrote."""
    return list(pd.read_parquet(e.outputs[node] / "users.parquet").user_id)


def lines(e, node):
    """The bytes of the retrieval node's audience_users.csv, as the party
    receives them (line ends and all)."""
    return (e.outputs[node] / "audience_users.csv").read_bytes()


def check_refused(e, name, done, error):
    """The node run as `name` ended with its safe error (the guard's line
    ends the output: Spark may warn before it) and wrote nothing but, in
    debug mode, its timer report."""
    assert done.returncode == 3, (name, done.returncode, done.stderr[-2000:])
    assert done.stderr.strip().splitlines()[-1] == "safe error: " + error, (name, done.stderr[-2000:])
    debug = "ENABLE_DEBUG_MODE" in e.features
    assert {p.name for p in e.outputs[name].iterdir()} <= ({TIMER} if debug else set()), name


# ---- the sets of users the figures are over


def separated_sets(tables):
    """The sets that the rooms' noised counts could be counted over, of the
    publisher (the insights' base: its users with segments) and of
    "sports" (the overlap: its uploaded ids and its matched users; the
    insights: its users with segments), each set a figure of one kind
    could be counted over in place of another: {family: {name: set}}."""
    relevant = reference.relevant_users(tables)
    held = {u for u, _ in tables.segments}
    demographics = set(tables.demographics)
    matched = {u for u, _ in tables.matching}
    matched_ids = {m for _, m in tables.matching}
    sports = reference.overlap(tables)["sports"][1]
    uploaded = {m for m, t in tables.audiences if t == "sports"}
    publisher = {"matched": matched, "relevant": relevant, "with segments": held, "with demographics": demographics,
                 "with both": held & demographics, "relevant with segments": relevant & held,
                 "with embeddings": {u for u, _ in tables.embeddings}}
    audience = {"uploaded ids": uploaded, "matched ids": uploaded & matched_ids, "overlap": sports,
                "relevant": sports & relevant, "with segments": sports & held,
                "with demographics": sports & demographics, "with both": sports & held & demographics}
    return {"publisher": publisher, "sports": audience}


def closest_sets(tables):
    """{family: (gap, name, name)} of the two sets of `separated_sets`
    closest in size."""
    import itertools

    closest = {}
    for family, sets in separated_sets(tables).items():
        closest[family] = min((abs(len(sets[a]) - len(sets[b])), a, b) for a, b in itertools.combinations(sets, 2))
    return closest


def check_sets_apart(tables):
    """Every two sets of `separated_sets` (of the publisher, of "sports")
    lie SET_GAP or more apart in size: a count over the wrong one lies
    farther from the right count than the noise's bound but with a chance
    below 1e-3, and a share over it decodes to a size within that bound of
    the right one with no greater chance. Returns `closest_sets`."""
    for family, sets in separated_sets(tables).items():
        close = figures.close_sets(sets)
        assert not close, (f"{family}: sets closer than {figures.SET_GAP}", close)
    return closest_sets(tables)


# ---- comparing what a room published with the reference


def overlap_draws(e, hidden, run="compute_overlap"):
    """The overlap (of the run of compute_overlap kept as `run`), its
    metadata and (of the room's own run) its statistics against the
    reference; returns the draws of its noised sizes, {(the run's file,
    audience type, "", "", figure): draw}, the file "overlap" of the room's
    own run, "overlap_again" of a run again."""
    tables = e.tables
    overlaps = reference.overlap_sizes(tables)
    overlap = pd.read_parquet(e.outputs[run] / "overlap.parquet")
    assert sorted(zip(overlap.user_id, overlap.audience_type)) == sorted(reference.overlap_pairs(tables))
    metadata = e.json(run, "overlap.metadata.json")
    assert set(metadata) == {"audiences", "statistics", "min_overlap_size", "noise"}
    # The metadata keeps the absolute figures, for the statistics to hide.
    check_overlap(dict(metadata, audiences=metadata["statistics"], absolute_values_hidden=False), overlaps,
                  hidden=False, min_overlap=MIN_OVERLAP)
    assert [s["audience_type"] for s in metadata["statistics"]] == list(overlaps)
    draws, file = {}, run[len("compute_"):]
    for entry in metadata["statistics"]:
        size, true_overlap = overlaps[entry["audience_type"]]
        if not entry["too_small"]:
            draws[(file, entry["audience_type"], "", "", "audience_size")] = entry["audience_size"] - size
            draws[(file, entry["audience_type"], "", "", "overlap_size")] = entry["overlap_size"] - true_overlap
    # What the advertiser's listing reads: the reported overlap of each
    # type, none of one too small.
    assert metadata["audiences"] == {s["audience_type"]: {"overlap_count": s.get("overlap_size", 0),
                                                          "too_small": s["too_small"]} for s in metadata["statistics"]}
    if run != "compute_overlap":
        return draws
    # The statistics: those of the metadata, checked whole above, the sizes
    # left out where hidden.
    statistics = e.json("compute_overlap_statistics", "overlap_statistics.json")
    assert set(statistics) == {"audiences", "min_overlap_size", "noise", "absolute_values_hidden"}
    assert (statistics["min_overlap_size"], statistics["noise"], statistics["absolute_values_hidden"]) == (
        MIN_OVERLAP, True, hidden)
    assert statistics["audiences"] == [{k: v for k, v in s.items() if not hidden or k not in ("audience_size",
                                                                                            "overlap_size")}
                                       for s in metadata["statistics"]]
    return draws


def insights_draws(e, hidden, edges, run="compute_insights"):
    """The insights (of the run of compute_insights kept as `run`) against
    the reference: every audience and row the rules give, in order, every
    figure what its noised counts give; returns the draws, {("insights",
    audience type, dimension, value, figure): draw} ("insights_again" of a
    run again). The tests of one room that read the same run share what
    the first of them read (`e.insights_read`)."""
    read = e.__dict__.setdefault("insights_read", {})
    if (run, hidden, edges) not in read:
        read[(run, hidden, edges)] = _insights_draws(e, hidden, edges, run)
    return dict(read[(run, hidden, edges)])


def _insights_draws(e, hidden, edges, run):
    exact = reference.insight_counts(e.tables)
    published = e.json(run, "insights.json")
    assert set(published) == {"audiences"}
    assert [a["audience_type"] for a in published["audiences"]] == reference.insight_order(exact[2])
    for entry in published["audiences"]:
        rows = [(r["dimension"], r["value"]) for r in entry.get("insights", ())]
        assert rows == sorted(rows), entry["audience_type"]
    keyed = {}
    figures.check_insights(published, exact, hidden=hidden, min_overlap=MIN_OVERLAP, min_value=MIN_VALUE,
                           audience_step=AUDIENCE_STEP, value_step=VALUE_STEP, digits=DIGITS, edges=edges, keyed=keyed)
    file = run[len("compute_"):]
    return {(file, *key[1:]): draw for key, draw in keyed.items()}


# The whole draws every pool of a room holds: enough for the test of the
# share of draws exactly 0 to see noise left off one figure in ten
# (figures.ZERO_DRAWS), and for the law check (LAW_DRAWS).
POOLED_DRAWS = max(figures.ZERO_DRAWS, figures.LAW_DRAWS)
# The groups of the insights (a run's audience) in which the test of shared
# draws compares two figures of one role (an audience's size and a value's
# count, two values' counts): where a draw is shared by them in every
# group, all of these alike fail its threshold, which a role pair of the
# run's thousands meets from about 12 groups.
SHARED_DRAW_GROUPS = 16


def check_noise(draws, what):
    """The pooled draws of a run ({key: draw}): as many as POOLED_DRAWS,
    there, of the room's scale and signs, of its distribution, and
    independent wherever the rules noise apart."""
    values = list(draws.values())
    assert len(values) >= POOLED_DRAWS, f"{what}: {len(values)} draws pooled, fewer than {POOLED_DRAWS}"
    figures.check_noised(values, what)
    figures.check_noise_scale(values, what)
    figures.check_noise_distribution(values, what)
    figures.check_noise_independent(draws, what)


def insights_groups(draws):
    """{(file, audience type): {(dimension, value, figure)}} of the insights'
    draws among `draws` (the groups of one run's audience; the base's type
    is "")."""
    groups = {}
    for key in draws:
        if key[0].startswith("insights") and key[1]:
            groups.setdefault(key[:2], set()).add(key[2:])
    return groups


def insights_audience(key):
    """The group of an insights figure keyed as `insights_runs` keys it: its
    audience type (the base's is "")."""
    return key[0]


def insights_runs(e, hidden=True, edges=True):
    """The draws of the runs of compute_insights on the same tables that
    figures.check_shared_pairs needs to fail a draw shared by two figures
    of every audience (another pair in each, if so), each run against the
    reference: [{(audience type, dimension, value, figure): draw}], the
    first two runs those kept as "compute_insights" and
    "compute_insights_again", the further ones run here (once a room) and
    kept as "compute_insights_run<k>"."""
    if "insights_runs" not in e.__dict__:
        names = ["compute_insights", "compute_insights_again"]
        first = insights_draws(e, hidden, edges, run=names[0])
        sizes = collections.Counter(insights_audience(key[1:]) for key in first).values()
        for k in range(len(names), figures.runs_for_shared_pairs(list(sizes))):
            names.append(f"compute_insights_run{k}")
            done = e.run("compute_insights", name=names[-1])
            assert done.returncode == 0, done.stderr[-3000:]
        e.insights_runs = [{key[1:]: d for key, d in insights_draws(e, hidden, edges, run=name).items()}
                           for name in names]
    return [dict(run) for run in e.insights_runs]


def groups_of_pairs(draws):
    """(the most groups of `insights_groups` that hold an audience's size
    and one value's count, the most that hold two values' counts, the
    size's role and the two values' roles)."""
    import itertools

    groups = list(insights_groups(draws).values())
    held = {}
    for roles in groups:
        for role in roles:
            held[role] = held.get(role, 0) + 1
    size = ("", "", "size")
    values = sorted((r for r in held if r != size), key=lambda r: (-held[r], r))[:40]
    with_size = max(values, key=lambda r: (sum(size in g and r in g for g in groups), r))
    pairs = max(itertools.combinations(values, 2), key=lambda p: sum(p[0] in g and p[1] in g for g in groups))
    return (sum(size in g and with_size in g for g in groups), sum(pairs[0] in g and pairs[1] in g for g in groups),
            with_size, pairs)


def check_ingestions(e):
    """The embeddings ingestion and the relevant users (of versions 0 and 1
    also their ingestions of every table) against the reference."""
    embeddings = parquet_embeddings(e.outputs["ingest_embeddings"] / "embeddings.parquet")
    assert list(embeddings.columns) == ["user_id", "scope", "e0", "e1"] and embeddings["e0"].dtype == float
    # The leaf read by its rule: the first row of a user and scope, a row
    # without a user id dropped.
    assert sorted(map(tuple, embeddings.values)) == sorted(
        (u, s, float(a), float(b)) for (u, s), (a, b) in e.tables.embeddings.items())
    relevant = pd.read_parquet(e.outputs["compute_relevant_users"] / "relevant_users.parquet")
    # Once each: the matched users with segments or embeddings (those with
    # embeddings only among them; the undescribed and the unmatched not).
    assert sorted(relevant.user_id) == sorted(reference.relevant_users(e.tables))
    if e.version in LEGACY:
        check_legacy_ingestions(e)


def check_legacy_ingestions(enclave):
    """Versions 0 and 1 ingest the raw uploads by the leaf rule (the forms it
    reads alike, a row without a user id dropped): distinct matching rows
    with a matching id, distinct segment rows, a user's first demographics
    row, distinct audience rows, which the ingestion's report counts."""
    tables = enclave.tables

    def table(node, file):
        frame = pd.read_parquet(enclave.outputs[node] / file)
        return list(frame.columns), sorted((tuple(None if pd.isna(v) else v for v in r)
                                            for r in frame.itertuples(index=False)), key=repr)

    columns, matching = table("ingest_matching", "matching.parquet")
    assert sorted(columns) == ["matching_id", "user_id"]
    assert sorted((tuple(r[columns.index(c)] for c in ("user_id", "matching_id")) for r in matching), key=repr) == \
        sorted(tables.matching, key=repr)
    assert table("ingest_demographics", "demographics.parquet") == (
        ["user_id", "age", "gender"], sorted(((u, a, g) for u, (a, g) in tables.demographics.items()), key=repr))
    assert table("ingest_segments", "segments.parquet") == (["user_id", "segment"], sorted(tables.segments, key=repr))
    columns, audiences = table("ingest_audiences", "audiences.parquet")
    assert len(tables.audiences) < len(tables.validated_audiences)  # the uploads repeat rows
    assert (columns, audiences) == (["matching_id", "audience_type"], sorted(tables.audiences, key=repr))
    # What the room's report node copies out.
    report = enclave.json("ingest_audiences", "report.json")
    assert report == reference.ingestion_report(tables)
    assert report == enclave.json("ingest_audiences_report", "report.json")


def check_listings(e, listing):
    """Both listings of the uploaded audience list against the reference."""
    assert e.json("get_audiences_for_publisher", "audiences.json") == reference.publisher_listing(listing, e.traits)
    assert e.json("get_audiences_for_advertiser", "audiences.json") == reference.advertiser_listing(
        listing, None, hidden=None)


def check_attributes(e):
    assert e.json("get_data_attributes", "attributes.json") == reference.attributes(e.tables)


def check_default_listing(e, metadata, hidden):
    """The advertiser's listing of a room whose audience list was never
    uploaded: one default audience per overlap audience type, in type
    order, of the reported overlap rounded down."""
    done = e.run("get_audiences_for_advertiser", name="default_listing", without=("audiences.json",))
    assert done.returncode == 0, done.stderr
    counts = {t: a["overlap_count"] for t, a in metadata["audiences"].items()}
    assert set(counts) == set(reference.overlap(e.tables))
    assert e.json("default_listing", "audiences.json") == reference.advertiser_listing(None, counts, hidden)


def scoring(e):
    """The scoring node's output as the reference takes it: the seed payload
    it was run with (the room's generate_audience.json) and the scores."""
    scored = pd.read_parquet(e.outputs["score_users"] / "scored_users.parquet")
    return reference.Scoring(seed=json.loads(e.data["generate_audience.json"]),
                             scores=dict(zip(scored.user_id, scored.score)))


def check_scoring(e):
    """The scoring of the seed audience: the seeds its users with features,
    every relevant user scored once, its description's sizes those of the
    reference and each reach level's lowest score exactly that of the last
    user of its list (the best-scored first)."""
    relevant = reference.relevant_users(e.tables)
    seed_users = reference.Audiences(e.tables).users(GENERATE) & relevant
    score = scoring(e)
    assert set(pd.read_parquet(e.outputs["score_users"] / "seed_users.parquet").user_id) == seed_users
    scored = pd.read_parquet(e.outputs["score_users"] / "scored_users.parquet")
    assert sorted(scored.user_id) == sorted(relevant) and set(scored.audience_type) == {"sports"}
    info = e.json("score_users", "scored_users.json")
    assert set(info) == {"seed_ref", "seed_size", "publisher_users", "model_type", "auc", "reach_levels"}
    assert all(set(level) == {"reach", "users", "min_score"} for level in info["reach_levels"])
    assert (info["seed_ref"], info["seed_size"], info["publisher_users"], info["model_type"]) == (
        "sports", len(seed_users), len(relevant), "XGB")
    (evaluation,) = e.json("score_users", "model_evaluation.json")["evaluations"]
    assert (evaluation["audience_type"], evaluation["model_type"]) == ("sports", "XGB")
    reference.check_evaluation(evaluation)
    assert info["auc"] == evaluation["auc"] and evaluation["auc"] > 0.6
    reaches = [level["reach"] for level in info["reach_levels"]]
    assert {1, 10, 25, 50} <= set(reaches) and reaches == sorted(reaches)
    ranked = sorted(score.scores.values(), reverse=True)
    for level in info["reach_levels"]:
        assert level["users"] == reference.reach_users(len(relevant), level["reach"]), level
        # The lowest score the level holds: that of its last user, exactly.
        assert strict_json.kind(level["min_score"]) == "float" and level["min_score"] == ranked[level["users"] - 1], \
            (level, ranked[max(0, level["users"] - 3):level["users"] + 2])
    # The statistics as the parties receive them, against the rules (not
    # against the scoring's own description).
    statistics = e.json("get_lookalike_audience_statistics_id", "lookalike_audience_statistics.json")
    reference.check_lookalike_statistics(statistics, GENERATE["target_ref"], seed_users, len(relevant),
                                         score.scores, evaluation["auc"])
    return score


def check_lookalike_lists(e):
    """The lookalike list of reach REACH: the best-scored users outside the
    seed audience (ties by id), as many as REACH percent of the relevant
    users rounded down, in the creation node's list and its metadata."""
    score = check_scoring(e)
    expected = reference.Audiences(e.tables, score).users(dict(LAL, audiences=[LOOKALIKE]))
    assert len(expected) == reference.reach_users(len(reference.relevant_users(e.tables)), REACH)
    made = listed_users(e, "create_audience_user_list_lal")
    assert len(made) == len(expected) and set(made) == expected
    assert e.json("create_audience_user_list_lal", "users.metadata.json") == reference.user_list_metadata(
        LAL, expected, len(reference.relevant_users(e.tables)))
    return made


def check_user_list(e, node, payload, scored=None):
    """A creation node's user list and its metadata against the reference;
    returns the users."""
    relevant = reference.relevant_users(e.tables)
    expected = reference.Audiences(e.tables, scored).users(payload)
    made = listed_users(e, node)
    assert len(made) == len(set(made)) and set(made) == expected, (node, sorted(set(made) ^ expected)[:10])
    assert e.json(node, "users.metadata.json") == reference.user_list_metadata(payload, expected, len(relevant))
    return expected


def check_estimates_and_retrievals(e, hidden, listing, refused=()):
    """Every estimate and retrieval the room ran, against the reference: the
    user list's rounded size (or its share), the list's ids one a line in
    id order; `refused`, the nodes that refuse (checked apart)."""
    for lal, payload, creation in (("", GENERATE, "create_audience_user_list"),
                                   ("_lal", LAL, "create_audience_user_list_lal")):
        metadata = e.json(creation, "users.metadata.json")
        made = set(listed_users(e, creation))
        for side in ("advertiser", "publisher"):
            publisher = side == "publisher"
            node = f"estimate_audience_size_for_{side}{lal}"
            if node not in refused:
                assert e.json(node, "audience_size.json") == reference.estimate(
                    payload, metadata, listing, publisher, hidden and not publisher), node
            node = f"get_audience_user_list_for_{side}{lal}"
            if node not in refused and node in e.outputs:
                assert lines(e, node) == reference.retrieval(payload, metadata, made, listing, publisher), node


def check_model_evaluation(e):
    """The model evaluation: every audience with enough relevant users, with
    every model type of the version in order, its seed size rounded down,
    each evaluation a curve whose area is its AUC; the report made of it."""
    evaluations = e.json("score_users_for_model_evaluation", "model_evaluation.json")["evaluations"]
    expected = reference.evaluated_audiences(e.tables)
    by_type = {}
    for entry in evaluations:
        by_type.setdefault(entry["audience_type"], []).append(entry)
    assert set(by_type) == set(expected)
    for audience_type, entries in by_type.items():
        assert [x["model_type"] for x in entries] == list(e.traits.model_types), audience_type
        for entry in entries:
            assert set(entry) == {"audience_type", "model_type", "seed_size", "auc", "roc_curve"}, entry
            assert entry["seed_size"] == expected[audience_type], entry
            reference.check_evaluation(entry)
            assert entry["auc"] > 0.6, entry
    report = e.json("retrieve_model_quality_report", "model_quality_report.json")
    assert report == reference.quality_report(evaluations, e.traits.model_types)
