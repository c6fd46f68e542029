"""The lookalike models: training on a sample of the users, evaluation on a
held-out part of it, and scoring of every user in the Spark session.

A model is trained per audience: the audience's matched users that have
features are the positives, a random sample of the other users with features
the negatives. The trained model is shipped to the Spark workers and scores
every candidate there, so scoring scales with the cluster while training
stays bounded by the sample sizes below.
"""
import numpy as np

from .error import MediaVudError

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


def _estimator(model_type):
    name = getattr(model_type, "value", model_type)
    if name == "XGB":
        try:
            import xgboost
        except ImportError as error:
            raise MediaVudError.from_safe("Model type XGB needs the xgboost library, which is not installed") from error
        return xgboost.XGBClassifier(n_estimators=100, max_depth=4, learning_rate=0.2, subsample=0.9,
                                     tree_method="hist", n_jobs=THREADS, random_state=SEED, verbosity=0)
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


def roc_curve(labels, scores):
    """AUC and a ROC curve of at most ROC_POINTS points."""
    from sklearn.metrics import roc_auc_score, roc_curve as sk_roc_curve

    fpr, tpr, _ = sk_roc_curve(labels, scores)
    if len(fpr) > ROC_POINTS:
        keep = np.unique(np.linspace(0, len(fpr) - 1, ROC_POINTS).round().astype(int))
        fpr, tpr = fpr[keep], tpr[keep]
    return float(roc_auc_score(labels, scores)), [[float(x), float(y)] for x, y in zip(fpr, tpr)]


def train(model_type, features, labels):
    """(fitted model, evaluation) of one model type on a labelled sample:
    the evaluation is the AUC and ROC curve on the held-out share."""
    rng = np.random.default_rng(SEED)
    order = rng.permutation(len(labels))
    holdout = order[: int(len(order) * HOLDOUT_SHARE)]
    fit = order[len(holdout):]
    if labels[fit].min() == labels[fit].max() or labels[holdout].min() == labels[holdout].max():
        raise MediaVudError.from_safe("Too few users to train a lookalike model")
    model = _estimator(model_type)
    model.fit(features[fit], labels[fit])
    auc, curve = roc_curve(labels[holdout], model.predict_proba(features[holdout])[:, 1])
    # The model that scores is trained on the whole sample.
    model = _estimator(model_type)
    model.fit(features, labels)
    return model, {"auc": round(auc, 6), "roc_curve": curve}
