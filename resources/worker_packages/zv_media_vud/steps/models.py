"""The lookalike models: training on a sample of the users, evaluation on a
held-out part of it, and scoring of every user in the Spark session.

A model is trained per audience: the audience's matched users that have
features are the positives, a random sample of the other users with features
the negatives. The trained model is shipped to the Spark workers and scores
every candidate there, so scoring scales with the cluster while training
stays bounded by the sample sizes below.
"""
from __future__ import annotations

import contextlib
import enum
import os
import tempfile
from typing import TYPE_CHECKING, Any, Iterator, Mapping, Optional, Sequence

from ..error import MediaVudError

if TYPE_CHECKING:
    import numpy as np

__all__ = [
    "ModelType", "MAX_POSITIVES", "NEGATIVE_RATIO", "MAX_NEGATIVES", "HOLDOUT_SHARE", "ROC_POINTS", "MIN_CLASS_SIZE",
    "SEED", "HOWSO_MAX_SAMPLE", "HOWSO_MISSING", "TOO_FEW_TO_TRAIN", "OutOfFold", "model_name", "howso_missing",
    "model_type_error", "roc_curve", "train", "sample_sizes", "training_plan", "labelled", "train_evaluated",
    "train_audience",
]


class ModelType(enum.Enum):
    """The lookalike model types: gradient-boosted trees, logistic
    regression, nearest neighbours, and HOWSO (the howso-engine library)."""

    XGB = "XGB"
    LOGIT = "LOGIT"
    KNN = "KNN"
    HOWSO = "HOWSO"


def model_name(model_type: Any) -> str:
    """The name of a model type (a ModelType or its name)."""
    return str(getattr(model_type, "value", model_type))

# Bounds of a training sample: at most this many positives and negatives
# (negatives at most NEGATIVE_RATIO times the positives).
MAX_POSITIVES = 50_000
NEGATIVE_RATIO = 4
MAX_NEGATIVES = 200_000
# Share of the sample held out for the evaluation.
HOLDOUT_SHARE = 0.25
# Points kept of a ROC curve.
ROC_POINTS = 101
# Fewest positives (and negatives) a model is trained on.
MIN_CLASS_SIZE = 10
SEED = 20240611
# Models train on one thread: the samples are bounded (MAX_POSITIVES and
# MAX_NEGATIVES), and on a machine whose cores are busy with other work,
# threads that wait for each other make a fit several times slower.
THREADS = 1
# A HOWSO model is trained on at most this many users of a sample (a random
# subset of it): its native engine fits far slower than the other model
# types, about 25 seconds for 2,000 users of 16 features on one thread with
# the narrowed search below.
HOWSO_MAX_SAMPLE = 2_000
# The hyperparameter search of a HOWSO model is narrowed to one point of its
# grid (k = 8 neighbours, p = 1, distance transform -1): the full search took
# about 65 seconds for those 2,000 users and scored no better on a
# planted-signal sample (AUC 0.92 against 0.94).
HOWSO_ANALYSIS = {"k_values": [8], "p_values": [1], "dt_values": [-1]}
HOWSO_MISSING = "Model type HOWSO needs the howso-engine library, which is not installed"


class _HowsoClassifier:
    """A HOWSO classifier with fit(x, y) and predict_proba(x) ([p0, p1]
    columns). Each fit and each scoring runs the engine in a temporary
    directory that is removed when it ends; between them the model is kept
    as the bytes of its saved trained model, so it pickles (to score on the
    Spark workers) as they are. The engine's version check, which would use
    the network, is off, and it runs its single-threaded library."""

    _LABEL = "label"
    _FILE = "model.caml"

    def __init__(self) -> None:
        self._saved: Optional[bytes] = None
        self._features: list[str] = []

    @contextlib.contextmanager
    def _engine(self) -> Iterator[tuple[Any, str, list[Any]]]:
        """(client, directory) of an engine working in a temporary directory."""
        try:
            from howso.client.pandas import HowsoPandasClient
        except ImportError as error:
            raise MediaVudError.from_safe(HOWSO_MISSING) from error
        with tempfile.TemporaryDirectory(prefix="zv-howso-") as directory:
            client = HowsoPandasClient(version_check=False, default_persist_path=directory,
                                       amalgam={"library_postfix": "-st", "execution_trace_dir": directory})
            trainees: list[Any] = []
            try:
                yield client, directory, trainees
            finally:
                for trainee in trainees:
                    try:
                        trainee.delete()
                    except Exception:  # noqa: the engine's own clean-up; the directory goes regardless
                        pass

    def fit(self, x: Any, y: Any) -> _HowsoClassifier:
        """Trains on the rows of x labelled y (at most HOWSO_MAX_SAMPLE of them)."""
        import numpy as np
        import pandas as pd
        from howso.engine import Trainee

        x, y = np.asarray(x, dtype=float), np.asarray(y).astype(int)
        if len(y) > HOWSO_MAX_SAMPLE:
            keep = np.sort(np.random.default_rng(SEED).permutation(len(y))[:HOWSO_MAX_SAMPLE])
            x, y = x[keep], y[keep]
        self._features = [f"x{i}" for i in range(x.shape[1])]
        cases = pd.DataFrame(x, columns=self._features)
        cases[self._LABEL] = y
        attributes = {name: {"type": "continuous"} for name in self._features}
        attributes[self._LABEL] = {"type": "nominal", "data_type": "number"}
        with self._engine() as (client, directory, trainees):
            trainee = Trainee(features=attributes, client=client)
            trainees.append(trainee)
            trainee.set_random_seed(SEED)
            trainee.train(cases, features=self._features + [self._LABEL])
            trainee.analyze(context_features=self._features, action_features=[self._LABEL], **HOWSO_ANALYSIS)
            path = os.path.join(directory, self._FILE)
            trainee.save(path)
            with open(path, "rb") as file:
                self._saved = file.read()
        return self

    def predict_proba(self, x: Any) -> np.ndarray:
        """The [p0, p1] probabilities of the rows of x."""
        import numpy as np
        import pandas as pd
        from howso.engine import load_trainee

        if self._saved is None:
            raise MediaVudError.from_safe("The HOWSO model has not been trained")
        x = np.asarray(x, dtype=float)
        if len(x) == 0:
            return np.zeros((0, 2))
        with self._engine() as (client, directory, trainees):
            path = os.path.join(directory, self._FILE)
            with open(path, "wb") as file:
                file.write(self._saved)
            trainee = load_trainee(path, client=client)
            trainees.append(trainee)
            result = trainee.react(pd.DataFrame(x, columns=self._features), context_features=self._features,
                                   action_features=[self._LABEL],
                                   details={"categorical_action_probabilities": True})
        found: list[float] = []
        for case in result["details"]["categorical_action_probabilities"]:
            probabilities = {str(k): float(v) for k, v in (case.get(self._LABEL) or {}).items()}
            found.append(probabilities.get("1", probabilities.get("1.0", 0.0)))
        ones = np.clip(np.array(found, dtype=float), 0.0, 1.0)
        return np.column_stack([1.0 - ones, ones])


def howso_missing() -> Optional[str]:
    """HOWSO_MISSING when the howso-engine library cannot be imported, else None."""
    try:
        import howso.engine  # noqa: F401
    except ImportError:
        return HOWSO_MISSING
    return None


def model_type_error(model_type: Any) -> Optional[str]:
    """Why a model type cannot be trained here, or None."""
    name = model_name(model_type)
    if name == ModelType.HOWSO.value:
        return howso_missing()
    if name not in (ModelType.XGB.value, ModelType.LOGIT.value, ModelType.KNN.value):
        return f"Unknown model type {name}"
    return None


def _estimator(model_type: Any) -> Any:
    """A new estimator of the model type (a ModelType or its name)."""
    name = getattr(model_type, "value", model_type)
    if name == "XGB":
        try:
            import xgboost
        except ImportError as error:
            raise MediaVudError.from_safe("Model type XGB needs the xgboost library, which is not installed") from error
        return xgboost.XGBClassifier(n_estimators=100, max_depth=4, learning_rate=0.2, subsample=0.9,
                                     tree_method="hist", n_jobs=THREADS, random_state=SEED, verbosity=0)
    if name == "HOWSO":
        if howso_missing():
            raise MediaVudError.from_safe(HOWSO_MISSING)
        return _HowsoClassifier()
    try:
        from sklearn.linear_model import LogisticRegression
        from sklearn.neighbors import KNeighborsClassifier
        from sklearn.pipeline import make_pipeline
        from sklearn.preprocessing import StandardScaler
    except ImportError as error:
        raise MediaVudError.from_safe(f"Model type {name} needs the scikit-learn library, which is not installed") \
            from error
    if name == "LOGIT":
        return make_pipeline(StandardScaler(), LogisticRegression(max_iter=500))
    if name == "KNN":
        return make_pipeline(StandardScaler(), KNeighborsClassifier(n_neighbors=25, weights="distance"))
    raise MediaVudError.from_safe(f"Unknown model type {name}")


def roc_curve(labels: np.ndarray, scores: np.ndarray) -> tuple[float, list[list[float]]]:
    """AUC and a ROC curve of at most ROC_POINTS points."""
    import numpy as np
    from sklearn.metrics import roc_auc_score, roc_curve as sk_roc_curve

    fpr, tpr, _ = sk_roc_curve(labels, scores)
    if len(fpr) > ROC_POINTS:
        keep = np.unique(np.linspace(0, len(fpr) - 1, ROC_POINTS).round().astype(int))
        fpr, tpr = fpr[keep], tpr[keep]
    return float(roc_auc_score(labels, scores)), [[float(x), float(y)] for x, y in zip(fpr, tpr)]


# Why an audience gets no model.
TOO_FEW_TO_TRAIN = "too few seed users or other users to train a model"


class OutOfFold:
    """A model trained on the whole sample with the models of its folds: a
    user of the sample is scored by the model that was trained without
    the fold the user is in (out of fold), any other user by the whole
    model. `fold_of` gives the fold of every row of the sample."""

    def __init__(self, model: Any, fold_models: Sequence[Any], fold_of: np.ndarray) -> None:
        self.model, self.fold_models, self.fold_of = model, fold_models, fold_of

    def predict_proba(self, x: np.ndarray, folds: Optional[Sequence[int] | np.ndarray] = None) -> np.ndarray:
        """Probabilities of the rows of x; `folds` (one per row, -1 for a
        user outside the sample) chooses the model of each row."""
        import numpy as np

        if folds is None:
            return self.model.predict_proba(x)
        fold_numbers = np.asarray(folds)
        result = np.empty((len(x), 2))
        for fold, model in [(-1, self.model)] + list(enumerate(self.fold_models)):
            rows = np.flatnonzero(fold_numbers == fold)
            if len(rows):
                result[rows] = model.predict_proba(x[rows])
        return result


def _folds(count: int) -> list[np.ndarray]:
    """The rows of a sample in their random order, split into the folds of
    out-of-fold scoring: the first one is the evaluation's held-out share."""
    import numpy as np

    order = np.random.default_rng(SEED).permutation(count)
    held_out = int(count * HOLDOUT_SHARE)
    rest = max(1, round((1 - HOLDOUT_SHARE) / HOLDOUT_SHARE))
    return [order[:held_out]] + [part for part in np.array_split(order[held_out:], rest)]


def _fitted(model_type: Any, features: np.ndarray, labels: np.ndarray) -> Any:
    """A new estimator of the model type fitted on the labelled rows."""
    model = _estimator(model_type)
    model.fit(features, labels)
    return model


def train(model_type: Any, features: np.ndarray, labels: np.ndarray,
          out_of_fold: bool = False, keep_model: bool = True) -> tuple[Any, dict[str, Any]]:
    """(fitted model, evaluation) of one model type on a labelled sample:
    the evaluation is the AUC and ROC curve on the held-out share. With
    out_of_fold the model is an OutOfFold: the users of the sample are
    scored by models that did not see them. Without keep_model only the
    evaluation is made (the model is None): the model of the whole sample,
    which scores, is not trained."""
    import numpy as np

    folds = _folds(len(labels))
    holdout = folds[0]
    fit = np.concatenate(folds[1:])
    if labels[fit].min() == labels[fit].max() or labels[holdout].min() == labels[holdout].max():
        seeds = int(labels.sum())
        raise MediaVudError.from_safe(
            f"Too few users to train a lookalike model: its sample holds {seeds} of the audience's users and "
            f"{len(labels) - seeds} other users, and both its held-out share ({len(holdout)} users) and the rest "
            "need users of each kind")
    held_out_model = _fitted(model_type, features[fit], labels[fit])
    auc, curve = roc_curve(labels[holdout], held_out_model.predict_proba(features[holdout])[:, 1])
    evaluation: dict[str, Any] = {"auc": round(auc, 6), "roc_curve": curve}
    if not keep_model:
        if out_of_fold:
            raise ValueError("a model scored out of fold is a model kept")
        return None, evaluation
    # The model that scores is trained on the whole sample.
    model = _fitted(model_type, features, labels)
    if not out_of_fold:
        return model, evaluation
    fold_of: np.ndarray = np.empty(len(labels), dtype=np.int64)
    fold_models = [held_out_model]
    for number, rows in enumerate(folds):
        fold_of[rows] = number
        if number:
            rest = np.setdiff1d(np.arange(len(labels)), rows, assume_unique=True)
            # A fold whose other rows hold one class only keeps the whole model.
            fold_models.append(_fitted(model_type, features[rest], labels[rest])
                               if labels[rest].min() != labels[rest].max() else model)
    return OutOfFold(model, fold_models, fold_of), evaluation


# The sample of an audience that a model is trained on: (number, audience
# type, seed size, positives wanted, negatives wanted).
PlannedAudience = tuple[int, Any, int, int, int]


def sample_sizes(seed_size: int, total: int) -> Optional[tuple[int, int]]:
    """(positives, negatives) of the training sample of an audience with
    `seed_size` seeds among `total` users, or None when it gets no model: it
    needs at least MIN_CLASS_SIZE seeds and as many other users, and takes
    at most MAX_POSITIVES seeds and NEGATIVE_RATIO negatives per seed
    (MAX_NEGATIVES at most)."""
    if seed_size < MIN_CLASS_SIZE or total - seed_size < MIN_CLASS_SIZE:
        return None
    positives = min(seed_size, MAX_POSITIVES)
    return positives, min(MAX_NEGATIVES, NEGATIVE_RATIO * positives)


def training_plan(seed_sizes: Mapping[Any, int], total: int) -> list[PlannedAudience]:
    """(number, audience type, seed size, positives wanted, negatives
    wanted) of every audience, in type order, that a model is trained for
    (`sample_sizes`). The number seeds the audience's random samples."""
    plan = []
    for number, (audience_type, seed_size) in enumerate(sorted(seed_sizes.items())):
        sizes = sample_sizes(seed_size, total)
        if sizes is not None:
            plan.append((number, audience_type, seed_size, *sizes))
    return plan


def labelled(positives: np.ndarray, negatives: np.ndarray) -> tuple[np.ndarray, np.ndarray]:
    """(features, labels) of a training sample: the feature arrays of the
    seeds (label 1) and of the other users (label 0)."""
    import numpy as np

    x = np.concatenate([positives, negatives]).astype(np.float32, copy=False)
    y = np.concatenate([np.ones(len(positives), dtype=np.int32), np.zeros(len(negatives), dtype=np.int32)])
    return x, y


def train_evaluated(model_type: Any, x: np.ndarray, y: np.ndarray, with_curve: bool,
                    out_of_fold: bool = False, keep_model: bool = True) -> tuple[Any, dict[str, Any]]:
    """(model, evaluation) of one model type on a labelled sample; the ROC
    curve is kept only when asked for (see `train` for keep_model)."""
    model, evaluation = train(model_type, x, y, out_of_fold, keep_model)
    if not with_curve:
        evaluation.pop("roc_curve")
    return model, evaluation


def train_audience(audience_type: Any, seed_size: int, positives: np.ndarray, negatives: np.ndarray,
                   model_types: Sequence[Any], with_curve: bool,
                   out_of_fold: bool = False) -> tuple[list[Any], list[dict[str, Any]]]:
    """The models of one audience, trained on the feature arrays of its
    sampled seeds and other users, and their evaluations. With out_of_fold
    the first model, the one that scores, scores the sample's users out of
    fold (OutOfFold); the others only evaluate, as all do without it: of
    those only the evaluation is made (their model is None)."""
    x, y = labelled(positives, negatives)
    models, evaluations = [], []
    for number, model_type in enumerate(model_types):
        scores = out_of_fold and number == 0
        model, evaluation = train_evaluated(model_type, x, y, with_curve, scores, keep_model=scores)
        evaluations.append({"audience_type": audience_type, "model_type": model_name(model_type),
                            "seed_size": seed_size, **evaluation})
        models.append(model)
    return models, evaluations
