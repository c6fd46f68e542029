"""The room runs' requests generated like their uploads: from the seed
(`generated.rng`), every form that an audience request of the audience
builder rooms can take, each placed so that it alone decides a part of its
request's answer, sent as the request compiler writes it (the parameter
files of the compiled request, which addresses the node it runs) through
the room's own nodes, every answer compared with the reference.

What the rooms accept, by the audience records as the front end reads and
writes them and the meaning the worker package gives them (the package's
README, resources/ab_media/README.md):

- sources: an advertiser audience (an uploaded one, and a type nobody
  uploaded: no users), "ALL_PUBLISHER_USERS", a rule-based audience and a
  lookalike audience, as the source of a rule-based audience and of a
  combinator;
- conditions: each of the five operators on a single-valued attribute
  ("gender", "age") and on the list ("segments"), with one value, several,
  none ([]) and without values (null) ("contains_any_of",
  "contains_none_of" and "contains_all_of" of each on "age" and
  "segments", several values on "gender"), a value given twice, "empty"
  and "not_empty" given values; joined by "and" and by "or",
  with conditions and without any; the filters of an audience and of a
  combinator;
- combinators: "intersect", "union" (two at once) and "diff", of parts
  that share users and of parts that do not;
- lookalike audiences of a reach of 0, of 100 and of reaches drawn from
  the seed that are whole percentages but not whole numbers of users, the
  seed left out, kept and not said (at 0, 100 and the drawn reaches); a
  reach is written as a whole number (the request compiler refuses one that
  is not), one above 100 the room refuses;
- payloads: one id twice (the last counts: the part's own audience
  after an advertiser audience of that id and a type nobody uploaded);
  a lookalike audience of a rule-based seed (RULE_SEED, RULE_SEED_LAL);
- activation: the creation of both user lists, both parties' estimates and
  retrievals of each, the audience published and not published side by
  side (the publisher's only of a published one, not of one published as
  an intermediate step), listed in every form an entry of the room's
  audience list may take (LISTED_AS), twice in both orders of "ready" and
  "published", and listings of
  entries that leave out what an entry may leave out (SPARSE_LISTING);
- refusals: every definition the request compiler writes and the rooms
  refuse (REFUSALS), through the creations.

Each form's part of its request is cut from an advertiser audience of its
own ("g-..."), no user in two, drawn from the users of every kind its
predicate tells apart (relevant or not, each value, a text of blanks, a
row without it, no row); `decisive` proves, with the reference, that each
form decides: any one operator, joining, combination, reach, seed switch,
filter or source changed changes the answer (or is refused).
"""
import copy
import json

from compiled_rooms import unframe
from enclave import generated
from enclave.reference import ab_media as reference

ALL = reference.ALL_PUBLISHER_USERS
SEED = "sports"  # the seed audience the room runs score
NOWHERE = "g-nobody"  # an advertiser audience type nobody uploaded
PER_KIND = 2
OPERATORS = ("contains_any_of", "contains_none_of", "contains_all_of", "empty", "not_empty")
COMBINE = ("intersect", "union", "diff")


def condition(operator, attribute, *values, absent=False):
    return {"operator": operator, "attribute": attribute, "values": None if absent else list(values)}


def joined(*conditions, op="and"):
    return {"boolean_op": op, "filters": list(conditions)}


def combinator(operator, source, filters=None):
    return {"operator": operator, "source_ref": source, "filters": filters}


def advertiser(name):
    return {"kind": "advertiser", "id": name, "audience_type": name, "audience_size": None, "mutable": None}


def rule_based(name, source, filters=None, combine=None):
    return {"kind": "rulebased", "id": name, "source_ref": source, "filters": filters, "combine": combine,
            "mutable": None}


def lookalike(name, reach, exclude):
    return {"kind": "lookalike", "id": name, "source_ref": SEED, "reach": reach, "exclude_seed_audience": exclude,
            "mutable": None}


# ---- the kinds of users a predicate tells apart

def _kinds(tables):
    """{classifier: {kind: sorted users}} of the matched users with one
    matching id of their own."""
    relevant, held = reference.relevant_users(tables), reference.segments_of(tables)
    demographics = tables.demographics or {}
    ids, users_of = {}, {}
    for user, matching_id in tables.matching:
        ids.setdefault(user, set()).add(matching_id)
        users_of.setdefault(matching_id, set()).add(user)
    single = sorted(u for u, m in ids.items() if len(m) == 1 and len(users_of[next(iter(m))]) == 1)
    seeds = reference.overlap(tables).get(SEED, (0, set()))[1]

    def value(user, at):
        row = demographics.get(user)
        if row is None:
            return "no row"
        return "none" if row[at] is None else "blanks" if blanks(row[at]) else row[at]

    def segment_kind(user):
        segments = held.get(user, set())
        if segments and all(blanks(s) for s in segments):
            return "blanks only"
        return {(True, True): "s_1 and s_2", (True, False): "s_1", (False, True): "s_2"}.get(
            ("s_1" in segments, "s_2" in segments), "other" if segments else "none")

    classifiers = {
        "gender": lambda u: value(u, 1),
        "age": lambda u: value(u, 0),
        "segments": segment_kind,
        "gender and segments": lambda u: (value(u, 1), segment_kind(u)),
        "age and segments": lambda u: (value(u, 0), segment_kind(u)),
        "relevance": lambda u: None,
        "seed": lambda u: (u in seeds, value(u, 1)),
    }
    kinds = {}
    for name, classify in classifiers.items():
        found = kinds.setdefault(name, {})
        for user in single:
            found.setdefault((user in relevant, classify(user)), []).append(user)
    return kinds


def blanks(value):
    """Whether a value is a text of spaces and tabs only (and not the empty
    one): a value by the rules' words, which "empty" does not keep."""
    return bool(value) and not value.strip(" \t")


def blank_users(tables, attribute):
    """The users whose value of `attribute` is a text of blanks (of
    "segments": whose every segment is one)."""
    if attribute == reference.SEGMENTS:
        return {u for u, held in reference.segments_of(tables).items() if held and all(map(blanks, held))}
    at = reference.SINGLE_VALUED[attribute]
    return {u for u, row in (tables.demographics or {}).items() if row[at] is not None and blanks(row[at])}


# ---- the forms

# The parts of the rule-based request's target: (part, classifier of its users, how it is
# made). "own": a rule-based audience of the part's advertiser audience with
# these filters; "combinator": the target's combinator of that advertiser
# audience with these filters; a function: the audiences of a part made
# otherwise (its advertiser audiences are "g-<part>" and "g-<part>-2").
PARTS = [
    ("gender-any", "gender", "own", joined(condition("contains_any_of", "gender", "f"))),
    ("gender-none", "gender", "combinator", joined(condition("contains_none_of", "gender", "f"))),
    ("gender-all", "gender", "own", joined(condition("contains_all_of", "gender", "m"))),
    ("gender-empty", "gender", "combinator", joined(condition("empty", "gender"))),
    ("gender-not-empty", "gender", "own", joined(condition("not_empty", "gender"))),
    ("gender-without-values", "gender", "combinator", joined(condition("contains_none_of", "gender", absent=True))),
    ("gender-no-values", "gender", "own", joined(condition("contains_any_of", "gender"))),
    ("gender-any-several", "gender", "own", joined(condition("contains_any_of", "gender", "m", "f"))),
    ("gender-none-several", "gender", "combinator", joined(condition("contains_none_of", "gender", "f", "m"))),
    # "35-44" is an age of second demographics rows (versions 0 and 1) only.
    ("age-any", "age", "own", joined(condition("contains_any_of", "age", "18-24", "35-44"))),
    ("age-none", "age", "combinator", joined(condition("contains_none_of", "age", "25-34"))),
    ("age-all", "age", "own", joined(condition("contains_all_of", "age", "18-24"))),
    ("age-empty", "age", "combinator", joined(condition("empty", "age"))),
    ("age-not-empty", "age", "own", joined(condition("not_empty", "age"))),
    ("segments-any", "segments", "combinator", joined(condition("contains_any_of", "segments", "s_1", "s_2"))),
    ("segments-none", "segments", "own", joined(condition("contains_none_of", "segments", "s_1", "s_2"))),
    ("segments-all", "segments", "combinator", joined(condition("contains_all_of", "segments", "s_1", "s_2"))),
    ("segments-empty", "segments", "own", joined(condition("empty", "segments"))),
    ("segments-not-empty", "segments", "combinator", joined(condition("not_empty", "segments"))),
    ("segments-all-of-none", "segments", "own", joined(condition("contains_all_of", "segments"))),
    # A value twice among a condition's values: one value ("contains_all_of"
    # of s_1 and s_2 is of two), and values given to "empty" and
    # "not_empty", which test for a value whatever values they are given.
    ("segments-all-twice", "segments", "own", joined(condition("contains_all_of", "segments", "s_1", "s_2", "s_1"))),
    ("age-empty-given-values", "age", "own", joined(condition("empty", "age", "18-24"))),
    ("segments-not-empty-given-values", "segments", "combinator",
     joined(condition("not_empty", "segments", "s_1"))),
    # Of no values (null, and []), the conditions that keep every user,
    # joined by "and", and those that keep none, joined by "or": each alone
    # decides its part (any one changed keeps other users).
    ("every-of-no-values", "age and segments", "own", joined(*(condition(operator, attribute, absent=absent)
        for operator, attribute in (("contains_none_of", "age"), ("contains_none_of", "segments"),
                                    ("contains_all_of", "segments")) for absent in (True, False)))),
    ("none-of-no-values", "age and segments", "own", joined(*(condition("contains_any_of", attribute, absent=absent)
        for attribute in ("age", "segments") for absent in (True, False)), op="or")),
    ("and", "gender and segments", "own", joined(condition("contains_any_of", "gender", "f"),
                                            condition("contains_any_of", "segments", "s_1"))),
    ("or", "gender and segments", "combinator", joined(condition("contains_any_of", "gender", "f"),
                                                  condition("contains_any_of", "segments", "s_1"), op="or")),
    ("and-of-none", "relevance", "combinator", joined()),
    ("or-of-none", "relevance", "own", joined(op="or")),
    ("intersect", "segments", lambda g: [rule_based(g, g, combine=[
        combinator("intersect", ALL, joined(condition("contains_any_of", "segments", "s_1")))])], None),
    ("diff", "gender", lambda g: [rule_based(g, g, combine=[
        combinator("diff", ALL, joined(condition("contains_any_of", "gender", "f")))])], None),
    ("union", "segments", lambda g: [advertiser(g + "-2"), advertiser(NOWHERE), rule_based(
        g, g, joined(condition("not_empty", "segments")), [combinator("union", g + "-2"), combinator("union", NOWHERE)])],
     None),
    # Parts that share users: "g-<part>-2" holds every second user of
    # "g-<part>" and users of its own (SHARED).
    ("union-shared", "gender and segments", lambda g: [advertiser(g + "-2"), rule_based(
        g, g, joined(condition("contains_any_of", "gender", "f")),
        [combinator("union", g + "-2", joined(condition("contains_any_of", "segments", "s_1")))])], None),
    ("intersect-shared", "gender and segments", lambda g: [advertiser(g + "-2"), rule_based(
        g, g, joined(condition("not_empty", "gender")),
        [combinator("intersect", g + "-2", joined(condition("contains_none_of", "segments", "s_2")))])], None),
    ("all-users", "relevance", lambda g: [rule_based(g, ALL, combine=[combinator("intersect", g)])], None),
    ("rule-source", "age", lambda g: [rule_based(g + "-1", g, joined(condition("not_empty", "gender"))), rule_based(
        g, g + "-1", joined(condition("contains_none_of", "age", "18-24")))], None),
]
# The parts of the lookalike request's target, each of a lookalike audience
# of the seed, at the reaches drawn by `reaches` (`drawn`: {name: reach}):
# (part, its audiences). "lal-kept" and "lal-left" meet a slice of SLICE
# relevant users each (their advertiser audiences, no user in both), so
# that which users of the list (its seed kept, or left out) they hold
# shows in the union, whatever the other lists hold.
SHARED = ("g-union-shared", "g-intersect-shared")
SLICE = 120
SLICED = ("lal-kept", "lal-left")
WIDE = "lal-100-without-seed"


def lal_parts(drawn):
    return [
        ("lal-0", lambda g: [lookalike("l-0", 0, True), rule_based(g, g, combine=[combinator("union", "l-0")])]),
        ("lal-100", lambda g: [lookalike("l-100", 100, False), rule_based(g, g, combine=[
            combinator("intersect", "l-100", joined(condition("not_empty", "gender")))])]),
        ("lal-100-without-seed", lambda g: [lookalike("l-100x", 100, True), rule_based(
            g, "l-100x", combine=[combinator("intersect", g)])]),
        ("lal-kept", lambda g: [lookalike("l-kept", drawn["kept"], False), rule_based(
            g, "l-kept", combine=[combinator("intersect", g)])]),
        ("lal-left", lambda g: [lookalike("l-left", drawn["left"], True), rule_based(
            g, "l-left", combine=[combinator("intersect", g)])]),
    ]


TARGET, LAL_TARGET = "g-rule", "g-lal"
TWICE = "gender-any"  # the part whose advertiser audience's id the payload holds twice
TWICE_ID = "g-" + TWICE


def reaches(relevant):
    """The reaches of the lookalike request, drawn from the seed, each a
    whole percentage of the `relevant` users that is not a whole number of
    users: "source" (2 to 9 percent, the seed's leaving out unsaid, so
    kept), below "kept" and "left" (20 to 40, the seed kept and left out,
    12 or more apart)."""
    gen = generated.rng("ab_media/requests/reaches")
    small = [r for r in range(2, 10) if relevant * r % 100]
    wide = [r for r in range(20, 41) if relevant * r % 100]
    # At least 12 points apart, and 11 from "source": a slice meets users of
    # the band between two reaches' lists whatever the scores (at 10 and 9,
    # or 25 and 26, a slice could hold none of the band's few users).
    kept, left = gen.choice([(a, b) for a in wide for b in wide if abs(a - b) >= 12])
    return {"source": gen.choice(small), "kept": kept, "left": left}


def _part_name(part):
    return "g-" + part


def generated_payload():
    """The generate payload of the rule-based request: the union of every
    part, each a rule-based audience, or a combinator with filters, of its
    advertiser audiences."""
    audiences, combine = [], []
    for part, _, how, filters in PARTS:
        name = _part_name(part)
        audiences.append(advertiser(name))
        if how == "combinator":
            combine.append(combinator("union", name, filters))
            continue
        made = [rule_based("q-" + part, name, filters)] if how == "own" else [
            dict(a, id="q-" + part if a["id"] == name and a["kind"] == "rulebased" else a["id"]) for a in how(name)]
        audiences += [a for a in made if a["id"] != name]
        combine.append(combinator("union", "q-" + part))
    first = combine.pop(0)
    target = rule_based(TARGET, first["source_ref"], first["filters"], combine)
    audiences = _unique([target] + audiences)
    # One id twice: an advertiser audience of a type nobody uploaded before
    # the part's own of that id, which the request's lookup by id leaves
    # for the last ("of several with one id, the last").
    at = next(i for i, a in enumerate(audiences) if a["id"] == _part_name(TWICE))
    return {"target_ref": TARGET, "audiences": audiences[:at] + [dict(advertiser(TWICE_ID), audience_type=NOWHERE)]
            + audiences[at:]}


def generated_lal_payload(tables):
    """The lookalike payload: the seed's lookalike audience of the drawn
    reach "source" (the seed's leaving out unsaid) as the source of a
    rule-based union with every lookalike part."""
    drawn = reaches(len(reference.relevant_users(tables)))
    audiences = [lookalike("l-source", drawn["source"], None)]
    combine = []
    for part, how in lal_parts(drawn):
        name = _part_name(part)
        audiences.append(advertiser(name))
        audiences += [dict(a, id="q-" + part) if a["id"] == name and a["kind"] == "rulebased" else a for a in how(name)]
        combine.append(combinator("union", "q-" + part))
    return {"target_ref": LAL_TARGET,
            "audiences": _unique([rule_based(LAL_TARGET, "l-source", None, combine)] + audiences)}


def _unique(audiences):
    ids = [a["id"] for a in audiences]
    assert len(ids) == len(set(ids)), ids
    return audiences


def audience_types():
    """{advertiser audience type of a part: its classifier}."""
    types = {}
    for part, kind, how, _ in PARTS:
        types[_part_name(part)] = kind
        if callable(how):
            types.update({a["id"]: kind for a in how(_part_name(part)) if a["kind"] == "advertiser"
                          and a["id"] != NOWHERE})
    types.update({_part_name(part): "seed" for part, _ in lal_parts({}) if part not in SLICED})
    return types


def audience_rows(tables, first, attempt=0):
    """The advertiser's audience rows of the parts: PER_KIND users of every
    kind of each part's classifier, no user in two parts ({user: its
    matching id} `first`); the slices of the lookalike parts SLICED, SLICE
    relevant users each drawn from those in no other part of the lookalike
    request (the rule-based request's parts are another request's)."""
    gen = generated.rng("ab_media/requests" + (f"/{attempt}" if attempt else ""))
    kinds, used, rows, lal_used = _kinds(tables), set(), [], set()
    for audience_type, classifier in audience_types().items():
        for kind in sorted(kinds[classifier], key=repr):
            free = [u for u in kinds[classifier][kind] if u not in used]
            chosen = gen.sample(free, min(PER_KIND, len(free)))
            used.update(chosen)
            if classifier == "seed":
                lal_used.update(chosen)
            rows += [(first[u], audience_type) for u in chosen]
    for shared in SHARED:
        rows += [(m, shared + "-2") for m, t in rows if t == shared][::2]
    relevant = sorted(u for (is_relevant, _), members in kinds["relevance"].items() if is_relevant
                      for u in members if u not in lal_used)
    sliced = gen.sample(relevant, SLICE * len(SLICED))
    for k, part in enumerate(SLICED):
        rows += [(first[u], _part_name(part)) for u in sliced[k * SLICE:(k + 1) * SLICE]]
    # The list of reach 100 without its seed meets, beside its users of every
    # kind, a slice of relevant users of its own, so that a list of any
    # smaller reach leaves some of them out whatever the scores (all SLICE of
    # them among the best-scored 40 percent: a chance of about 0.4 ** SLICE).
    rest = sorted(set(relevant) - set(sliced))
    rows += [(first[u], _part_name(WIDE)) for u in gen.sample(rest, SLICE)]
    return rows


# ---- the one form changed: each must change the answer

# The filters that keep every user of their source, and the audiences that
# keep none of theirs, by the rules' words: leaving them out, or taking all
# of the publisher's users, changes nothing.
KEEP_EVERY = {"g-gender-without-values", "q-segments-all-of-none", "g-and-of-none", "q-every-of-no-values"}
KEEP_NONE = {"q-gender-no-values", "q-or-of-none", "q-none-of-no-values"}
# The changes the rules make alike otherwise: a lookalike audience of reach
# 100 that keeps its seed is all of the publisher's users; one of reach 0
# holds none, its seed left out or not (and taking none away changes
# nothing).
ALIKE = {"q-lal-100: combinator 0 of all", "q-lal-0: combined by diff"}
# Conditions that each keep every user keep every user joined either way,
# and so do those that each keep none keep none.
ALIKE |= {f"q-{part}: filters of q-{part} joined the other way" for part in ("every-of-no-values", "none-of-no-values")}


def _changed(payload):
    """Every payload with one form of it changed: each condition's operator,
    each joining, each audience's combination, each filter left out, each
    source made all of the publisher's users, each reach and seed switch."""
    audiences = payload["audiences"]
    # Of an id held twice, the first entry made the one that counts.
    for i, audience in enumerate(audiences):
        if any(a["id"] == audience["id"] for a in audiences[i + 1:]):
            out = copy.deepcopy(payload)
            out["audiences"] = [a for j, a in enumerate(out["audiences"]) if j <= i or a["id"] != audience["id"]]
            yield f"{audience['id']}: its first entry the one that counts", out

    def with_(index, change, what):
        out = copy.deepcopy(payload)
        change(out["audiences"][index])
        return f"{audiences[index]['id']}: {what}", out

    for i, audience in enumerate(audiences):
        if any(a["id"] == audience["id"] for a in audiences[i + 1:]):
            continue  # an entry that another of its id overrides decides nothing
        filter_lists = [("", audience.get("filters"))] + [
            (k, c.get("filters")) for k, c in enumerate(audience.get("combine") or [])]
        for where, filters in filter_lists:
            if not filters:
                continue
            named = audience["id"] if where == "" else audience["combine"][where]["source_ref"]

            def at(a, where=where):
                return a["filters"] if where == "" else a["combine"][where]["filters"]

            if len(filters["filters"]) != 1:  # one condition passes alike joined either way
                yield with_(i, lambda a, at=at: at(a).update(boolean_op={"and": "or", "or": "and"}[
                    at(a)["boolean_op"]]), f"filters of {named} joined the other way")
            if named not in KEEP_EVERY:
                yield with_(i, lambda a, where=where: a.update(filters=None) if where == "" else
                            a["combine"][where].update(filters=None), f"filters of {named} left out")
            for j, c in enumerate(filters["filters"]):
                # Of one value any and all of it are one; of none, all and none.
                alike = {1: {"contains_any_of", "contains_all_of"}, 0: {"contains_none_of", "contains_all_of"}}.get(
                    len(set(c["values"] or ())), set())
                for operator in OPERATORS:
                    if operator != c["operator"] and not {operator, c["operator"]} <= alike:
                        yield with_(i, lambda a, at=at, j=j, o=operator: at(a)["filters"][j].update(operator=o),
                                    f"condition {j} of {named} {operator}")
        if audience.get("combine"):
            for operator in COMBINE:
                if operator != audience["combine"][0]["operator"]:
                    yield with_(i, lambda a, o=operator: [c.update(operator=o) for c in a["combine"]],
                                f"combined by {operator}")
            for k, c in enumerate(audience["combine"]):
                if c["source_ref"] != ALL:
                    yield with_(i, lambda a, k=k: a["combine"][k].update(source_ref=ALL), f"combinator {k} of all")
        if audience["kind"] == "rulebased" and audience["source_ref"] != ALL and audience["id"] not in KEEP_NONE:
            yield with_(i, lambda a: a.update(source_ref=ALL), "of all")
        if audience["kind"] == "lookalike":
            for reach in sorted({0, 100} | {a["reach"] for a in audiences if a["kind"] == "lookalike"}):
                if reach != audience["reach"]:
                    yield with_(i, lambda a, r=reach: a.update(reach=r), f"reach {reach}")
            for exclude in (None, False, True) if audience["reach"] else ():
                if bool(exclude) != bool(audience["exclude_seed_audience"]):
                    yield with_(i, lambda a, x=exclude: a.update(exclude_seed_audience=x), f"seed left out {exclude}")


def decisive(audiences_of, payload):
    """Asserts that every one form of the payload changed changes its
    answer, or is refused; returns the answer."""
    answer, same = _undecided(audiences_of, payload)
    assert not same, same
    return answer


def _undecided(audiences_of, payload):
    """(the payload's answer, the forms whose change leaves it as it is)."""
    answer = audiences_of.users(payload)
    same = []
    for what, changed in _changed(payload):
        try:
            found = audiences_of.users(changed)
        except reference.Refused:
            continue
        if found == answer and what not in ALIKE:
            same.append(what)
    return answer, same


def decided(tables):
    """Whether every form of the rule-based request decides its answer on
    these tables (the generator draws the parts' users again until it
    does)."""
    return not _undecided(reference.Audiences(tables), generated_payload())[1]


# ---- the requests as the request compiler writes them

def compiled(kvl, messages, tag, generate, lal=None):
    """(the node the compiled request runs, its parameter files)."""
    body = {"dataRoomIdHex": "", "scopeIdHex": "", "generateAudience": generate}
    if lal is not None:
        body["lalAudience"] = lal
    request = messages["gcg.GcgRequest"].FromString(unframe(kvl.compile_ab_media_request_serialized(
        json.dumps({tag: body}), b"\x00"))).execute_compute
    (node,) = request.compute_node_ids
    return node, dict(request.parameters)


def room_parameters(kvl, messages, listing, generate=None, lal=None):
    """The parameter files a room runs with: the seed's payload and the
    lookalike payload (GENERATE and LAL) as the request compiler writes
    them, and the room's audience list `listing`."""
    from .ab_room_runs import GENERATE, LAL

    _, files = compiled(kvl, messages, "runCreateAudienceUserListLal", generate or GENERATE, lal or LAL)
    return dict(files, **{"audiences.json": json.dumps(listing)})


def pruned(value):
    """A JSON value with every member that is null left out, at every level."""
    return json.loads(json.dumps(value), object_pairs_hook=lambda members: {k: v for k, v in members if v is not None})


# How the room's audience list lists a payload's target audience, each form
# of an entry the front end may store: "whole" (its null members at the top
# left out, a creation time), "pruned" (every null member left out, at every
# level, and no creation time), "no status" (its changeable data without the
# status, which an entry may leave out: not published), "other definition"
# (an audience of the target's id, and status, with another definition:
# all of the publisher's users as its source; the target's own definition
# not listed).
LISTED_AS = ("whole", "pruned", "no status", "other definition")


def listing_of(base, statuses, form="whole"):
    """The room's audience list `base` with the target audiences of the
    payloads of `statuses` ([(payload, status)]) listed with that status in
    the form `form` (LISTED_AS)."""
    listed = copy.deepcopy(base)
    for payload, status in statuses:
        target = {a["id"]: a for a in payload["audiences"]}[payload["target_ref"]]
        mutable = {"name": target["id"], "status": status, "created_at": "2026-02-01"}
        entry = {k: v for k, v in target.items() if v is not None}
        if form == "pruned":
            entry, mutable = pruned(target), {"name": target["id"], "status": status}
        elif form == "no status":
            mutable = {"name": target["id"]}
        elif form == "other definition":
            entry = dict(entry, source_ref=ALL)
        listed["audiences"].append(dict(entry, mutable=mutable))
    return listed


# Entries of an uploaded audience list that leave out what an entry may
# leave out (the size, the seed's leaving out, the filters and combinators,
# the creation time, the changeable data whole, its status), of every
# status, as the listings of every version take them.
SPARSE_LISTING = {"version": 1, "advertiser_manifest_hash": "h", "audiences": [
    {"kind": "advertiser", "id": "s-1", "audience_type": "sports", "mutable": {"name": "A", "status": "published"}},
    {"kind": "lookalike", "id": "s-2", "source_ref": "sports", "reach": 10,
     "mutable": {"name": "B", "status": "published_as_intermediate", "created_at": "2026-02-02"}},
    {"kind": "rulebased", "id": "s-3", "source_ref": ALL, "mutable": {"name": "C", "status": "ready"}},
    {"kind": "advertiser", "id": "s-4", "audience_type": "tiny", "audience_size": 7, "mutable": {"name": "D"}},
    {"kind": "rulebased", "id": "s-5", "source_ref": "s-1", "combine": [], "mutable": None},
    {"kind": "advertiser", "id": "s-6", "audience_type": "tiny"},
    {"kind": "rulebased", "id": "s-7", "source_ref": ALL, "filters": {"boolean_op": "or", "filters": []},
     "mutable": {"status": "published", "name": "E"}}]}


# ---- the definition's refusals, sent through the room's creations

ONE_OPERATOR = ("The audiences of a rule-based audience are combined with one operator, and a difference with one "
                "audience only")


def _refused(target, *audiences):
    return {"target_ref": target, "audiences": list(audiences)}


def _all_of(attribute, *values, absent=False):
    return _refused("r", rule_based("r", "g-gender-any", joined(condition("contains_all_of", attribute, *values,
                                                                                absent=absent))),
                    advertiser("g-gender-any"))


# (what, the lookalike payload (None: the generate payload is the request),
# the request's payload, the room's safe error): every refusal of an
# audience definition the request compiler writes.
REFUSALS = [
    ("combinators of two operators", False, _refused("r", rule_based("r", "g-union", combine=[
        combinator("union", "g-union-2"), combinator("intersect", ALL)]), advertiser("g-union"),
        advertiser("g-union-2")), ONE_OPERATOR),
    ("a difference with two audiences", False, _refused("r", rule_based("r", ALL, combine=[
        combinator("diff", "g-union"), combinator("diff", "g-union-2")]), advertiser("g-union"),
        advertiser("g-union-2")), ONE_OPERATOR),
    ("a difference after a union", False, _refused("r", rule_based("r", ALL, combine=[
        combinator("union", "g-union"), combinator("diff", "g-union-2")]), advertiser("g-union"),
        advertiser("g-union-2")), ONE_OPERATOR),
    ("all of no age", False, _all_of("age"), "The filter contains_all_of on age needs exactly one value"),
    ("all of age without values", False, _all_of("age", absent=True),
     "The filter contains_all_of on age needs exactly one value"),
    ("all of two genders", False, _all_of("gender", "f", "m"),
     "The filter contains_all_of on gender needs exactly one value"),
    ("an unknown attribute", False, _refused("r", rule_based("r", ALL, joined(condition(
        "contains_any_of", "income", "x")))), "Unknown audience attribute 'income'"),
    ("an undefined source", False, _refused("r", rule_based("r", "nowhere")),
     "The requested audience needs the audience 'nowhere', which it does not define"),
    ("an undefined combinator", False, _refused("r", rule_based("r", ALL, combine=[combinator("union", "nowhere")])),
     "The requested audience needs the audience 'nowhere', which it does not define"),
    ("a cycle", False, _refused("r", rule_based("r", "r-2"), rule_based("r-2", ALL, combine=[
        combinator("intersect", "r")])), "The audience definitions refer to each other in a cycle"),
    ("a target it does not define", False, _refused("nowhere", advertiser(SEED)),
     "The requested audience names no audience of its list"),
    ("a lookalike audience without scores", False, _refused("l", lookalike("l", 10, True), advertiser(SEED)),
     "A lookalike audience needs the users scored for its seed audience"),
    ("a lookalike audience of another seed", True, _refused("l", dict(lookalike("l", 10, True),
                                                                      source_ref="g-union")),
     "The users were scored for another seed audience than the lookalike's"),
    ("all of the publisher's users as the seed", False, _refused(ALL),
     "The requested audience names no audience of its list"),
]

# A seed audience other than the advertiser's: a rule-based audience of all
# of the publisher's users, those with the planted segment, and its
# lookalike audience (scored for it, the seed left out).
RULE_SEED = {"target_ref": "g-seed", "audiences": [rule_based("g-seed", ALL, joined(
    condition("contains_any_of", "segments", "s_sport")))]}
RULE_SEED_LAL = {"target_ref": "l-seed", "audiences": [dict(lookalike("l-seed", 10, True), source_ref="g-seed")]}
