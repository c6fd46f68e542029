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
  none ([]) and without values (null); joined by "and" and by "or", with
  conditions and without any; the filters of an audience and of a
  combinator;
- combinators: "intersect", "union" (two at once) and "diff";
- lookalike audiences of a reach of 0, of a whole percentage that is not a
  whole number of users, of 100, the seed left out, kept and not said; a
  reach is written as a whole number (the request compiler refuses one that
  is not), one above 100 the room refuses;
- activation: the creation of both user lists, both parties' estimates and
  retrievals of each, the audience published and not published side by
  side (the publisher's only of a published one).

Each form's part of its request is cut from an advertiser audience of its
own ("g-..."), no user in two, drawn from the users of every kind its
predicate tells apart (relevant or not, each value, a row without it, no
row); `decisive` proves, with the reference, that each form decides: any
one operator, joining, combination, reach, seed switch, filter or source
changed changes the answer (or is refused).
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
REACHES = (0, 7, 100)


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
        return "no row" if row is None else ("none" if row[at] is None else row[at])

    def segment_kind(user):
        segments = held.get(user, set())
        return {(True, True): "s_1 and s_2", (True, False): "s_1", (False, True): "s_2"}.get(
            ("s_1" in segments, "s_2" in segments), "other" if segments else "none")

    classifiers = {
        "gender": lambda u: value(u, 1),
        "age": lambda u: value(u, 0),
        "segments": segment_kind,
        "gender and segments": lambda u: (value(u, 1), segment_kind(u)),
        "relevance": lambda u: None,
        "seed": lambda u: (u in seeds, value(u, 1)),
    }
    kinds = {}
    for name, classify in classifiers.items():
        found = kinds.setdefault(name, {})
        for user in single:
            found.setdefault((user in relevant, classify(user)), []).append(user)
    return kinds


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
    ("all-users", "relevance", lambda g: [rule_based(g, ALL, combine=[combinator("intersect", g)])], None),
    ("rule-source", "age", lambda g: [rule_based(g + "-1", g, joined(condition("not_empty", "gender"))), rule_based(
        g, g + "-1", joined(condition("contains_none_of", "age", "18-24")))], None),
]
# The parts of the lookalike request's target, each of a lookalike audience
# of the seed.
LAL_PARTS = [
    ("lal-0", lambda g: [lookalike("l-0", 0, True), rule_based(g, g, combine=[combinator("union", "l-0")])]),
    ("lal-100", lambda g: [lookalike("l-100", 100, False), rule_based(g, g, combine=[
        combinator("intersect", "l-100", joined(condition("not_empty", "gender")))])]),
    ("lal-100-without-seed", lambda g: [lookalike("l-100x", 100, True), rule_based(
        g, "l-100x", combine=[combinator("intersect", g)])]),
]
TARGET, LAL_TARGET = "g-rule", "g-lal"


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
    return {"target_ref": TARGET, "audiences": _unique([target] + audiences)}


def generated_lal_payload():
    """The lookalike payload: the seed's lookalike audience of reach 7 (the
    seed's leaving out unsaid) as the source of a rule-based union with
    every lookalike part."""
    audiences = [lookalike("l-7", 7, None)]
    combine = []
    for part, how in LAL_PARTS:
        name = _part_name(part)
        audiences.append(advertiser(name))
        audiences += [dict(a, id="q-" + part) if a["id"] == name and a["kind"] == "rulebased" else a for a in how(name)]
        combine.append(combinator("union", "q-" + part))
    return {"target_ref": LAL_TARGET, "audiences": _unique([rule_based(LAL_TARGET, "l-7", None, combine)] + audiences)}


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
    types.update({_part_name(part): "seed" for part, _ in LAL_PARTS})
    return types


def audience_rows(tables, first):
    """The advertiser's audience rows of the parts: PER_KIND users of every
    kind of each part's classifier, no user in two parts ({user: its
    matching id} `first`)."""
    gen = generated.rng("ab_media/requests")
    kinds, used, rows = _kinds(tables), set(), []
    for audience_type, classifier in audience_types().items():
        for kind in sorted(kinds[classifier], key=repr):
            free = [u for u in kinds[classifier][kind] if u not in used]
            chosen = gen.sample(free, min(PER_KIND, len(free)))
            used.update(chosen)
            rows += [(first[u], audience_type) for u in chosen]
    return rows


# ---- the one form changed: each must change the answer

# The filters that keep every user of their source, and the audiences that
# keep none of theirs, by the rules' words: leaving them out, or taking all
# of the publisher's users, changes nothing.
KEEP_EVERY = {"g-gender-without-values", "q-segments-all-of-none", "g-and-of-none"}
KEEP_NONE = {"q-gender-no-values", "q-or-of-none"}
# The changes the rules make alike otherwise: a lookalike audience of reach
# 100 that keeps its seed is all of the publisher's users; one of reach 0
# holds none, its seed left out or not (and taking none away changes
# nothing).
ALIKE = {"q-lal-100: combinator 0 of all", "q-lal-0: combined by diff"}


def _changed(payload):
    """Every payload with one form of it changed: each condition's operator,
    each joining, each audience's combination, each filter left out, each
    source made all of the publisher's users, each reach and seed switch."""
    audiences = payload["audiences"]

    def with_(index, change, what):
        out = copy.deepcopy(payload)
        change(out["audiences"][index])
        return f"{audiences[index]['id']}: {what}", out

    for i, audience in enumerate(audiences):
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
            for reach in REACHES:
                if reach != audience["reach"]:
                    yield with_(i, lambda a, r=reach: a.update(reach=r), f"reach {reach}")
            for exclude in (None, False, True) if audience["reach"] else ():
                if bool(exclude) != bool(audience["exclude_seed_audience"]):
                    yield with_(i, lambda a, x=exclude: a.update(exclude_seed_audience=x), f"seed left out {exclude}")


def decisive(audiences_of, payload):
    """Asserts that every one form of the payload changed changes its
    answer, or is refused; returns the answer."""
    answer = audiences_of.users(payload)
    same = []
    for what, changed in _changed(payload):
        try:
            found = audiences_of.users(changed)
        except reference.Refused:
            continue
        if found == answer and what not in ALIKE:
            same.append(what)
    assert not same, same
    return answer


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


def listing_of(base, statuses):
    """The room's audience list `base` with the target audiences of the
    payloads of `statuses` ([(payload, status)]) listed with that status,
    their members that are null left out (the rooms compare definitions
    without them)."""
    listed = copy.deepcopy(base)
    for payload, status in statuses:
        target = {a["id"]: a for a in payload["audiences"]}[payload["target_ref"]]
        listed["audiences"].append(dict({k: v for k, v in target.items() if v is not None},
                                        mutable={"name": target["id"], "status": status, "created_at": "2026-02-01"}))
    return listed
