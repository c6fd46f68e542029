"""The evaluations of the lookalike models and the model-quality report.

What a room asks to evaluate is its "modelEvaluation" (`ModelEvaluationConfig`
or the configuration file's dictionary): the evaluations after the merge of
the embedding scopes ("postScopeMerge") and, per scope, before it
("preScopeMerge"), of the kinds in EVALUATION_TYPES. The media insights and
audience builder rooms evaluate the AUC and, when asked, the ROC curve on a
held-out share of the training sample; the lookalike rooms also the
embedding distance and the segment Jaccard similarity of the best-scored
candidates (`distance_to_embedding`, `jaccard`).
"""
from __future__ import annotations

import dataclasses
import os
from typing import TYPE_CHECKING, Any, Iterable, Optional, Sequence

from ..error import MediaVudError
from ..io.files import read_json, read_json_file, write_json
from ..rules.rounding import round_audience_size
from . import models
from .overlap import OVERLAP
from .training import read_spark_training_data, training_sample

if TYPE_CHECKING:
    import numpy as np
    from pyspark.sql import SparkSession

__all__ = [
    "EVALUATION_TYPES", "MODEL_QUALITY_EVALUATION", "MODEL_EVALUATION", "MODEL_QUALITY_REPORT", "TOP_SHARE",
    "EVALUATION_PAIRS",
    "ModelEvaluationRocCurve", "ModelEvaluationConfig", "wants_roc_curve", "quality_report", "write_quality_report",
    "write_evaluated_quality_report", "write_lookalike_quality_report", "distance_to_embedding", "jaccard",
    "spark_evaluate_audiences",
]

EVALUATION_TYPES = ("ROC_CURVE", "DISTANCE_TO_EMBEDDING", "JACCARD")
# The evaluation of the model-quality report: the ROC curve after the merge
# of the scopes only. Same shape as "modelEvaluation" of the room
# configuration.
MODEL_QUALITY_EVALUATION: dict[str, list[str]] = {"preScopeMerge": [], "postScopeMerge": ["ROC_CURVE"]}
MODEL_EVALUATION = "model_evaluation.json"
MODEL_QUALITY_REPORT = "model_quality_report.json"
# The share of the best-scored candidates that the distance and Jaccard
# evaluations compare with all candidates, and the pairs they sample.
TOP_SHARE = 0.1
EVALUATION_PAIRS = 2000


@dataclasses.dataclass(frozen=True)
class ModelEvaluationRocCurve:
    """The ROC curve of the lookalike model."""
    name = "ROC_CURVE"


@dataclasses.dataclass
class ModelEvaluationConfig:
    """What to evaluate of the lookalike model before and after the scope
    merge: evaluation kinds by name, or objects with a `name` (such as
    ModelEvaluationRocCurve)."""
    pre_scope_merge: list[Any] = dataclasses.field(default_factory=list)
    post_scope_merge: list[Any] = dataclasses.field(default_factory=list)

    @classmethod
    def with_stringified_types(cls, *, pre_scope_merge: Iterable[str],
                               post_scope_merge: Iterable[str]) -> ModelEvaluationConfig:
        """The configuration from two lists of evaluation names; an unknown
        name is a safe error."""
        pre, post = list(pre_scope_merge), list(post_scope_merge)
        for name in [*pre, *post]:
            if name not in EVALUATION_TYPES:
                raise MediaVudError.from_safe(f"Unknown model evaluation type {name!r}")
        return cls(pre, post)

    def as_dict(self) -> dict[str, list[str]]:
        """The settings as "modelEvaluation" of the room configuration has them."""
        def names(items: Iterable[Any]) -> list[str]:
            return [getattr(item, "name", item) for item in items]
        return {"preScopeMerge": names(self.pre_scope_merge), "postScopeMerge": names(self.post_scope_merge)}


def wants_roc_curve(model_evaluation_config: Any) -> bool:
    """Whether the evaluation settings (a dictionary, a ModelEvaluationConfig,
    a room configuration or None) ask for the ROC curve."""
    settings = model_evaluation_config or {}
    if hasattr(settings, "as_dict"):
        settings = settings.as_dict()
    return "ROC_CURVE" in (settings.get("postScopeMerge") or []) + (settings.get("preScopeMerge") or [])


def quality_report(evaluations: Iterable[dict[str, Any]]) -> dict[str, Any]:
    """The report of model evaluations: per audience, its seed size and the
    models' AUC and ROC curve (or why a model was not evaluated)."""
    report: dict[Any, dict[str, Any]] = {}
    for e in evaluations:
        report.setdefault(e["audience_type"], {"audience_type": e["audience_type"], "seed_size": e["seed_size"],
                                               "models": []})["models"].append(
            {k: e[k] for k in ("model_type", "auc", "roc_curve", "error") if k in e})
    return {"audiences": [report[k] for k in sorted(report)]}


def write_quality_report(output_dir: str, scored_users_dir: str) -> None:
    """model_quality_report.json of the evaluations of the scoring: per
    audience and model type, its seed size, AUC and ROC curve."""
    path = os.path.join(scored_users_dir, MODEL_EVALUATION)
    if not os.path.exists(path):
        raise MediaVudError.from_safe("No model evaluation to report on")
    write_json(os.path.join(output_dir, MODEL_QUALITY_REPORT), quality_report(read_json(path)["evaluations"]))


def write_evaluated_quality_report(output_dir: str, eval_dir: str) -> None:
    """model_quality_report.json of the audience builder's model evaluation
    node: per evaluated audience its seed size and each model type's AUC
    and ROC curve (or why it was not evaluated)."""
    evaluation = read_json_file(os.path.join(eval_dir, MODEL_EVALUATION), "model evaluation")
    write_json(os.path.join(output_dir, MODEL_QUALITY_REPORT), quality_report(evaluation["evaluations"]))


def write_lookalike_quality_report(output_dir: str, scored_users_dir: str) -> None:
    """model_quality_report.json of the lookalike rooms: per scored audience
    its seed size and the model's evaluations (before and after the merge
    of the scopes)."""
    path = os.path.join(scored_users_dir, MODEL_EVALUATION)
    if not os.path.exists(path):
        raise MediaVudError.from_safe("No model evaluation to report on")
    evaluation = read_json(path)
    report = [{"audience_type": e["audience_type"], "seed_size": e["seed_size"], "model_type": e["model_type"],
               "post_scope_merge": e["post_scope_merge"], "pre_scope_merge": e["pre_scope_merge"]}
              for e in sorted(evaluation["evaluations"], key=lambda e: e["audience_type"])]
    os.makedirs(output_dir, exist_ok=True)
    write_json(os.path.join(output_dir, MODEL_QUALITY_REPORT), {"audiences": report})


def distance_to_embedding(embedding: Optional[np.ndarray], seed_rows: np.ndarray, candidate_rows: np.ndarray,
                          scores: np.ndarray) -> dict[str, Any]:
    """Mean distance to the seeds' embedding centroid of the best-scored
    candidates and of all candidates."""
    import numpy as np

    if embedding is None or not len(seed_rows) or not len(candidate_rows):
        return {"available": False}
    centroid = embedding[seed_rows].mean(axis=0)
    distances = np.linalg.norm(embedding[candidate_rows] - centroid, axis=1)
    top = np.argsort(-scores, kind="stable")[:max(1, int(len(scores) * TOP_SHARE))]
    return {"available": True, "mean_distance_top_candidates": round(float(distances[top].mean()), 6),
            "mean_distance_all_candidates": round(float(distances.mean()), 6)}


def jaccard(segment_matrix: Optional[np.ndarray], seed_rows: np.ndarray, candidate_rows: np.ndarray,
            scores: np.ndarray, rng: np.random.Generator) -> dict[str, Any]:
    """Mean Jaccard similarity of the segment sets of (candidate, seed)
    pairs: best-scored candidates against random ones."""
    import numpy as np

    if segment_matrix is None or not len(seed_rows) or not len(candidate_rows):
        return {"available": False}
    matrix = segment_matrix
    top = candidate_rows[np.argsort(-scores, kind="stable")[:max(1, int(len(scores) * TOP_SHARE))]]

    def mean_similarity(pool: np.ndarray) -> float:
        a = matrix[rng.choice(pool, EVALUATION_PAIRS)] > 0
        b = matrix[rng.choice(seed_rows, EVALUATION_PAIRS)] > 0
        union = (a | b).sum(axis=1)
        both = (a & b).sum(axis=1)
        return round(float(np.where(union > 0, both / np.maximum(union, 1), 0.0).mean()), 6)

    return {"available": True, "mean_jaccard_top_candidates": mean_similarity(top),
            "mean_jaccard_random_candidates": mean_similarity(candidate_rows)}


def spark_evaluate_audiences(spark: SparkSession, output_dir: str, overlap_dir: str, training_data_dir_path: str,
                             model_evaluation_config: Any, model_types: Sequence[Any],
                             min_seed_size: int) -> None:
    """model_evaluation.json of the audience builder: the lookalike model of
    every advertiser audience of the overlap that has at least
    min_seed_size relevant users, with each model type, evaluated on
    held-out users (per audience and model type the seed size rounded down
    to a multiple of the audience rounding, the AUC and, when asked, the
    ROC curve). A model type that cannot be trained here is listed with the
    reason ("error") and the others are evaluated; when none can be, the
    node fails with that reason."""
    from pyspark.sql import functions as F

    if not model_types:
        raise MediaVudError.from_safe("No model type to evaluate")
    errors = {model_type: models.model_type_error(model_type) for model_type in model_types}
    if all(errors.values()):
        raise MediaVudError.from_safe("; ".join(dict.fromkeys(e for e in errors.values() if e)))
    data, features = read_spark_training_data(spark, training_data_dir_path)
    seeds = spark.read.parquet(os.path.join(overlap_dir, OVERLAP)).join(data.select("user_id"), "user_id",
                                                                        "left_semi") \
        .select("user_id", "audience_type").distinct()
    seed_sizes = {r["audience_type"]: r["count"] for r in seeds.groupBy("audience_type").count().collect()
                  if r["audience_type"] is not None}
    total = data.count()
    with_curve = wants_roc_curve(model_evaluation_config)
    evaluations = []
    for number, audience_type, seed_size, wanted_positives, wanted_negatives in models.training_plan(seed_sizes,
                                                                                                     total):
        if seed_size < min_seed_size:
            continue
        audience_seeds = seeds.where(F.col("audience_type") == audience_type).select("user_id")
        positives, negatives, _others, _ids = training_sample(data, features, audience_seeds, seed_size, total,
                                                              number, wanted_positives, wanted_negatives)
        x, y = models.labelled(positives, negatives)
        for model_type in model_types:
            entry = {"audience_type": audience_type, "model_type": models.model_name(model_type),
                     "seed_size": round_audience_size(seed_size)}
            if errors[model_type]:
                entry["error"] = errors[model_type]
            else:
                entry.update(models.train_evaluated(model_type, x, y, with_curve, keep_model=False)[1])
            evaluations.append(entry)
    write_json(os.path.join(output_dir, MODEL_EVALUATION), {"evaluations": evaluations})
