"""The switches of the lookalike rooms the other way: compute versions 1 to
3 of the "v3" rooms as creation makes them without debug mode and without
the model evaluation (test_lookalike_room_runs.py runs them with both),
each archive run whole as there, on the same planted tables, and every
test of room_runs.py on it: no node writes a timer report, no debug copy
and no model quality report is placed, and what each party sees of the
rest is as in the rooms with the switches on. The flat rooms and compute
version 0 have no such switch.

Both ways, the compiled rooms differ by the switches only: the debug copies,
the report and its copies, and the configuration file the scripts read."""
import json

import pytest

from lookalike_scripts import room_runs
from lookalike_scripts.room_runs import ROOMS, compile_room, run_room
from enclave.harness import placed_contents

SPREAD = "enclave"  # the test workers take the tests of each room together
RUN_SECONDS = 15  # rough time of the longest unit of work here (the workers start it early)

# The tests every room runs, those of room_runs.py.
globals().update({name: getattr(room_runs, name) for name in room_runs.SHARED_TESTS})

OFF = ["compute-v1-off", "compute-v2-off", "compute-v3-off"]


@pytest.fixture(scope="module", params=OFF)
def enclave(request, kvl, messages, tmp_path_factory):
    return run_room(kvl, messages, request.param, tmp_path_factory.mktemp(request.param))


@pytest.mark.parametrize("off", OFF)
def test_the_switches_change_the_debug_copies_the_report_and_the_configuration_only(kvl, messages, off):
    on = off[:-len("-off")]
    rooms = {name: compile_room(kvl, messages, name) for name in (on, off)}
    report = "retrieve_model_quality_report"
    switched = {n for n in rooms[on].containers() if n.endswith(("_log", "_timer_report")) or n.startswith(report)}
    assert report in switched and len(switched) == 2 * 14 + 1
    assert sorted(rooms[off].containers()) == sorted(set(rooms[on].containers()) - switched)
    for node in rooms[off].containers():
        assert rooms[off].mounts(node) == rooms[on].mounts(node), node
    contents = {name: placed_contents(room) for name, room in rooms.items()}
    configuration = "lm_vud_config.json"
    assert {k: v for k, v in contents[on].items() if k != configuration and not k.startswith(report)} == \
        {k: v for k, v in contents[off].items() if k != configuration}
    # What the scripts read of the switches.
    assert json.loads(contents[on][configuration]) == {"modelEvaluation": ROOMS[on].evaluation,
                                                       "enableDebugMode": True}
    assert json.loads(contents[off][configuration]) == {"modelEvaluation": None, "enableDebugMode": False}
