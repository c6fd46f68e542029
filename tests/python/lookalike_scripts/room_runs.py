"""What the lookalike room runs share (test_lookalike_room_runs.py and
test_lookalike_switches.py): the uploads, the rooms, their whole runs, the
comparison of every file they publish with the reference
(enclave/reference/lookalike.py), and the tests that both files run on each
of their rooms.

The uploads: USERS users with segments and embeddings (S_ONLY of them
without embeddings, NO_SEGMENTS without segments, NO_DEMOGRAPHICS without
demographics), EMBEDDED users with embeddings only (all but EMBEDDED_BARE
with demographics), the user LONE and the OUTSIDERS with demographics and
matching ids only (matched in "sports", not relevant), the seeds SPORTY
and the users FULL_EXTRA with every table. Their counts are fixed; their
forms come from the seed (enclave/generated.py): every leaf written in the
forms the leaf rule reads alike, USERS_APART users named after the ids a
comparison tells apart (generated.IDS_APART), rows without a user id,
repeated rows. They plant:
- a signal: the advertiser's "sports" audience matches the users SEEDS and
  SPORTY, and the users SIGNAL, outside it, carry its segment and
  embedding pattern too; a working lookalike model scores them above the
  rest;
- the sets a count is taken over, each unlike the others where the rounding
  to ROUNDING can tell, and, where the room noises, every two of them at
  least SET_GAP apart: the relevant users (1,068, the addressable
  audience: 1,000) against those with segments (861), with embeddings
  (575), relevant with demographics (732), with demographics (962) and
  those of any table (1,298); the overlap of "sports" (403: 400) against
  its seeds with segments (337), with embeddings (205), with demographics
  (271), its matched users (633: 600) and its matching ids; the lists that
  get insights (those of reach 100: every scored user of an audience, of
  "sports" 665 against 524 with segments, 370 with embeddings and 461 with
  demographics, and so for "level", "short" and "ten"; those of "most",
  users with every table, one set); each age and gender in the
  overlap of "sports" against its matched users, and among the relevant
  users against all users (the OUTSIDERS hold each); relevant users without
  a matching row, matching ids of no audience and ids of the audiences
  that no user has (the joins' unpartnered rows);
- the minimum overlap (true counts): "level" overlaps the relevant users in
  exactly MIN_OVERLAP users, "short" in one fewer. "level" holds users that
  only one form of a count keeps: users with embeddings only, users without
  embeddings, without demographics, a matching id that two users hold, and
  users matched only by the ids of generated.IDS_APART, each exactly as
  written; "short" holds what only a wrong count adds: a matched user who
  is not relevant, a user with two of its matching ids, ids no user has,
  and of each pair of IDS_APART the one form whose partner matches a user
  outside it. The activated lists of "most" of a reach just below 100 and
  of 100 hold 149 and 150 users (EDGE_LISTS);
- the model's minimum seeds: "ten" has MIN_SEEDS relevant seeds, "nine" one
  fewer (and matched users past it that are not relevant): "nine" is not
  scored, its activated list is empty;
- the scored counts: 665 users of "sports", so that its audience size of
  reach 15 (99.75 users: 100 rounded up) is 100, where the share rounded
  down (99) would give 0; 150 of "most", whose list of a reach drawn among
  those where the binary product is above the exact share (14, 28, ...)
  holds the exact count; two reaches of one whole part (drawn) give lists
  of other lengths, each filed under its reach;
- the minimum value: the segments "eNN" are held by EDGES[k] users of the
  seeds and by as many of the other users, values just below the minimum
  and just above it, so that a minimum moved by a fifth shows or hides
  most of them whether the counts are noised or rounded; the age "45-54"
  is held by one user fewer than the minimum in the seeds' first
  demographics rows, and by more in later rows and in the rows after a
  first row without an age;
- the noise: the segments "bNN" are held by more than half of the users,
  counts far above the minimum in the large audiences, whose publication
  the noise does not decide: each run of a noised insights step gives
  a draw of noise for each of them;
- missing values: every user of "level" with segments, and every tenth
  user, has a row without a segment, and more seeds of "sports" than the
  minimum have no gender in their first demographics row: values the
  insights leave out;
- a user's first demographics row counts: every fifth user has a second
  row of other values (an age "35-44" that no first row has);
- the requests, drawn from the seed like the uploads (`draw_activations`):
  the activated audiences (every audience, each several reaches of every
  form, published and not side by side) and the retrievals of RETRIEVALS,
  as the library writes them (`library_request`), each answered unlike the
  others.
The true counts are, but for a few, no multiples of the rounding (ROUNDING),
so that a rounding to another step changes them.
"""
import collections
import concurrent.futures
import contextlib
import functools
import json
import math
import random

import pytest

import lm_rooms as lm
from compiled_rooms import Room
from enclave import generated, strict_json
from enclave.figures import (LAW_DRAWS, NOISE_BOUND, ZERO_DRAWS, bound_checked, check_minimum_edges,
                             check_noise_distribution, check_noise_fresh, check_noise_independent, check_noise_scale,
                             check_noised, check_shared_pairs, far_rows_checked, runs_for_shared_pairs)
from enclave.harness import PLATFORM_FILES, RoomEnclave
from enclave.planted import planted_rows
from enclave.reference import lookalike as reference
from enclave.validation import PYTHONPATH, validation_program
from validation_scripts.uploads import check_every_room_validation
from test_lookalike_media_legacy import room_text

USERS = 822
SEEDS = range(0, 297)
SIGNAL = range(297, 450)
UNMATCHED = 50  # ids of the sports audience that no user has
# Users with segments only, of no audience: many of the scored users
# without embeddings (ADDED_BARE of them without demographics too, the
# others without a gender).
ADDED = range(613, USERS)
ADDED_BARE = ADDED[:143]
# Users with embeddings and no segments: seeds of "sports" and of "level",
# and users of no audience.
EMBEDDED = range(USERS, USERS + 90)
EMBEDDED_SPORTS, EMBEDDED_LEVEL = EMBEDDED[:6], EMBEDDED[6:11]
LONE = EMBEDDED.stop  # a user of "sports" and "short" with demographics only: matched, not relevant
OUTSIDERS = range(LONE + 1, LONE + 230)  # users of "sports" with demographics only
# More seeds of "sports", with every table (the age of the signal, one gender).
SPORTY = range(OUTSIDERS.stop, OUTSIDERS.stop + 100)
# The users that lack a table: so many, in each set a count is taken over
# (the relevant users, the seeds of "sports", the scored users of every
# audience), that each two counts of a set over the users with other
# tables lie at least SET_GAP apart: of the seeds 66 without segments,
# 198 without embeddings and 132 without demographics; of the other
# relevant users 141, 295 and 204. The users of the signal lack
# tables in the shares the seeds do (so that the model cannot tell a seed
# from them by a table it lacks). Each group is drawn from all over the
# seeds and the signal, so that it lacks a table whatever else its users
# hold. Users with embeddings only (their segments rows left out), users
# with segments and no embeddings (seeds of "sports", users of the signal,
# of "level" and the users ADDED), users without a demographics row (the
# seeds of AGE_EDGE and AGE_LATER keep theirs):
_SEEDS_DRAWN, _SIGNAL_DRAWN = random.Random(41).sample(SEEDS, len(SEEDS)), random.Random(43).sample(SIGNAL, len(SIGNAL))
NO_SEGMENTS = (*_SEEDS_DRAWN[198:258], *_SIGNAL_DRAWN[78:104], *range(520, 551))
S_ONLY = (*_SEEDS_DRAWN[:198], *_SIGNAL_DRAWN[:78], 598, 599, 609, 610, 611, 612, 456, 457, *ADDED)
NO_DEMOGRAPHICS = (*random.Random(47).sample(SEEDS[104:], 132), *_SIGNAL_DRAWN[50:102], *ADDED_BARE)
# Users with embeddings only and no demographics row (two of "level").
EMBEDDED_BARE = (EMBEDDED_LEVEL[1], EMBEDDED_LEVEL[3], *EMBEDDED[-7:])
# The relevant users, each with every table, that the audience "most"
# leaves out (MIN_OVERLAP of them): its scored users, so that its lists of
# reach 100 and of a reach just below hold MIN_OVERLAP and one fewer users
# (the lists at the minimum overlap, EDGE_LISTS), each counted over one set
# whichever table a count asks for (whichever of them the list of fewer
# takes): the users FULL_EXTRA (of no audience; the first of them,
# FULL_UNMATCHED, without a matching row: relevant users without a
# partner), then users of the other audiences that no one shares an id
# with (`left_out`).
FULL_EXTRA = range(SPORTY.stop, SPORTY.stop + 56)
FULL_UNMATCHED = FULL_EXTRA[:20]
TWO_IDS = SEEDS[::30]  # seeds with a second matching id in "sports"
LEVEL_CORE = range(458, 603)
SHORT_CORE = range(303, 452)
# Users of "level" matched only by the forms of generated.IDS_APART (each
# pair: the first form a user of FORM_FIRST, the second of FORM_SECOND),
# the first forms in "short" too, which drops SHORT_DROPPED for them.
FORM_FIRST, FORM_SECOND = LEVEL_CORE[:11], LEVEL_CORE[11:22]
SHORT_DROPPED = SHORT_CORE[-11:]
SHARED_ID, SHARED_WITH, LEVEL_DROPPED = LEVEL_CORE[30], 612, LEVEL_CORE[31]  # one matching id of two users
SHORT_TWO_IDS = SHORT_CORE[0]
TEN = (452, 453, 454, 455, 603, 604, 605, 606, 607, 608)
NINE = (456, 457, 609, 610, 611, 440, 441, 442, 443)
BULK = 60


def left_out():
    """The users the audience "most" leaves out (see above): fixed, whatever
    the seed (`users_apart` draws none of them)."""
    full = set(range(450, USERS)) - {*S_ONLY, *NO_SEGMENTS, *NO_DEMOGRAPHICS, SHARED_ID, SHARED_WITH,
                                     LEVEL_DROPPED, SHORT_TWO_IDS, *FORM_FIRST, *FORM_SECOND}
    return [*FULL_EXTRA, *sorted(full)[:MIN_OVERLAP - len(FULL_EXTRA)]]

EDGES = (82, 84, 86, 88, 90, 92, 108, 110, 112, 114, 116, 118)
# Users whose first demographics row holds the age "45-54" (seeds: one
# fewer than the minimum value; as many others, so that the age tells no
# seed from the rest), seeds whose first row has no age (a later one
# "45-54"); users of the lists of "sports" whose first row has no gender
# (more than the minimum value).
AGE_EDGE, AGE_LATER = (*SEEDS[:99], *range(450, 549)), SEEDS[99:104]
NO_GENDER = (*range(458, 598), *ADDED[len(ADDED_BARE):])
# The rules by which every lookalike room publishes its insights.
MIN_OVERLAP, MIN_VALUE, ROUNDING, DIGITS = 150, reference.MIN_VALUE, 100, reference.DIGITS
# The rounding of the audience sizes at each reach level.
SIZE_ROUNDING, SIZE_LEVELS = reference.SIZE_STEP, reference.REACH_LEVELS
# The activated audiences, drawn from the seed (`draw_activations`): every
# uploaded audience, one that no upload holds ("gone", which no score
# lists) and one with too few seeds ("nine"); each type several reaches,
# whole and not whole, and 100; reaches that share their whole part, one of
# them published and the other not; each form both published and not
# (is_published false, or left out) side by side; a pair repeated (one
# list). Of the lists that hold users only those of reach 100 and of
# "most" reach the minimum overlap (those of "most" one user below it and
# at it: EDGE_LISTS), so that only lists whose sets the uploads fix (every
# scored user; users with every table) get insights.
EDGE_LISTS = (MIN_OVERLAP - 1, MIN_OVERLAP)
# The most users of the list the retrieval of the room's own run asks for:
# users of the signal, but for a few, whatever the model's scores.
REQUESTED_MOST = 120
# The reaches the lists refuse though numbers (each room's lists asked for
# some of them in a run of their own): 0, above 100 and below 0.
# The retrievals of the rooms with the switches off (the same scripts as with them on).
FEW_RETRIEVALS = ("get_lookalike_audience", "unpublished", "unsaid")
NOT_NUMBERS = {"list": [10], "object": {"percent": 10}, "text": "50", "boolean": True}
PERCENT_REFUSED = "The reach of a lookalike audience must be a percentage above 0 and at most 100"


def _edge_reach(rng, scored):
    """A reach (not whole) whose list of `scored` users holds one fewer
    than all of them."""
    while True:
        reach = _not_whole(rng, 100 * (scored - 2) / scored, 100 * (scored - 1) / scored)
        if list_size(scored, reach) == scored - 1:
            return reach


def _not_whole(rng, low, high):
    """A reach of two decimals above `low` and at most `high`, not whole."""
    while True:
        reach = round(rng.uniform(low, high), 2)
        if low < reach <= high and reach != int(reach):
            return reach


def draw_activations(seed=None):
    """(the activated audiences file, the retrievals {run: (type, reach)},
    the refused reaches {kind: reach}), drawn from the seed. The retrievals:
    "get_lookalike_audience" a whole reach of "sports" published that is
    neither its first nor its last (found by the audience type alone,
    another list would come), then a reach not whole, 100, a whole and a
    not whole reach published false or not said, both reaches of one whole
    part, a pair whose entry does not say, a reach above 100 and below 0,
    a published list that holds no user, a type never activated, and (a
    text no compiler writes, which the room refuses too) a request without
    a reach."""
    rng = generated.rng("lookalike/requests", seed)
    scored = scored_counts()
    sizes = set()

    def size(audience_type, reach):
        return list_size(scored.get(audience_type, 0), reach)

    def small(audience_type, whole, most=EDGE_LISTS[0] - 1):
        """A reach of a list of `most` users at most (below EDGE_LISTS), of a
        length no other list has."""
        top = min(99.0, 100 * most / max(scored.get(audience_type, 0), 1))
        while True:
            reach = rng.randint(1, int(top)) if whole else _not_whole(rng, 1, top)
            n = size(audience_type, reach)
            if n not in sizes or not n:
                sizes.add(n)
                return reach

    entries, roles = [], {}

    def add(audience_type, reach, published, role=None):
        entries.append((audience_type, reach, published))
        if role:
            roles[role] = (audience_type, reach)

    add("sports", 100, True, "hundred")
    # A whole reach whose binary share of the scored users lies above the
    # exact one (drawn before the lists of lengths of their own, which
    # could leave none such; the scored users, the same at every seed, give
    # five).
    audience_type, reach = rng.choice(binary_reaches())
    sizes.add(size(audience_type, reach))
    add("sports", small("sports", False), True, "not-whole")
    add(audience_type, reach, True)
    # (of the best of the signal: the list the model test reads)
    add("sports", small("sports", True, REQUESTED_MOST), True, "get_lookalike_audience")
    add("sports", small("sports", True), None, "unpublished")
    add("sports", small("sports", False), None, "not-whole-unpublished")
    # (a whole part low enough that the list of the next whole reach stays
    # below EDGE_LISTS too)
    whole = small("sports", True, EDGE_LISTS[0] - 1 - math.ceil(scored["sports"] / 100))
    part = _not_whole(rng, whole, whole + 1)
    while size("sports", part) in sizes:
        part = _not_whole(rng, whole, whole + 1)
    sizes.add(size("sports", part))
    published = rng.random() < 0.5
    add("sports", whole, published, "twin-published" if published else "twin-unpublished")
    add("sports", part, not published, "twin-unpublished" if published else "twin-published")
    add("level", 100, "unsaid", "unsaid")
    add("most", _edge_reach(rng, scored["most"]), rng.choice([True, None]))
    for audience_type in ("level", "short", "ten", "most"):
        if audience_type != "level":
            add(audience_type, 100, rng.choice([True, None]))
        add(audience_type, small(audience_type, True), rng.choice([True, None]))
        add(audience_type, small(audience_type, False), rng.choice([True, None]))
    add("nine", 100, True)
    add("nine", small("nine", True), True, "empty")
    add("nine", small("nine", False), rng.choice([True, None]))
    add("gone", small("gone", False), True)
    repeated = rng.choice([e for e in entries if e[2] is True and e[0] == "sports"])
    add(repeated[0], repeated[1], None)
    # An order in which the requested reach is neither the first nor the last of "sports".
    while True:
        rng.shuffle(entries)
        reaches = [r for a, r, _ in entries if a == "sports"]
        if roles["get_lookalike_audience"][1] not in (reaches[0], reaches[-1]):
            break
    file = []
    for audience_type, reach, published in entries:
        entry = {"audience_type": audience_type, "reach": reach}
        if published is None:
            published = False if rng.random() < 0.5 else "unsaid"
        if published != "unsaid":
            entry["is_published"] = published
        file.append(entry)
    roles.update({"no-reach": ("sports", None), "above": ("sports", _not_whole(rng, 100, 200)),
                  "below": ("sports", -rng.choice([rng.randint(1, 99), _not_whole(rng, 0, 99)])),
                  "never": ("never-activated", small("sports", True))})
    refused = {"zero": 0, "above": rng.choice([rng.randint(101, 1000), _not_whole(rng, 100, 101)]),
               "below": -_not_whole(rng, 0, 100)}
    return {"advertiser_manifest_hash": "ab12", "activated_audiences": file}, roles, refused


@functools.lru_cache(maxsize=None)
def scored_counts():
    """{audience type: its scored users}: the same at every seed (the seed
    draws the users' names, not who holds what)."""
    return {a: len(users) for a, users in truth().scored.items()}


@functools.lru_cache(maxsize=None)
def binary_reaches():
    """The whole reaches (in hundredths) of lists below EDGE_LISTS whose
    binary share of the scored users lies above the exact one."""
    scored = scored_counts()
    return [(a, c / 100 if c % 100 else c // 100) for a in ("sports", "level", "short", "ten", "most")
            for c in range(100, int(100 * 100 * (EDGE_LISTS[0] - 1) / scored[a]))
            if math.ceil(scored[a] * (c / 100 / 100)) != list_size(scored[a], c / 100)]


def library_request(kvl, messages, audience_type, reach):
    """requested_audience.json as the library writes it: the parameter of
    the driver request that compile_lookalike_media_request_serialized makes
    of a getLookalikeAudience request (a request without a reach, which the
    library refuses, as a room would read one: its reach null)."""
    if reach is None:
        return json.dumps({"audienceType": audience_type, "reach": None}, separators=(",", ":"))
    text = json.dumps({"getLookalikeAudience": {"dataRoomIdHex": "", "scopeIdHex": "", "requestedAudience": {
        "audienceType": audience_type, "reach": reach}}})
    request = messages["gcg.GcgRequest"]()
    request.ParseFromString(lm.unframe(kvl.compile_lookalike_media_request_serialized(text, lm.USER_AUTH)))
    assert list(request.execute_compute.compute_node_ids) == ["get_lookalike_audience"], request
    (parameter,) = request.execute_compute.parameters.items()
    assert parameter[0] == "requested_audience.json", parameter
    return parameter[1]


@functools.lru_cache(maxsize=None)
def users_apart(seed=None):
    """{user number: id}: USERS_APART users named after the ids of
    generated.IDS_APART, drawn from the seed (the run's, or `seed`) among the
    users past the seeds that "most" does not leave out."""
    forms = [form for pair in generated.IDS_APART for form in pair]
    kept = sorted(set(range(SEEDS.stop, USERS)) - set(left_out()))
    chosen = generated.rng("lookalike/users", seed).sample(kept, len(forms))
    return dict(zip(chosen, forms))


def user(i):
    return users_apart().get(i, f"u{i}")


@functools.lru_cache(maxsize=None)
def planted():
    """The rows of the tables (see the module's text), made once; None
    stands for a missing value."""
    rows = planted_rows(USERS, SIGNAL.stop, seed=11, missing_segments=True, app_scope=True)
    rename = {f"u{i}": user(i) for i in users_apart()}
    rows = {name: [(rename.get(r[0], r[0]), *r[1:]) for r in table] for name, table in rows.items()}
    rng = random.Random(29)
    seeds, others = [user(i) for i in SEEDS], [user(i) for i in range(SEEDS.stop, USERS)]
    extra = random.Random(53)
    for i in (*SPORTY, *FULL_EXTRA):
        sporty = i in SPORTY
        rows["segments"] += [(user(i), "s_sport" if sporty else "s_garden")]
        rows["segments"] += [(user(i), f"s_{k}") for k in extra.sample(range(5), 2)]
        rows["embeddings"] += [(user(i), scope, f"{(1.0 if sporty else -1.0) + extra.gauss(0, 0.6):.4f}",
                                f"{extra.gauss(0, 1):.4f}") for scope in ("web", "app")[:1 + i % 2]]
    for k in range(BULK):
        held = 0.55 + 0.25 * k / BULK
        rows["segments"] += [(user(i), f"b{k:02d}") for i in (*range(USERS), *SPORTY, *FULL_EXTRA)
                             if rng.random() < held]
    bare = {user(i) for i in NO_SEGMENTS}
    for k, (in_seeds, in_others) in enumerate(zip(EDGES, EDGES[6:] + EDGES[:6])):
        rows["segments"] += [(u, f"e{k:02d}") for u in rng.sample([u for u in seeds if u not in bare], in_seeds) +
                             rng.sample([u for u in others if u not in bare], in_others)]
    # Every user of "level" with segments has a row without a segment: a
    # missing value that would reach the minimum where the insights kept it.
    rows["segments"] = [(u, s or None) for u, s in rows["segments"]]
    rows["segments"] += [(user(i), None) for i in LEVEL_CORE if i % 10]
    rows["segments"] = [r for r in rows["segments"] if r[0] not in bare]
    without = {user(i) for i in S_ONLY}
    rows["embeddings"] = [r for r in rows["embeddings"] if r[0] not in without]
    rng = random.Random(31)
    for i in EMBEDDED:
        centre = 1.0 if i in EMBEDDED_SPORTS else -1.5
        rows["embeddings"] += [(user(i), scope, f"{centre + rng.gauss(0, 0.3):.4f}", f"{rng.gauss(0, 1):.4f}")
                               for scope in ("web", "app")[:1 + i % 2]]
    rows["matching"] += [(user(i), f"m{i}") for i in (*EMBEDDED, LONE, *OUTSIDERS, *SPORTY, *FULL_EXTRA)
                         if i not in FULL_UNMATCHED]
    rows["matching"] += [(user(i), f"n{i}") for i in (*TWO_IDS, SHORT_TWO_IDS)]
    rows["matching"] += [(user(i), a) for i, (a, _) in zip(FORM_FIRST, generated.IDS_APART)]
    rows["matching"] += [(user(i), b) for i, (_, b) in zip(FORM_SECOND, generated.IDS_APART)]
    rows["matching"].append((user(SHARED_WITH), f"m{SHARED_ID}"))
    rows["demographics"] = demographics(rows["demographics"])
    apart = [a for pair in generated.IDS_APART for a in pair]
    level = [f"m{i}" for i in (*LEVEL_CORE, *EMBEDDED_LEVEL)
             if i not in (*FORM_FIRST, *FORM_SECOND, LEVEL_DROPPED)] + apart
    short = [f"m{i}" for i in SHORT_CORE if i not in SHORT_DROPPED] + [a for a, _ in generated.IDS_APART] + \
        [f"m{LONE}", f"n{SHORT_TWO_IDS}"] + [f"xs{k}" for k in range(5)]
    rows["audiences"] = [(f"m{i}", "sports") for i in (*SEEDS, *EMBEDDED_SPORTS, LONE, *OUTSIDERS)] + \
        [(f"x{i}", "sports") for i in range(UNMATCHED)] + [(f"n{i}", "sports") for i in TWO_IDS] + \
        [(m, "level") for m in level] + [(m, "short") for m in short] + [(f"m{i}", "ten") for i in TEN] + \
        [(f"m{i}", "nine") for i in (*NINE, *OUTSIDERS[:3])] + [(f"m{i}", "sports") for i in SPORTY]
    relevant = {u for u, _ in rows["segments"]} | {u for u, *_ in rows["embeddings"]}
    left = {user(i) for i in left_out()}
    rows["audiences"] += list(dict.fromkeys((m, "most") for u, m in rows["matching"]
                                            if u in relevant and u not in left))
    return rows


def demographics(first):
    """The demographics rows: the users' drawn first rows with the planted
    ages and genders (AGE_EDGE, AGE_LATER, NO_GENDER, the age of the other
    seeds and of the signal), those of the users with embeddings only, of
    LONE and the OUTSIDERS (each age of theirs a third of them); then a second row
    of other values of every fifth user and of AGE_LATER (the first row
    counts); the users NO_DEMOGRAPHICS and EMBEDDED_BARE have none."""
    edge, later, no_gender = ({user(i) for i in group} for group in (AGE_EDGE, AGE_LATER, NO_GENDER))
    missing = {user(i) for i in NO_DEMOGRAPHICS}
    # The other seeds and the users of the signal are of one age: far above
    # the minimum in "sports" (its age always shown), and no sign of a seed.
    alike = {user(i) for i in range(SIGNAL.stop)}
    rows = []
    for u, age, gender in first:
        if u in missing:
            continue
        age = "45-54" if u in edge else None if u in later else "25-34" if u in alike else age
        rows.append((u, age, None if u in no_gender else gender))
    rng = random.Random(37)
    rows += [(user(i), "25-34", "f") for i in (*EMBEDDED, LONE, *SPORTY) if i not in EMBEDDED_BARE]
    rows += [(user(i), rng.choice(["18-24", "25-34"]), rng.choice(["f", "m"])) for i in FULL_EXTRA]
    rows += [(user(i), ("18-24", "25-34", "45-54")[k % 3], rng.choice(["f", "m"])) for k, i in enumerate(OUTSIDERS)]
    other_age = {"18-24": "35-44", "25-34": "35-44", "45-54": "18-24"}
    other_gender = {"f": "m", "m": "f", None: "f"}
    seconds = [(u, other_age[age], other_gender[gender]) for u, age, gender in rows[:USERS:5] if age]
    return rows + seconds + [(u, "45-54", "m") for u, age, _ in rows if u in later]


def repeated(rows, rng, share):
    """Some of `rows` again, in random places (each is read once)."""
    rows = list(rows)
    for row in rng.sample(rows, int(len(rows) * share)):
        rows.insert(rng.randrange(len(rows) + 1), row)
    return rows


@functools.lru_cache(maxsize=None)
def leaves(unique_audience_rows=False):
    """The uploads as bytes in the forms the leaf rule reads alike (drawn
    from the seed), with rows without a user id and repeated rows. The
    embeddings hold no missing value, which the lookalike rooms refuse
    (test_lookalike_room_runs.py). The audiences pass the room's validation
    first, which refuses a missing value, a blank line and, where it asks
    audience rows to be unique (the flat rooms v0 and v1), a repeated row:
    those rooms' audiences hold none, and no line that ends in a lone "\\r",
    which their validation's check of repeated rows cannot read (its reader
    fails on the leaf)."""
    rng = generated.rng("lookalike")
    rows = planted()
    matching = repeated(rows["matching"], rng, 0.05) + [(None, f"m{SEEDS[5]}"), (user(SEEDS[7]), None)]
    segments = repeated(rows["segments"], rng, 0.1) + [(None, "b00")] * 3
    demographics = rows["demographics"] + [(None, "25-34", "f")]
    embeddings = rows["embeddings"] + [(None, "web", "0.5", "0.5")]
    audiences = rows["audiences"] if unique_audience_rows else repeated(rows["audiences"], rng, 0.02)
    for table in (matching, segments, embeddings):  # (a user's first demographics row stays first)
        rng.shuffle(table)
    rng.shuffle(audiences)
    data = {"matching": generated.leaf_text(matching, rng),
            "segments": generated.leaf_text(segments, rng, bom=True),
            "demographics": generated.leaf_text(demographics, rng, short_rows=True),
            "embeddings": generated.leaf_text(embeddings, rng),
            "audiences": generated.leaf_text(audiences, rng, blank_lines=False, line_ends=not unique_audience_rows)}
    return data


# ---- the rooms

EVALUATIONS = ["ROC_CURVE", "DISTANCE_TO_EMBEDDING", "JACCARD"]


class RoomSetup:
    """A room of the runs: compute `version` of the "v3" rooms as creation
    makes it with debug mode and the model evaluation `evaluation`, or the
    flat room of `version`; `refusals`: the reaches of NOT_NUMBERS and
    REFUSED_REACHES its lists are asked for; `retrievals`: those of
    RETRIEVALS it runs (all by default)."""

    def __init__(self, version, flat=False, debug=False, evaluation=None, refusals=(), retrievals=None):
        self.version, self.flat, self.debug, self.evaluation = version, flat, debug, evaluation
        self.refusals, self.retrieval_runs = refusals, retrievals
        # What the rules of its version fix (the reference's switch table).
        self.rules = reference.VERSIONS[f"{'flat' if flat else 'compute'}-{version}"]
        self.noised = self.rules.noised
        self.step = self.rules.round_counts_to
        self.min_overlap = self.rules.min_overlap
        self.switches = self.rules.switches

    @property
    def retrievals(self):
        return self.retrieval_runs or tuple(RETRIEVALS)

    def text(self, kvl):
        if self.flat:
            return room_text(self.version)
        changes = {"enableDebugMode": self.debug, "modelEvaluation": self.evaluation} if self.switches else {}
        return lm.create(kvl, self.version, **changes)

    def leaves(self):
        return leaves(self.rules.unique_audience_rows)

    def uploads(self, kvl, messages):
        """The leaves of a run: the tables, the activated audiences and the
        retrieval's request as the library writes it."""
        return {**self.leaves(), "activated_audiences.json": json.dumps(ACTIVATED),
                "requested_audience.json": library_request(kvl, messages, *RETRIEVALS["get_lookalike_audience"])}


# Each script of the lists (the shared one, compute version 1's, the flat
# rooms' of each version) asked for every refused reach in one room or another.
ROOMS = {
    "compute-v0": RoomSetup("v0", refusals=("boolean", "zero", "above", "below")),
    "compute-v1": RoomSetup("v1", debug=True, evaluation={"preScopeMerge": ["ROC_CURVE"],
                                                          "postScopeMerge": ["ROC_CURVE", "JACCARD"]},
                            refusals=("object", "above")),
    # (its retrieval the script and step of version 3's, which runs them all)
    "compute-v2": RoomSetup("v2", debug=True, evaluation={"preScopeMerge": [], "postScopeMerge": EVALUATIONS},
                            refusals=("zero", "below"), retrievals=FEW_RETRIEVALS),
    "compute-v3": RoomSetup("v3", debug=True, evaluation={"preScopeMerge": EVALUATIONS, "postScopeMerge": EVALUATIONS},
                            refusals=(*NOT_NUMBERS, "above", "both")),
    # Every switch the other way.
    "compute-v1-off": RoomSetup("v1", refusals=("zero", "below"), retrievals=FEW_RETRIEVALS),
    "compute-v2-off": RoomSetup("v2", retrievals=FEW_RETRIEVALS),
    "compute-v3-off": RoomSetup("v3", retrievals=FEW_RETRIEVALS),
    "flat-v0": RoomSetup("v0", flat=True, refusals=("text", "zero", "above")),
    "flat-v1": RoomSetup("v1", flat=True, refusals=("list", "zero", "below")),
    "flat-v2": RoomSetup("v2", flat=True),
}
NOISY_STEPS = ("consentless_overlap_insights", "modelled_audience_insights")
# The runs of the noisy steps in a room that noises its insights: enough
# draws of noise to tell its scale (SCALE_DRAWS) in each step, its
# law (LAW_DRAWS) in the two together, and noise from
# none (PRESENCE_DRAWS) in the few audience sizes of its overlap.json, and
# ZERO_DRAWS pooled; and in each step, enough for check_shared_pairs
# to tell a draw shared by two figures of each list (its own pair in each)
# from coincidences: runs_for_shared_pairs of the lists' sizes, 6 for
# groups of some 80 figures (the consentless overlap: two such lists, one
# of two figures and the base; the modelled lists: five and the base).
RUNS = {"consentless_overlap_insights": 7, "modelled_audience_insights": 6}


def compile_room(kvl, messages, name):
    return Room(messages, kvl.compile_lookalike_media_data_room_serialized(ROOMS[name].text(kvl)))


def refused_reach(kind):
    """The activated audiences with one more entry, of the audience
    "odd-<kind>", whose reach is the NOT_NUMBERS or REFUSED_REACHES `kind`
    (a refused number also in an entry not published, of "sports")."""
    if kind == "both":
        # Two refusals: a reach above 100 first, a text after it; the text's
        # refusal comes first (every reach is read as a number before any
        # is taken as a percentage).
        return json.dumps({**ACTIVATED, "activated_audiences": [
            {"audience_type": "sports", "reach": REFUSED_REACHES["above"], "is_published": True},
            *ACTIVATED["activated_audiences"],
            {"audience_type": "odd-both", "reach": NOT_NUMBERS["text"], "is_published": True}]})
    reach = {**NOT_NUMBERS, **REFUSED_REACHES}[kind]
    entries = [*ACTIVATED["activated_audiences"], {"audience_type": f"odd-{kind}", "reach": reach,
                                                   "is_published": True}]
    if kind in REFUSED_REACHES:
        entries.insert(0, {"audience_type": "sports", "reach": reach, "is_published": False})
    return json.dumps({**ACTIVATED, "activated_audiences": entries})


def refusal(kind):
    """The safe error of the lists asked for the refused reach `kind`."""
    return PERCENT_REFUSED if kind in REFUSED_REACHES else reference.reach_refused(f"odd-{kind}")


def run_room(kvl, messages, name, root, runs=RUNS):
    """Runs every container node of the room `name` on the uploads, upstream
    first; then the room's retrievals of RETRIEVALS, the lists asked for
    the refused reaches of the room's `refusals` and, in a room
    that noises its insights, its noisy steps again on the same inputs until
    each has run `runs[step]` times."""
    setup = ROOMS[name]
    room = compile_room(kvl, messages, name)
    e = RoomEnclave(room, root / "nodes", setup.uploads(kvl, messages), pythonpath=PYTHONPATH,
                    programs={"/bin/validate": str(validation_program(root))})
    e.run_all(room.containers())
    e.whole = list(e.ran)  # each node once; what follows runs some again under other names
    e.name, e.setup = name, setup
    e.requests = {run: library_request(kvl, messages, *RETRIEVALS[run]) for run in setup.retrievals}
    again = [("get_lookalike_audience", {"requested_audience.json": e.requests[run]}, run)
             for run in setup.retrievals if run != "get_lookalike_audience"]
    again += [("create_activated_audiences", {"activated_audiences.json": refused_reach(kind)}, f"reach-{kind}")
              for kind in setup.refusals]
    e.runs = {step: [step] for step in NOISY_STEPS}
    for step, count in runs.items() if setup.noised else ():
        e.runs[step] += [f"{step}-{k}" for k in range(1, count)]
        again += [(step, None, f"{step}-{k}") for k in range(1, count)]
    with concurrent.futures.ThreadPoolExecutor(len(again)) as pool:
        e.again = dict(zip([name for _, _, name in again], pool.map(lambda a: e.run(*a), again)))
    for run, result in e.again.items():
        assert run in RETRIEVALS or run.startswith("reach-") or result.returncode == 0, f"{run}: {result.stderr}"
    return e


# ---- the reference's figures of the uploads


@functools.lru_cache(maxsize=None)
def tables(unique_audience_rows=False):
    """The tables of the uploads as the reference reads them."""
    return reference.read_tables(leaves(unique_audience_rows))


def room_tables(enclave):
    return tables(enclave.setup.rules.unique_audience_rows)


@functools.lru_cache(maxsize=None)
def truth(unique_audience_rows=False):
    """The reference's sets of the uploads: the relevant users, each
    audience type's matching ids, matched users, seeds (the overlap of the
    consentless insights) and scored users."""
    return reference.truth(tables(unique_audience_rows))


def list_size(scored_count, reach):
    """The users of a lookalike list of `reach` percent of `scored_count`
    scored users: the share rounded up, exactly."""
    return reference.publication.at_least_percent(scored_count, reach)


ACTIVATED, RETRIEVALS, REFUSED_REACHES = draw_activations()
PAIRS = [(a["audience_type"], a["reach"]) for a in ACTIVATED["activated_audiences"]]
PUBLISHED = [(a["audience_type"], a["reach"]) for a in ACTIVATED["activated_audiences"] if a.get("is_published")]


def consentless_truth():
    t = tables()
    return reference.insight_counts(t, reference.consentless_audiences(t))


# ---- the published insights


def draw_key(figure):
    """The key of a figure's draw: (audience type, reach, aggregation, value,
    kind), one length for every kind of figure."""
    kind, *rest = figure
    if kind == "total":
        return (None, None, None, None, kind)
    if kind == "size":
        return (*rest, None, None, kind)
    if kind == "base":
        return (None, None, *rest, kind)
    return (*rest, kind)


def check_insights(segments, overlap, counts, setup, edges=(), what=""):
    """The segments.json and overlap.json of a lookalike insights step
    against the reference's true counts (`reference.insight_counts`): in a
    room that rounds, both files exactly as the reference publishes them; in
    one that noises, the counts they show are those of the reference's
    figures (none more), each within NOISE_BOUND of its true count, every
    value far above the minimum shown and none far below it (of the
    audiences `edges`, the values planted just below and above it on the
    side the minimum puts them, see check_minimum_edges), and the files
    exactly what the reference makes of the counts they show (whole: an
    aggregation without a shown value is not listed).

    Returns the draws of every count whose publication the noise did not
    decide ({draw_key: draw}: the sizes, the addressable audience, the base
    counts, the counts in the overlap far above the minimum; none where the
    room rounds), for the law of the noise; "keyed": the draw of every
    count the files show, those near the minimum too, for
    check_noise_independent; and "figures": every count the files publish,
    for check_noise_fresh to compare runs by."""
    rules = setup.rules
    for audience in segments["audiences"]:
        assert set(audience) == {"audience_type", "reach", "aggregations"}, (what, audience.keys())
        ids = [a["id"] for a in audience["aggregations"]]
        assert ids == [d for d in reference.DIMENSIONS if d in ids], (what, ids)
    shown_files = (segments, overlap)
    true = reference.figure_keys(counts, rules)
    shown = reference.shown_counts(segments, overlap)
    figures = {k: v for k, v in shown.items()}
    if not rules.noised:
        expected = reference.insights_files(counts, rules, reference.rounded_counts(counts, rules))
        assert shown_files == expected, (what, first_difference(shown_files, expected))
        return {"draws": {}, "keyed": {}, "figures": figures}
    assert set(shown) <= set(true), (what, "figures the reference does not publish", sorted(set(shown) - set(true)))
    draws, keyed = {}, {}
    for key, count in true.items():
        if key[0] in ("total", "size"):
            size_shown = key[0] == "total" or count >= rules.min_overlap
            assert (key in shown) == size_shown, (what, key, count)
        elif key[0] == "overlap" and count >= MIN_VALUE + NOISE_BOUND:
            far_rows_checked([count], MIN_VALUE)
            assert key in shown, (what, "hidden far above the minimum", key, count)
        elif key[0] == "overlap" and count < MIN_VALUE - NOISE_BOUND:
            far_rows_checked([count], MIN_VALUE)
            assert key not in shown, (what, "shown far below the minimum", key, count)
        if key in shown:
            draw = shown[key] - count
            bound_checked(1)
            assert abs(draw) <= NOISE_BOUND, (what, key, count, shown[key])
            keyed[draw_key(key)] = draw
            if key[0] != "overlap" or count >= MIN_VALUE + NOISE_BOUND:
                draws[draw_key(key)] = draw
    expected = reference.insights_files(counts, rules, shown)
    assert shown_files == expected, (what, first_difference(shown_files, expected))
    for key in edges:
        size, values = counts.audiences[key]
        rows = {(g["id"], r[0]) for a in segments["audiences"] if (a["audience_type"], a["reach"]) == key
                for g in a["aggregations"] for r in g["rows"]}
        check_minimum_edges(rows, {v: n for v, n in values.items() if v[0] == "segment" and v[1][0] == "e"},
                            MIN_VALUE, None, True, (what, key))
    return {"draws": draws, "keyed": keyed, "figures": figures}


def first_difference(published, expected, where=()):
    """Where two JSON values first differ, for a failure's text."""
    if isinstance(published, dict) and isinstance(expected, dict):
        if set(published) != set(expected):
            return where, sorted(published), sorted(expected)
        return next((first_difference(published[k], expected[k], (*where, k))
                     for k in published if published[k] != expected[k]), None)
    if isinstance(published, (list, tuple)) and isinstance(expected, (list, tuple)) and published != expected:
        if len(published) != len(expected):
            return where, f"{len(published)} items", f"{len(expected)} items", published[:3], expected[:3]
        return next(first_difference(p, e, (*where, i)) for i, (p, e) in enumerate(zip(published, expected))
                    if p != e)
    return where, published, expected


# ---- reading a room's outputs


def table(enclave, node, database, name):
    import sqlite3

    import pandas as pd

    with contextlib.closing(sqlite3.connect(enclave.outputs[node] / database)) as db:
        return pd.read_sql_query(f'SELECT * FROM "{name}"', db)


def users_file(enclave, name, node="create_activated_audiences"):
    """The user ids of a users file, one a line (an id may hold blanks), read
    as the bytes a party receives: each line ended by "\n" alone, the last
    one too (a "\r" before it would end the id)."""
    text = (enclave.outputs[node] / name).read_bytes().decode("utf-8")
    assert text == "" or text.endswith("\n"), (node, name, text[-20:])
    return text.split("\n")[:-1]


def created_lists(enclave):
    return enclave.json("create_activated_audiences", "activated_audience_users.json")["activated_audiences"]


def scores(enclave):
    import pandas as pd

    return pd.read_parquet(enclave.outputs["score_users"] / "scored_users.parquet")


def step_files(enclave, node):
    """The files a node wrote, its timer report aside."""
    return sorted(p.name for p in enclave.outputs[node].iterdir() if p.name != "timer_report.csv")


def matching_nodes(enclave):
    """(node, database) of the ingested audiences and of the matching: the
    flat rooms of versions 0 and 1 ingest both in one node."""
    if "ingest_matching_info" in enclave.room.containers():
        return ("ingest_matching_info", "matching.db"), ("ingest_matching_info", "matching.db")
    return ("ingest_audiences", "audiences.db"), ("ingest_matching", "matching.db")


@contextlib.contextmanager
def standing_in(enclave, outputs):
    """The outputs of other runs (`outputs`: {node: run name or directory})
    stand in for those of the nodes while the block runs: what runs then
    mounts them."""
    kept = dict(enclave.outputs)
    try:
        for node, run in outputs.items():
            enclave.outputs[node] = enclave.outputs[run] if isinstance(run, str) else run
        yield
    finally:
        enclave.outputs.clear()
        enclave.outputs.update(kept)


# ---- the tests every room runs (the room-run and switch-run files import them)


def test_every_node_runs_and_reads_only_what_was_written(enclave):
    room = enclave.room
    assert sorted(enclave.whole) == sorted(room.containers())
    static = {i for i in room.ids if enclave.kind(i) == "Static"}
    scripts = {d for node in enclave.whole for p, d in room.mounts(node) if p.endswith(".py")}
    # Every static node but the package, the configuration files and the
    # table's validation rules holds a script that ran.
    assert scripts == {i for i in static
                       if i != "zv_media_vud" and not i.endswith(("config.json", "_validation_config"))}
    unwritten = {read for node in enclave.whole for read in enclave.unwritten_reads(node)}
    assert {name for _, name in unwritten} <= PLATFORM_FILES, unwritten
    # The steps that work in a database of their own remove it.
    assert not [n for n in enclave.outputs if (enclave.outputs[n] / "db.db").exists()]
    if "prepare_training_data" in enclave.outputs:  # what scoring reads of it, the node mounted whole
        assert step_files(enclave, "prepare_training_data") == [
            "scope_embeddings.parquet", "seeds.parquet", "training_data.json", "training_data.parquet"]


def test_the_validated_table_is_ingested_and_its_report_copied(enclave):
    """The validation passes the upload on as it is; the ingestion's report
    is the reference's: the rows read, the repeated ones dropped, the
    distinct matching ids of each audience."""
    uploaded = enclave.setup.leaves()["audiences"]
    assert enclave.json("audiences_validation_report", "validation-report.json")["report"]["outcome"] == "PASSED"
    assert (enclave.outputs["audiences_validation"] / "dataset.csv").read_bytes() == uploaded
    assert check_every_room_validation(enclave) == ["audiences"]
    if "ingest_audiences_report" in enclave.outputs:
        report = enclave.json("ingest_audiences_report", "report.json")
        assert report == enclave.json("ingest_audiences", "report.json")
        assert report == reference.ingestion_report(room_tables(enclave)), report
        # The planted repeats (none where the validation refuses them).
        assert (report["num_rows_dropped"] > 0) == (not enclave.setup.rules.unique_audience_rows)


def test_the_tables_are_ingested_and_the_overlap_found(enclave):
    """Each table ingested as the reference reads it (a user's first
    demographics row, repeated rows once, rows without a user id dropped),
    the relevant users (those with embeddings only too), the overlap (a
    user with two matching ids in an audience once, both users of a
    matching id two hold) and the training data read from them."""
    import pandas as pd

    from enclave.planted import sqlite_embeddings

    t = room_tables(enclave)
    relevant, overlap_sets = reference.truth(t).relevant, reference.truth(t).overlap
    (audiences_node, audiences_db), (matching_node, matching_db) = matching_nodes(enclave)
    for (node, database, name), columns, expected in [
            ((audiences_node, audiences_db, "audiences"), ["matching_id", "audience_type"], t.audiences),
            ((matching_node, matching_db, "matching"), ["user_id", "matching_id"], t.matching),
            (("ingest_demographics", "demographics.db", "demographics"), ["user_id", "age", "gender"],
             [(u, *values) for u, values in t.demographics.items()]),
            (("ingest_segments", "segments.db", "segments"), ["user_id", "segment"], t.segments)]:
        frame = table(enclave, node, database, name)
        assert list(frame.columns) == columns, name
        found = [tuple(None if v != v else v for v in row) for row in frame.values.tolist()]
        assert sorted(found, key=str) == sorted(expected, key=str), name
    relevant_users = table(enclave, "compute_relevant_users", "relevant_users.db", "relevant_users")
    assert list(relevant_users.columns) == ["user_id"] and sorted(relevant_users.user_id) == sorted(relevant)
    # The embeddings as the media insights rooms keep them: a blob of the values per user and scope.
    embeddings = sqlite_embeddings(enclave.outputs["ingest_embeddings"] / "embeddings.db")
    assert list(embeddings.columns) == ["user_id", "scope", "e0", "e1"] and embeddings["e0"].dtype == float
    assert sorted(map(tuple, embeddings.values.tolist())) == \
        sorted((u, s, float(a), float(b)) for (u, s), (a, b) in t.embeddings.items())
    overlap = table(enclave, "overlap_basic", "overlap.db", "overlap")
    assert {a: set(overlap[overlap.audience_type == a].user_id) for a in set(overlap.audience_type)} == \
        {a: seeds for a, seeds in overlap_sets.items() if seeds}
    assert len(overlap) == sum(map(len, overlap_sets.values()))
    assert enclave.json("overlap_basic", "overlap.json") == reference.overlap_file(t, enclave.setup.rules)
    if "prepare_training_data" in enclave.outputs:
        # The training data: a row per relevant user, the seeds of each audience once.
        training = enclave.outputs["prepare_training_data"]
        users = pd.read_parquet(training / "training_data.parquet", columns=["user_id"]).user_id
        assert sorted(users) == sorted(relevant) and len(users) == len(relevant)
        seeds_frame = pd.read_parquet(training / "seeds.parquet")
        assert sorted(map(tuple, seeds_frame[["audience_type", "user_id"]].values.tolist())) == \
            sorted((a, u) for a, users in overlap_sets.items() for u in users)
        info = enclave.json("prepare_training_data", "training_data.json")
        reference.check_training_data(info, t)
        check_feature_values(pd.read_parquet(training / "training_data.parquet"), info["features"],
                             enclave.setup.rules.unique_audience_rows)


@functools.lru_cache(maxsize=None)
def _feature_values(unique_audience_rows, features):
    import numpy as np

    users, columns = reference.feature_values(tables(unique_audience_rows), json.loads(features))
    return users, np.array([columns[f["feature"]] for f in json.loads(features)]).T


def check_feature_values(frame, features, unique_audience_rows=False):
    """The training data's values, whole: a row per relevant user, its
    feature columns those training_data.json names, in its order, each of
    floats and holding what the reference computes from the uploads (on
    uploads with users whose scopes' values differ, users with one scope
    and users without embeddings)."""
    import numpy as np

    t = tables(unique_audience_rows)
    scopes = collections.Counter(u for u, _ in t.embeddings)
    assert {1, 2} <= set(scopes.values()) and reference.truth(t).relevant - set(scopes)
    assert any(t.embeddings[(u, "web")] != t.embeddings[(u, "app")] for u, n in scopes.items() if n == 2)
    names = [f["feature"] for f in features]
    assert list(frame.columns) == ["user_id", *names], list(frame.columns)[:5]
    users, expected = _feature_values(unique_audience_rows, strict_json.dumps(features))
    frame = frame.sort_values("user_id")
    assert list(frame.user_id) == users
    assert all(frame[n].dtype.kind == "f" for n in names), frame.dtypes.value_counts()
    published = frame[names].to_numpy(dtype=np.float64)
    # float32 columns: a value within its rounding of the reference's.
    off = np.abs(published - expected) > 1e-6 * (1 + np.abs(expected))
    assert not off.any(), [(users[r], names[c], published[r, c], expected[r, c]) for r, c in np.argwhere(off)[:5]]


def insight_runs(enclave, step):
    """check_insights of every run of an insights step, once per room: the
    consentless insights of the advertiser's audiences ("sports" with values
    planted on both sides of the minimum value, "level" at the minimum
    overlap, "short" one below it); the modelled insights of the activated
    lists that hold users (those of reach 37.25 and 37.5 below and above the
    minimum overlap, the list of all of sports' scored users with values
    planted on both sides of the minimum value)."""
    done = getattr(enclave, "insight_checks", {})
    enclave.insight_checks = done
    if step not in done:
        t = room_tables(enclave)
        if step == "consentless_overlap_insights":
            audiences, edges = reference.consentless_audiences(t), {("sports", None)}
        else:
            audiences = {(a["audience_type"], a["reach"]): set(users_file(enclave, a["users_file"]))
                         for a in created_lists(enclave)}
            edges = {("sports", 100)}
        counts = reference.insight_counts(t, audiences)
        done[step] = []
        for run in enclave.runs[step]:
            assert step_files(enclave, run) == ["overlap.json", "segments.json"], run
            done[step].append(check_insights(enclave.json(run, "segments.json"), enclave.json(run, "overlap.json"),
                                             counts, enclave.setup, edges if enclave.setup.noised else (), run))
    return done[step]


def check_noise(enclave, step, checked, what):
    """Noise in every run of a step of a room that noises (`checked`: those
    of check_insights, one a run), drawn anew in each run (each run's
    figures differ from the first's), of the rooms' scale and of both signs,
    in the sizes of its overlap.json on their own; none where the room
    rounds (each count was checked exactly). Each figure's draw its own:
    test_the_noise_is_laplace_noise, over the runs of both steps."""
    if not enclave.setup.noised:
        assert not any(c["draws"] for c in checked), what
        return
    runs = enclave.runs[step]
    assert len(checked) == len(runs) > 1, (what, runs)
    for run, drawn in zip(runs, checked):
        check_noised(list(drawn["draws"].values()), f"{what}, run {run}")
        if run != runs[0]:
            check_noise_fresh(checked[0]["figures"], drawn["figures"], f"{what}, runs {runs[0]} and {run}")
    for kinds in (("size",), ("overlap", "base")):
        check_noised([d for c in checked for k, d in c["draws"].items() if k[-1] in kinds], f"{what}: {kinds}")
    check_noise_scale([d for c in checked for d in c["draws"].values()], what)


def test_the_consentless_overlap_insights(enclave):
    checked = insight_runs(enclave, "consentless_overlap_insights")
    check_noise(enclave, "consentless_overlap_insights", checked, "consentless overlap insights")
    sports = next(a for a in enclave.json("consentless_overlap_insights", "segments.json")["audiences"]
                  if a["audience_type"] == "sports")
    assert [a["id"] for a in sports["aggregations"]] == list(reference.DIMENSIONS)


def test_the_modelled_audience_insights_and_their_view(enclave):
    """The insights of the activated lists (each filed under its reach as
    written: the two reaches of one whole part apart); the view shows those
    of the published lists."""
    checked = insight_runs(enclave, "modelled_audience_insights")
    check_noise(enclave, "modelled_audience_insights", checked, "modelled audience insights")
    insights = enclave.json("modelled_audience_insights", "segments.json")
    assert {RETRIEVALS["twin-published"], RETRIEVALS["twin-unpublished"]} <= \
        {(a["audience_type"], a["reach"]) for a in insights["audiences"]}
    assert enclave.json("modelled_audience_insights_view", "segments.json") == \
        reference.modelled_view(insights, ACTIVATED)


def test_the_noise_is_laplace_noise(enclave):
    """The draws of both noisy steps' runs, pooled (LAW_DRAWS at least, and
    ZERO_DRAWS for the share of draws that are 0), fit the rooms'
    Laplace noise of its scale, rounded to whole counts, by its whole law;
    each kind of figure (the audiences' sizes, the addressable audience's
    among them; the base counts of each dimension; the counts in the
    overlap of each dimension) noised; and no one draw noises two
    figures of a group (an audience, a value, a kind, a run): the groups of
    every run pooled, each key led by its run, so that each pair of roles
    is compared over the groups of all the runs; nor two figures of a list,
    whichever two, another pair in each list, in every run of a step."""
    if not enclave.setup.noised:
        return
    checked = {run: c for step in NOISY_STEPS for run, c in zip(enclave.runs[step], insight_runs(enclave, step))}
    draws = [d for c in checked.values() for d in c["draws"].values()]
    assert len(draws) >= max(LAW_DRAWS, ZERO_DRAWS), len(draws)
    check_noise_distribution(draws, f"{enclave.name}: the insights' noise")
    kinds = {}
    for c in checked.values():
        for k, d in c["draws"].items():
            kinds.setdefault("size" if k[-1] in ("total", "size") else (k[-1], k[2]), []).append(d)
    assert len(kinds) == 1 + 2 * len(reference.DIMENSIONS), sorted(kinds)
    for kind, drawn in kinds.items():
        check_noised(drawn, f"{enclave.name}: the figures of the kind {kind}")
    keyed = {(run, *key): d for run, c in checked.items() for key, d in c["keyed"].items()}
    compared = check_noise_independent(keyed, f"{enclave.name}: the insights' runs pooled")
    # The groups of one audience (a run, a type, a reach held): enough that
    # a draw two of their figures share fails, whichever two they are.
    audiences = {k[:3] for k in keyed if k[-1] in ("size", "overlap") and k[1] is not None}
    assert len(audiences) >= 12 and compared[(0, 1, 2)], (len(audiences), compared.get((0, 1, 2)))
    # Within each step, the runs' draws of each list (its size, its base and
    # overlap counts; the base and the addressable audience on their own):
    # two figures alike in every run, in every list, fail.
    stepped = {step: [c["keyed"] for c in insight_runs(enclave, step)] for step in NOISY_STEPS}
    for step, runs in stepped.items():
        _, fewest, groups = check_shared_pairs(runs, f"{enclave.name}: {step}", group=list_of)
        sizes = collections.Counter(list_of(k) for k in set(runs[0]).intersection(*runs[1:]))
        assert fewest <= groups and len(runs) >= runs_for_shared_pairs(list(sizes.values())), \
            (step, len(runs), fewest, sorted(sizes.items(), key=repr))
    if enclave.setup.debug:
        # Shown on these very draws: each value's draw given to its
        # neighbour in every audience fails; and in every step, one figure's
        # draw given to another of its list, another pair in each list (the
        # size and its n-th value in the n-th list), in every run.
        shared = dict(keyed)
        for group in {k[:3] for k in keyed}:
            members = sorted((k for k in keyed if k[:3] == group and k[-1] == "overlap"), key=repr)
            for first, second in zip(members[::2], members[1::2]):
                shared[second] = shared[first]
        with pytest.raises(AssertionError, match="one draw noises several figures"):
            check_noise_independent(shared, "the draws with a neighbour's")
        for step, runs in stepped.items():
            with pytest.raises(AssertionError, match="one draw noises two figures of a group"):
                check_shared_pairs(pair_shared(runs), f"{step}: a pair shared in each list", group=list_of)


def list_of(key):
    """The list (audience type, reach) of a figure keyed by draw_key; the
    base and the addressable audience: (None, None)."""
    return key[:2]


def pair_shared(runs):
    """The keyed draws of these runs with, in every run, the draw of each
    list's size (its first figure where none) given to another figure of
    the list: its n-th other figure in the n-th list (in key order)."""
    common = sorted(set(runs[0]).intersection(*runs[1:]), key=repr)
    lists = {}
    for key in common:
        lists.setdefault(list_of(key), []).append(key)
    shared = [dict(run) for run in runs]
    for place, (_, keys) in enumerate(sorted(lists.items(), key=repr)):
        first = next((k for k in keys if k[-1] in ("size", "total")), keys[0])
        others = [k for k in keys if k != first]
        for run in shared if others else ():
            run[others[place % len(others)]] = run[first]
    return shared


def test_the_activated_lists_are_as_long_as_their_reach_and_the_best_scored(enclave):
    """Each activated (audience, reach) gets the best-scored reach percent
    of its audience's scored users, rounded up, best first and ties by user
    id (an audience without scores an empty list); the audience sizes are
    those counts at the reach levels 1 to 30, rounded down."""
    t = room_tables(enclave)
    scored = reference.truth(t).scored
    frame = scores(enclave)
    best = {a: [u for _, u in sorted(zip(-group.score, group.user_id))] for a, group in frame.groupby("audience_type")}
    assert {a: set(users) for a, users in best.items()} == scored
    assert all(len(best[a]) == len(scored[a]) for a in scored)  # each user scored once
    lists = reference.created_lists(t, ACTIVATED)
    assert enclave.json("create_activated_audiences", "activated_audience_users.json") == lists
    for entry in lists["activated_audiences"]:
        assert users_file(enclave, entry["users_file"]) == best.get(entry["audience_type"], [])[:entry["size"]], entry
    assert enclave.json("compute_audience_sizes", "audience_sizes.json") == reference.audience_sizes(t)


def test_the_model_scores_the_planted_signal_above_the_rest(enclave):
    frame = scores(enclave)
    sports = frame[frame.audience_type == "sports"].set_index("user_id").score
    signal = sports[[user(i) for i in SIGNAL]]
    rest = sports[[user(i) for i in range(SIGNAL.stop, USERS)]]
    assert (signal > rest.quantile(0.95)).mean() > 0.9 and signal.median() > 100 * rest.median()
    # The list retrieved: the best-scored users outside the seed audience,
    # who are those that carry the planted signal.
    listed = users_file(enclave, next(e["users_file"] for e in created_lists(enclave)
                                      if (e["audience_type"], e["reach"]) == RETRIEVALS["get_lookalike_audience"]))
    assert len(set(listed) & {user(i) for i in SIGNAL}) >= 0.95 * len(listed)
    if not enclave.setup.switches:
        return
    # What the room's model evaluation asks for; without one, the ROC curve after the scopes' merge.
    t = room_tables(enclave)
    seeds = reference.truth(t).overlap
    wanted = enclave.setup.evaluation or {"preScopeMerge": [], "postScopeMerge": ["ROC_CURVE"]}
    evaluation = enclave.json("score_users", "model_evaluation.json")
    entries = evaluation["evaluations"]
    assert [(e["audience_type"], e["model_type"], e["seed_size"]) for e in entries] == \
        [(a, "XGB", len(seeds[a])) for a in sorted(reference.truth(t).scored)]
    for entry in entries:
        post = entry["post_scope_merge"]
        assert sorted(post) == sorted(wanted["postScopeMerge"]), entry["audience_type"]
        # Every ROC curve and AUC whole, against what they fix of each other.
        for scope in [post, *entry["pre_scope_merge"]]:
            if "ROC_CURVE" in scope:
                reference.check_roc(scope["ROC_CURVE"], (entry["audience_type"], scope.get("scope")))
        if wanted["preScopeMerge"]:
            scopes = {s["scope"]: s for s in entry["pre_scope_merge"]}
            assert set(scopes) == {"app", "web"}
            assert all(set(scope) == {"scope", *wanted["preScopeMerge"]} for scope in scopes.values())
        else:
            assert entry["pre_scope_merge"] == []
    entry = next(e for e in entries if e["audience_type"] == "sports")
    post = entry["post_scope_merge"]
    roc = post["ROC_CURVE"]
    assert roc["roc_curve"][0] == [0.0, 0.0] and roc["roc_curve"][-1] == [1.0, 1.0] and roc["auc"] > 0.75
    # The means of the best-scored tenth and of the other candidates: the
    # rules fix what they are means of, not which is the greater (both are
    # the room's own sampled estimates; at some seeds the random candidates'
    # Jaccard mean lies above the best-scored ones').
    if "DISTANCE_TO_EMBEDDING" in post:
        distance = post["DISTANCE_TO_EMBEDDING"]
        assert set(distance) == {"available", "mean_distance_top_candidates", "mean_distance_all_candidates"}
        assert distance["available"] is True and min(distance["mean_distance_top_candidates"],
                                                     distance["mean_distance_all_candidates"]) >= 0, distance
    if "JACCARD" in post:
        jaccard = post["JACCARD"]
        assert set(jaccard) == {"available", "mean_jaccard_top_candidates", "mean_jaccard_random_candidates"}
        assert jaccard["available"] is True and all(
            0 <= jaccard[k] <= 1 for k in ("mean_jaccard_top_candidates", "mean_jaccard_random_candidates")), jaccard
    if wanted["preScopeMerge"]:
        for scope in entry["pre_scope_merge"]:
            assert scope["ROC_CURVE"]["auc"] > 0.7
            assert scope.get("DISTANCE_TO_EMBEDDING", {"available": True})["available"]
    if enclave.setup.evaluation:
        # The model quality report the room grants: the evaluations whole.
        assert enclave.json("retrieve_model_quality_report", "model_quality_report.json") == {"audiences": entries}


def test_a_retrieval_gives_a_published_list_only(enclave):
    """Each retrieval of the room's RETRIEVALS (as the library writes its
    request) answered as the reference answers it: a published pair its
    own list (another reach of its audience type holds another, each
    retrieved list unlike the others; a published list without users an
    empty file), a pair published false, one whose entry does not say, a
    reach above 100 or below 0, a type never activated, and a request
    without a reach refused."""
    lists = reference.created_lists(room_tables(enclave), ACTIVATED)
    created = enclave.outputs["create_activated_audiences"]
    retrieved, answers = {}, set()
    for run, text in enclave.requests.items():
        name = reference.retrieval(json.loads(text), ACTIVATED, lists)
        answers.add(name)
        done = enclave.again.get(run)
        if name == reference.NOT_PUBLISHED:
            assert done.returncode == 3 and not any(enclave.outputs[run].iterdir()), (run, done.stdout[-2000:])
            assert done.stderr.strip().splitlines()[-1] == f"safe error: {reference.NOT_PUBLISHED}", \
                (run, done.stderr[-2000:])
            continue
        assert done is None or done.returncode == 0, (run, done.stderr[-2000:])
        retrieved[run] = (enclave.outputs[run] / "audience_users.csv").read_bytes()
        assert retrieved[run] == (created / name).read_bytes(), run
        if retrieved[run]:
            others = {e["users_file"] for e in lists["activated_audiences"]
                      if e["audience_type"] == json.loads(text)["audienceType"]}
            assert all((created / other).read_bytes() != retrieved[run] for other in others - {name}), run
    assert len(set(retrieved.values())) == len(retrieved) and "get_lookalike_audience" in retrieved
    if set(enclave.setup.retrievals) == set(RETRIEVALS):
        # Every form answered: a list with users, an empty one, a refusal.
        assert b"" in retrieved.values() and reference.NOT_PUBLISHED in answers and len(retrieved) > 4


def test_a_reach_that_is_no_number_is_refused_naming_its_audience(enclave):
    """The lists asked for a reach that is a list, an object, a text or a
    boolean (each room some of them): refused with the safe error that
    names the audience; asked for a reach of 0, published and not, refused
    as no percentage above 0; asked for both (a reach above 100 first, a
    text after it), refused for the text; nothing written."""
    for kind in enclave.setup.refusals:
        done = enclave.again[f"reach-{kind}"]
        assert done.returncode == 3 and not step_files(enclave, f"reach-{kind}"), (kind, done.stderr)
        assert done.stderr.strip().splitlines()[-1] == f"safe error: {refusal(kind)}", (kind, done.stderr[-2000:])


def test_the_views_of_the_activated_audiences(enclave):
    assert enclave.json("view_activated_audiences", "activated_audiences.json") == \
        reference.activated_view(ACTIVATED, published_only=False) == ACTIVATED
    assert enclave.json("view_published_activated_audiences", "activated_audiences.json") == \
        reference.activated_view(ACTIVATED, published_only=True)


def test_the_timer_reports(enclave):
    """In debug mode every script container with a debug copy writes its
    timer report, a row per entry point its script called (the set-up from
    the room's configuration first), and its copy takes it whole; no other
    node writes one. Outside debug mode (and in the rooms that know no debug
    mode) there are no debug copies and no node writes a timer report, the
    noisy steps' runs again included."""
    containers = enclave.room.containers()
    copies = [n for n in containers if n.endswith("_timer_report")]
    reported = {n for n in enclave.outputs if (enclave.outputs[n] / "timer_report.csv").exists()}
    if not enclave.setup.debug:
        assert not copies and not [n for n in containers if n.endswith("_log")] and not reported, sorted(reported)
        return
    timed = {copy[:-len("_timer_report")] for copy in copies}
    assert len(copies) == 14 and timed <= set(containers)
    runs_again = {run for step in NOISY_STEPS for run in enclave.runs[step]}
    runs_again |= {f"reach-{kind}" for kind in enclave.setup.refusals}  # a step that fails reports its time too
    assert reported == timed | set(copies) | runs_again
    for copy in copies:
        node = copy[:-len("_timer_report")]
        report = (enclave.outputs[node] / "timer_report.csv").read_text()
        assert (enclave.outputs[copy] / "timer_report.csv").read_text() == report, copy
        header, *rows = report.splitlines()
        assert header == "step,seconds" and rows, node
        assert all(step and float(seconds) >= 0 for step, seconds in (r.split(",") for r in rows)), node
    steps = {n: [r.split(",")[0] for r in (enclave.outputs[n] / "timer_report.csv").read_text().splitlines()[1:]]
             for n in ("ingest_embeddings", "score_users", "create_activated_audiences")}
    assert steps == {"ingest_embeddings": ["init_from_path", "ingest_embeddings"],
                     "score_users": ["init_from_config", "score_users"],
                     "create_activated_audiences": ["init_from_path", "create_activated_audiences"]}


SHARED_TESTS = [name for name in list(globals()) if name.startswith("test_")]
