"""The rules of the data-lab publisher statistics, each defined once: the
limits of a usable data lab and the texts of the limits it breaks, whose
users the statistics consider, and how the counts become the published
statistics (shares to DIGITS places, the distributions and their empty
forms, missing demographics values).

Both engines of the package's statistics (``steps.publisher_statistics``)
apply them, and so do the self-contained statistics scripts of data-lab
versions 0 to 2, which carry no package: the build places the text of this
module into their template (``resources/data_lab/statistics/``). So it
imports nothing but the standard library and no other module of the
package."""
import math
from typing import Any, Iterable, Mapping, Optional

__all__ = [
    "MAX_SEGMENTS", "MIN_SEGMENTS", "MAX_AGE_VALUES", "MAX_GENDER_VALUES", "MAX_EMBEDDINGS", "MIN_EMBEDDINGS",
    "DATASETS", "NOT_AVAILABLE", "DIGITS", "csv_width", "share", "value_text", "considered_dataset", "limit_errors",
    "published_statistics",
]

# Limits of a usable data lab.
MAX_SEGMENTS = 2000
MIN_SEGMENTS = 10
MAX_AGE_VALUES = 20
MAX_GENDER_VALUES = 5
MAX_EMBEDDINGS = 200
MIN_EMBEDDINGS = 10

# Datasets by configuration key of "datalab_config.json": their name in the
# statistics and their columns (embeddings continue with e0, e1, ...).
DATASETS = (
    ("dataset_users", "matching", ("user_id", "matching_id")),
    ("dataset_segments", "segments", ("user_id", "segment")),
    ("dataset_demographics", "demographics", ("user_id", "age", "gender")),
    ("dataset_embeddings", "embeddings", ("user_id", "scope")),
)


def csv_width(columns: tuple[str, ...], first_row_width: int) -> int:
    """The fields a row of a CSV dataset is read with: its table's columns,
    or for the embeddings (user_id, scope, then one column a value) as many
    as the dataset's first row holds (`first_row_width`, 0 for a dataset
    without rows), never fewer than user_id and scope."""
    return max(len(columns), first_row_width) if columns[-1] == "scope" else len(columns)


# A demographics value that is missing, as the statistics write it.
NOT_AVAILABLE = "n/a"
# The decimal places of every published share.
DIGITS = 4


def share(count: int, total: int) -> float:
    """count / total to DIGITS places, 0 for an empty total."""
    return round(count / total, DIGITS) if total else 0.0


def value_text(value: Any) -> str:
    """A demographics value as the statistics write it: NOT_AVAILABLE when
    missing (None, NaN or empty)."""
    if value is None or (isinstance(value, float) and math.isnan(value)) or value == "":
        return NOT_AVAILABLE
    return str(value)


def considered_dataset(names: Iterable[str], segments_required: bool = False) -> Optional[str]:
    """The dataset whose users the statistics consider, of the datasets
    `names`: the users with embeddings, else those with segments, else
    those of the users table, unless segments are required (then none)."""
    present = set(names)
    for name in ("embeddings", "segments") if segments_required else ("embeddings", "segments", "matching"):
        if name in present:
            return name
    return None


def limit_errors(segment_count: Optional[int], age_count: Optional[int], gender_count: Optional[int],
                 embedding_count: Optional[int], has_matching: bool, segments_required: bool = False) -> list[str]:
    """The limits a data lab breaks, in the order the statistics list them:
    each count is that of the distinct values of its dataset, None when the
    dataset is absent; with segments_required a data lab without segments
    breaks a limit too."""
    errors = []
    if segment_count is not None:
        if segment_count > MAX_SEGMENTS:
            errors.append(f"ERROR: At most {MAX_SEGMENTS} distinct segments are supported, found {segment_count}.")
        if segment_count < MIN_SEGMENTS:
            errors.append(f"ERROR: At least {MIN_SEGMENTS} distinct segments are required, found {segment_count}.")
    elif segments_required:
        errors.append("ERROR: Require Segment data.")
    if not has_matching:
        errors.append("ERROR: Require Matching data.")
    for count, limit, what in ((age_count, MAX_AGE_VALUES, "age"), (gender_count, MAX_GENDER_VALUES, "gender")):
        if count is not None and count > limit:
            errors.append(f"ERROR: At most {limit} distinct {what} values are supported, found {count}.")
    if embedding_count is not None:
        if embedding_count > MAX_EMBEDDINGS:
            errors.append(f"ERROR: At most {MAX_EMBEDDINGS} distinct embeddings are supported, found {embedding_count}.")
        if embedding_count < MIN_EMBEDDINGS:
            errors.append(f"ERROR: At least {MIN_EMBEDDINGS} distinct embeddings are required, found {embedding_count}.")
    return errors


def published_statistics(errors: list[str], original: dict[str, int], filtered: dict[str, int],
                         per_user: Optional[Mapping[int, tuple[int, int]]] = None,
                         per_segment: Optional[Mapping[Any, int]] = None,
                         demographics: Optional[Mapping[str, tuple[int, int]]] = None,
                         total: int = 0) -> dict[str, Any]:
    """The statistics ("statistics.json") from the counts of any engine:
    `original` and `filtered` the distinct users of each dataset and "all",
    before and after the restriction to the considered users; per_user maps
    a number of segments to (users, matchable users), per_segment a segment
    to its users, demographics an "age||gender" key to (users, matchable
    users), each None without its dataset; `total` is the number of
    considered users. With errors the distributions are not computed."""
    result: dict[str, Any] = {
        "errors": errors,
        "original_number_of_unique_users": original,
        "filtered_number_of_unique_users": filtered,
        "segments_per_user_distributions": None,
        "share_of_users_per_segment_distribution": None,
        "demographics_distributions": None,
    }
    if errors:
        return result
    if per_user is not None:
        # Every number of segments from 0 to the largest, filled with 0.
        result["segments_per_user_distributions"] = {
            str(k): [share(per_user.get(k, (0, 0))[0], total), share(per_user.get(k, (0, 0))[1], total)]
            for k in range(0, max(per_user, default=0) + 1)} or None
    if per_segment is not None:
        result["share_of_users_per_segment_distribution"] = {
            str(segment): share(count, total) for segment, count in sorted(per_segment.items())} or None
    if demographics is not None:
        result["demographics_distributions"] = {
            key: [share(count, total), share(matched, total)]
            for key, (count, matched) in sorted(demographics.items())} or None
    return result
