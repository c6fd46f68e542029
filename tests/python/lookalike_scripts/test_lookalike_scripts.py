"""The lookalike enclave scripts run as the enclave runs them: a container
directory stands for /input, /output and the package directory, the scripts
are the embedded texts (templates rendered as the build renders them) with
only those roots moved, the worker package is the
checked-in archive, and a stand-in provides the enclave's safe-error guard."""
import json
import pathlib
import subprocess
import sys

import pytest

from enclave.harness import ENCLAVE_STAND_IN, RESOURCES, load_renderer, moved_roots, unpack
from enclave import strict_json
from worker_import import imported_from

SCRIPTS = RESOURCES / "lookalike_media"
render_template = load_renderer()


class Container:
    def __init__(self, root, version="v3", archive=None):
        """`archive`: (file under lookalike_media/, mount name) of the package,
        else that of compute `version`."""
        self.root = pathlib.Path(root)
        for name in ("input", "output", "tmp"):
            (self.root / name).mkdir(parents=True)
        source, mount = archive or (f"zv_media_vud_{version}.tar.gz", "zv_media_vud.tar.gz")
        (self.root / "input" / mount).write_bytes((SCRIPTS / source).read_bytes())
        (self.root / "input" / "lm_vud_config.json").write_text('{"modelEvaluation":null,"enableDebugMode":false}')

    def put(self, path, content):
        target = self.root / path.lstrip("/")
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_text(content if isinstance(content, str) else json.dumps(content))

    def run(self, script, version=2):
        path = SCRIPTS / script
        text = render_template.render_file(path, version) if script.endswith(".in") else path.read_text()
        # The flat rooms' scripts unpack their package into "/tmp" itself.
        text = moved_roots(text, self.root, ('"/input/', '"/output/', '"/input"', '"/tmp/', '"/tmp"'),
                           {'"/tmp/zv-media-vud"': '/tmp"'})
        path = self.root / "script.py"
        path.write_text(text)
        return subprocess.run([sys.executable, str(path)], env={"PYTHONPATH": str(ENCLAVE_STAND_IN)},
                              capture_output=True, text=True, timeout=60)

    def output(self, name):
        return strict_json.loads((self.root / "output" / name).read_text())


ENTRIES = [{"audience_type": "shoes", "reach": 10, "is_published": True},
           {"audience_type": "hats", "reach": 20},
           {"audience_type": "shoes", "reach": 30, "is_published": False},
           {"audience_type": "bags", "reach": 5, "is_published": True}]
CONFIG = {"advertiser_manifest_hash": "ab12", "activated_audiences": ENTRIES}


@pytest.mark.parametrize("config, everything, published", [
    (None, {"advertiser_manifest_hash": None, "activated_audiences": []},
     {"advertiser_manifest_hash": None, "activated_audiences": []}),
    ("", {"advertiser_manifest_hash": None, "activated_audiences": []},
     {"advertiser_manifest_hash": None, "activated_audiences": []}),
    (CONFIG, CONFIG, {"advertiser_manifest_hash": "ab12", "activated_audiences": [ENTRIES[0], ENTRIES[3]]}),
    ({"activated_audiences": [ENTRIES[1]]}, {"advertiser_manifest_hash": None, "activated_audiences": [ENTRIES[1]]},
     {"advertiser_manifest_hash": None, "activated_audiences": []}),
])
def test_activated_audience_views(tmp_path, config, everything, published):
    for script, expected in [("view_activated_audiences.py", everything),
                             ("view_published_activated_audiences.py", published)]:
        container = Container(tmp_path / script)
        if config is not None:
            container.put("/input/activated_audiences.json", config)
        result = container.run("scripts/" + script)
        assert result.returncode == 0, result.stderr
        assert container.output("activated_audiences.json") == expected


def audience(kind, reach):
    return {"audience_type": kind, "reach": reach, "aggregations": [{"id": kind, "aggregation": [], "rows": []}]}


@pytest.mark.parametrize("config, kept", [
    (CONFIG, [audience("bags", 5), audience("shoes", 10)]),
    (None, []),
    ({"activated_audiences": [ENTRIES[1], ENTRIES[2]]}, []),
])
def test_modelled_audience_insights_view(tmp_path, config, kept):
    container = Container(tmp_path)
    if config is not None:
        container.put("/input/activated_audiences.json", config)
    insights = [audience("bags", 5), audience("hats", 20), audience("shoes", 30), audience("shoes", 10)]
    container.put("/input/modelled_audience_insights/segments.json", {"audiences": insights})
    result = container.run("scripts/modelled_audience_insights_view.py")
    assert result.returncode == 0, result.stderr
    assert container.output("segments.json") == {"audiences": kept}


# The user-list retrieval of every lookalike room: (template, version,
# package archive) of the later computes, compute version 1 and the flat
# rooms, which share one step of the package.
RETRIEVALS = {
    "computes": ("scripts/get_lookalike_audience.py.in", 2, None),
    "compute v1": ("scripts/get_lookalike_audience.py.in", 1, ("zv_media_vud_v1.tar.gz", "zv_media_vud.tar.gz")),
    "flat v2": ("legacy/get_lookalike_audience.py.in", 2,
                ("legacy/zv_media_vud-0.3.0.tar.gz", "zv_media_vud-0.3.0.tar.gz")),
}


@pytest.mark.parametrize("retrieval", RETRIEVALS)
@pytest.mark.parametrize("requested, users_file, error", [
    ({"audienceType": "shoes", "reach": 10.0}, "users_001.csv", None),
    ({"audienceType": "hats", "reach": 20.0}, "users_002.csv",
     "The requested (audience, reach) is not in the list of published audiences"),
    # A published pair that no list was created for: the text names the
    # audience, not a path.
    ({"audienceType": "bags", "reach": 5.0}, None,
     "No users were created for the requested audience 'bags' at reach 5.0: create_activated_audiences lists no "
     "such audience"),
    ({"audienceType": "shoes", "reach": 10.0}, "missing.csv",
     "/input/create_activated_audiences/missing.csv' containing the requested audience users"),
    # A listed name that leads out of the created lists' directory.
    ({"audienceType": "shoes", "reach": 10.0}, "../activated_audiences.json",
     "An activated audience names an invalid users file"),
    ({"audienceType": "shoes", "reach": 10.0}, "/input/activated_audiences.json",
     "An activated audience names an invalid users file"),
    # Without an activation file nothing is published.
    ({"audienceType": "shoes", "reach": 10}, "no activation file",
     "The requested (audience, reach) is not in the list of published audiences"),
])
def test_get_lookalike_audience(tmp_path, retrieval, requested, users_file, error):
    script, version, archive = RETRIEVALS[retrieval]
    container = Container(tmp_path, archive=archive)
    if users_file != "no activation file":
        container.put("/input/activated_audiences.json", CONFIG)
    container.put("/input/requested_audience.json", requested)
    created = [{"audience_type": "shoes", "reach": 10, "users_file": "users_001.csv"},
               {"audience_type": "hats", "reach": 20, "users_file": "users_002.csv"}]
    if users_file not in (None, "users_001.csv", "users_002.csv", "no activation file"):
        created[0]["users_file"] = users_file
    container.put("/input/create_activated_audiences/activated_audience_users.json", {"activated_audiences": created})
    container.put("/input/create_activated_audiences/users_001.csv", "user_id\nu1\nu2\n")
    container.put("/input/create_activated_audiences/users_002.csv", "user_id\nu3\n")
    result = container.run(script, version)
    if error is None:
        assert result.returncode == 0, result.stderr
        assert (tmp_path / "output" / "audience_users.csv").read_text() == "user_id\nu1\nu2\n"
    else:
        # Errors meant for the publisher: their text reaches them.
        assert result.returncode == 3
        assert "safe error: " in result.stderr and error in result.stderr
        assert not (tmp_path / "output" / "audience_users.csv").exists()


def test_embeddings_ingestion_without_a_table_does_nothing(tmp_path):
    container = Container(tmp_path)
    (tmp_path / "input" / "lm_vud_config.json").write_text("not json")  # not even read
    result = container.run("scripts/ingest_embeddings.py.in")
    assert result.returncode == 0, result.stderr


@pytest.fixture
def package(tmp_path, request):
    unpack((SCRIPTS / f"zv_media_vud_{request.param}.tar.gz").read_bytes(), tmp_path)
    with imported_from(tmp_path, "zv_media_vud.families.lookalike_media") as (zv,):
        yield zv, request.param


INSIGHTS = dict(db_path="db", output_dir="out", segments_path="s", relevant_users_path="r", demographics_path=None,
                round_floats_to=3, min_postmatch_postround_segment_size=100, min_overlap_size_in_statistics=150,
                drop_na_segments=True, store_results_as_csv=False)


@pytest.mark.parametrize("package", ["v2", "v3"], indirect=True)
def test_package_versions_and_configuration(package):
    zv, version = package
    # The version's own count handling is accepted (the inputs are missing here).
    with pytest.raises(zv.MediaVudError, match="requires segments information"):
        zv.compute_data_insights(**INSIGHTS, **({"round_counts_to": 100} if version == "v2" else {"add_noise": True}))
    with pytest.raises(TypeError):
        zv.compute_data_insights(**INSIGHTS, **({"add_noise": True} if version == "v2" else {"round_counts_to": 100}))
    config = {"modelEvaluation": {"preScopeMerge": ["ROC_CURVE"], "postScopeMerge": []}, "enableDebugMode": True}
    assert zv.init_from_config(config) == config and zv.current_config() == config
    for bad in ({"modelEvaluation": None}, {"modelEvaluation": {"preScopeMerge": ["X"], "postScopeMerge": []},
                                            "enableDebugMode": False}):
        with pytest.raises(zv.MediaVudError):
            zv.init_from_config(bad)
    with pytest.raises(AttributeError):
        zv.no_such_entry_point


@pytest.mark.parametrize("package", ["v3"], indirect=True)
@pytest.mark.parametrize("config, message", [
    ([], "The room configuration must be an object with the keys enableDebugMode and modelEvaluation; found []"),
    ({"modelEvaluation": None}, "The room configuration must hold exactly the keys enableDebugMode and "
                                "modelEvaluation; found modelEvaluation"),
    ({"modelEvaluation": None, "enableDebugMode": None, "x": 1},
     "The room configuration must hold exactly the keys enableDebugMode and modelEvaluation; found enableDebugMode, "
     "modelEvaluation, x"),
    ({"modelEvaluation": [], "enableDebugMode": None}, "The room configuration's modelEvaluation must be null or an "
                                                      "object with the lists preScopeMerge and postScopeMerge; found []"),
    ({"modelEvaluation": {"preScopeMerge": ["ROC_CURVE", "X"], "postScopeMerge": []}, "enableDebugMode": None},
     "The room configuration's modelEvaluation.preScopeMerge must be a list of evaluation kinds among ROC_CURVE, "
     'DISTANCE_TO_EMBEDDING, JACCARD; found ["ROC_CURVE", "X"]'),
    ({"modelEvaluation": {"preScopeMerge": []}, "enableDebugMode": None},
     "The room configuration's modelEvaluation.postScopeMerge must be a list of evaluation kinds among ROC_CURVE, "
     "DISTANCE_TO_EMBEDDING, JACCARD; found null"),
    ({"modelEvaluation": None, "enableDebugMode": "yes"},
     "The room configuration's enableDebugMode must be true, false or null; found \"yes\""),
])
def test_refused_configurations_say_what_was_found(package, config, message):
    zv, _ = package
    with pytest.raises(zv.MediaVudError) as raised:
        zv.init_from_config(config)
    assert raised.value.safe and raised.value.message == message
