"""The HOWSO model type of the worker package on a planted-signal table:
users with the seeds' pattern are scored above the others, the model scores
the same after a pickle round trip (as when it is shipped to the Spark
workers), its temporary directories are removed, and without the library the
model type gives a safe error."""
import glob
import os
import pickle
import sys
import tempfile

import numpy as np
import pytest

from enclave.harness import RESOURCES
from worker_import import imported_from

RUN_SECONDS = 40  # rough time of the longest unit of work here (the workers start it early)

PACKAGE_ROOT = RESOURCES / "worker_packages"

FEATURES = 12


def _users(rng, count, pattern):
    x = rng.normal(size=(count, FEATURES))
    if pattern:
        x[:, :3] += 2.0
    return x.astype(np.float32)


def _directories():
    return set(glob.glob(os.path.join(tempfile.gettempdir(), "zv-howso-*")))


@pytest.fixture(scope="module")
def package():
    with imported_from(PACKAGE_ROOT, "zv_media_vud.steps.models", "zv_media_vud.error") as modules:
        yield modules


def test_howso_scores_the_planted_signal_above_the_rest(package, monkeypatch, tmp_path):
    _models, _ = package
    pytest.importorskip("howso.engine")
    # A temporary folder of the test's own, so that other processes' files do
    # not count as left behind.
    monkeypatch.setattr(tempfile, "tempdir", str(tmp_path))
    rng = np.random.default_rng(7)
    x = np.concatenate([_users(rng, 100, True), _users(rng, 300, False)])
    y = np.concatenate([np.ones(100, dtype=np.int32), np.zeros(300, dtype=np.int32)])
    signal, rest = _users(rng, 150, True), _users(rng, 150, False)
    before = _directories()
    model, evaluation = _models.train("HOWSO", x, y)
    assert evaluation["auc"] > 0.9 and evaluation["roc_curve"][-1] == [1.0, 1.0]
    scores = model.predict_proba(np.concatenate([signal, rest]))
    assert scores.shape == (300, 2) and np.allclose(scores.sum(axis=1), 1.0)
    ones = scores[:, 1]
    assert (ones[:150, None] > ones[None, 150:]).mean() > 0.95
    shipped = pickle.loads(pickle.dumps(model))
    assert np.allclose(shipped.predict_proba(np.concatenate([signal, rest])), scores)
    del model, shipped
    assert _directories() == before


def test_howso_without_the_library_is_a_safe_error(package, monkeypatch):
    _models, error_module = package
    monkeypatch.setitem(sys.modules, "howso.engine", None)
    assert _models.howso_missing() == "Model type HOWSO needs the howso-engine library, which is not installed"
    with pytest.raises(error_module.MediaVudError) as error:
        _models._estimator("HOWSO")
    assert error.value.safe and error.value.message == _models.HOWSO_MISSING
