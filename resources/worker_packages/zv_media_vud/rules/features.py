"""The features of the lookalike models, as training_data.json lists them,
the same on every engine: the MAX_SEGMENT_FEATURES most frequent segments
(most users first, then by name) as 0/1, the embedding values averaged over
the scopes, and of age and gender one-hot the first MAX_DEMOGRAPHIC_LEVELS
of the column's distinct values in the ingested demographics table (every
user's first row, relevant or not; a missing value left out), in ascending
order of their characters' code points: no count decides, and a value past
them is no feature (its holder has 0 in every feature of the column). A
user without a feature's source has 0 there."""
from __future__ import annotations

from typing import Any, Iterable, Sequence

__all__ = [
    "MAX_SEGMENT_FEATURES", "MAX_DEMOGRAPHIC_LEVELS", "DEMOGRAPHIC_COLUMNS", "RELEVANT_USERS_NEED_FEATURES",
    "TRAINING_NEEDS_FEATURES", "Feature", "segment_features", "embedding_features", "demographic_features",
    "embedding_value_columns", "demographic_levels",
]

MAX_SEGMENT_FEATURES = 200
MAX_DEMOGRAPHIC_LEVELS = 50
DEMOGRAPHIC_COLUMNS = ("age", "gender")

# The relevant users are those with features of the models.
RELEVANT_USERS_NEED_FEATURES = "Computation of relevant users requires segments or embeddings"
TRAINING_NEEDS_FEATURES = "Lookalike training requires segments, embeddings or demographics"

# A feature as training_data.json describes it: its column ("feature") and
# its source (the "segment", the "embedding" value's number, or the "age"
# or "gender" value).
Feature = dict[str, Any]


def segment_features(top_segments: Sequence[str]) -> list[Feature]:
    """The features of the most frequent segments, in their order."""
    return [{"feature": f"seg_{i}", "segment": segment} for i, segment in enumerate(top_segments)]


def embedding_features(value_columns: Iterable[str]) -> list[Feature]:
    """The features of the embedding columns e0, e1, ... of the ingested table."""
    return [{"feature": f"emb_{c[1:]}", "embedding": int(c[1:])} for c in value_columns]


def demographic_features(column: str, levels: Sequence[Any]) -> list[Feature]:
    """The one-hot features of a demographics column's levels."""
    return [{"feature": f"{column}_{i}", column: level} for i, level in enumerate(levels)]


def embedding_value_columns(columns: Iterable[str]) -> list[str]:
    """The embedding value columns (e0, e1, ...) among a table's columns."""
    return [c for c in columns if c.startswith("e") and c[1:].isdigit()]


def demographic_levels(values: Iterable[Any]) -> list[Any]:
    """The levels of a demographics column that become features, of its
    distinct `values`: the first MAX_DEMOGRAPHIC_LEVELS in code-point order
    (a missing value left out)."""
    return sorted(v for v in values if v is not None)[:MAX_DEMOGRAPHIC_LEVELS]
