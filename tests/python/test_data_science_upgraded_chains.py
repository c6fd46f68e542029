"""Interactive data science rooms whose commits pin each other, upgraded to
the newest version: the upgraded room compiles, each of its commits verifies
against the context before it, and each pin that named a state after a
commit names that state as the newest version compiles it."""
import json

import pytest

import ds_rooms as d
import test_data_science_v2_model as v2
import test_data_science_v6_model as v6

ROOM_ID = bytes(range(32))
OLDER = [f"v{n}" for n in range(4, 16)]


def node(version, node_id, kind):
    n = int(version[1:])
    made = v2.v2_node(node_id, kind) if n <= 5 else v6.v6_node(node_id, kind) if n <= 8 else d.node(node_id, kind)
    table = made["kind"].get("leaf", {}).get("kind", {}).get("table")
    if table is not None and version in d.NO_DROPPING:
        table["validationNode"]["dropInvalidRows"] = False
    return made


def config(version):
    n = int(version[1:])
    make = v2.v2_config if n <= 5 else v6.v6_config if n <= 8 else (lambda _v, *a, **k: d.configuration(*a, **k))
    return make(version, [node(version, "t", "table"), node(version, "r", "raw")],
                [d.participant("owner@x", ("dataOwner", "t"), ("dataOwner", "r")),
                 d.participant("ana@x", ("analyst", "t"))])


def chain(kvl, version, steps):
    """The interactive room of `version` whose commits are `steps`, each
    (node, analysts, state its pin names: an index or a pin text), every pin
    of a state computed from the commits as that version compiles them; the
    room compiles at its version. Gives the room and the states each commit
    names (None for a pin text given as is)."""
    base = config(version)
    records, bare, named = [], [], []
    for i, (new_node, analysts, state) in enumerate(steps):
        pin = state if isinstance(state, str) else d.pin_after(ROOM_ID, bare[:state]).hex()
        record = d.commit_record(f"c{i}", ROOM_ID, b"", new_node, analysts)
        record["historyPin"] = pin
        records.append(record)
        named.append(None if isinstance(state, str) else state)
        out = d.compile_room_text(kvl, d.text(d.interactive_room(version, base, records)))
        bare.append(d.unframe(out.commits[-1]))
    return d.interactive_room(version, base, records), named


def upgraded_chain(kvl, room):
    """The upgraded room's commits, each verified against the context before
    it and compiled through it to the commit the room compile gives; and the
    bare configuration commits."""
    upgraded = json.loads(kvl.upgrade_data_science_data_room_to_latest(d.text(room)))
    interactive = upgraded["v16"]["interactive"]
    out = d.compile_room_text(kvl, d.text(upgraded))
    assert kvl.verify_data_room(out.data_room, out.commits, out.high_level).encode() == out.high_level
    context = kvl.compile_data_science_data_room(
        d.text(d.interactive_room("v16", interactive["initialConfiguration"], as_given=True))).commit_context
    for record, compiled in zip(interactive["commits"], out.commits, strict=True):
        high_level = d.compact({"v16": record})
        assert kvl.verify_configuration_commit(compiled, high_level, context).encode() == high_level
        step = kvl.compile_data_science_commit(d.text({"v16": record}), context)
        assert step.commit == compiled
        context = step.commit_context
    return interactive["commits"], [d.unframe(c) for c in out.commits]


def assert_pins_name_the_newest_states(kvl, room, named):
    commits, bare = upgraded_chain(kvl, room)
    given = room[next(iter(room))]["interactive"]["commits"]
    for record, before, state in zip(commits, given, named, strict=True):
        if state is None or state == 0:
            assert record["historyPin"] == before["historyPin"]  # as written
        else:
            assert record["historyPin"] == d.pin_after(ROOM_ID, bare[:state]).hex()
    return commits


# The first commit of each case compiles to other bytes at the newest
# version. The second commit names the state after the first; so does the
# third, merged onto it; the fourth names the initial state in capitals.
FIRST_COMMITS = (
    [(v, "data owner made analyst", "sql", ["owner@x"]) for v in ["v4", "v5", "v6", "v7", "v8"]]
    + [("v6", "match", "match", ["new@x"])]
    + [(v, "table leaf", "table", []) for v in OLDER])


@pytest.mark.parametrize("version, kind, analysts", [(v, k, a) for v, _, k, a in FIRST_COMMITS],
                         ids=[f"{c[0]}-{c[1]}" for c in FIRST_COMMITS])
def test_upgraded_chain_compiles_and_names_the_newest_states(kvl, version, kind, analysts):
    upper_initial = d.initial_pin(ROOM_ID).hex().upper()
    room, named = chain(kvl, version, [
        (node(version, "n0", kind), analysts, 0),
        (node(version, "n1", "sql"), ["owner@x", "new@x"], 1),
        (node(version, "n2", "sql"), ["ana@x"], 1),
        (node(version, "n3", "sql"), ["owner@x"], upper_initial),
    ])
    commits = assert_pins_name_the_newest_states(kvl, room, named)
    assert commits[3]["historyPin"] == upper_initial
    # The first commit's configuration commit differs between the versions:
    # the pin of the state after it had to change.
    assert commits[1]["historyPin"] != room[version]["interactive"]["commits"][1]["historyPin"]


def test_a_pin_that_names_no_state_stays_as_written(kvl):
    room, _ = chain(kvl, "v4", [(node("v4", "n0", "table"), [], 0), (node("v4", "n1", "sql"), [], 1)])
    records = room["v4"]["interactive"]["commits"]
    records.append(d.commit_record("c2", ROOM_ID, bytes(32), node("v4", "n2", "sql")))
    records.append(dict(d.commit_record("c3", ROOM_ID, b"", node("v4", "n3", "sql")), historyPin="zz"))
    upgraded = kvl.upgrade_data_science_data_room_to_latest(d.text(room))
    commits = json.loads(upgraded)["v16"]["interactive"]["commits"]
    assert commits[1]["historyPin"] != records[1]["historyPin"]
    assert [c["historyPin"] for c in commits[2:]] == [bytes(32).hex(), "zz"]
    with pytest.raises(OSError, match="History pin does not refer to an existing history"):
        kvl.compile_data_science_data_room(upgraded)


@pytest.mark.parametrize("version", ["v9", "v15"])
def test_a_chain_the_newest_version_compiles_alike_keeps_every_byte(kvl, version):
    room, named = chain(kvl, version, [
        (node(version, f"n{i}", kind), ["owner@x", "new@x"], state)
        for i, (kind, state) in enumerate([("sql", 0), ("python", 1), ("sql", 1), ("rScript", 3)])])
    upgraded = kvl.upgrade_data_science_data_room_to_latest(d.text(room))
    assert upgraded.encode() == d.compact({"v16": room[version]})
    assert_pins_name_the_newest_states(kvl, room, named)
