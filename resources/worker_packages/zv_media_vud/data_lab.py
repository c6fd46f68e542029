"""Data labs: the configuration file the compiler writes into a data-lab room
("datalab_config.json") and the publisher statistics computed over the
validated datasets.

The statistics tell a publisher whether the data lab can feed the media
rooms: how many users each dataset holds, how many remain once the datasets
are restricted to the users that carry segments (or embeddings), and how
segments and demographics are spread over them.
"""
import dataclasses
import json
import logging
import math
import os

logger = logging.getLogger("zv-media-vud")

# Limits of a usable data lab.
MAX_SEGMENTS = 2000
MIN_SEGMENTS = 10
MAX_AGE_VALUES = 20
MAX_GENDER_VALUES = 5
MAX_EMBEDDINGS = 200
MIN_EMBEDDINGS = 10

# Datasets by configuration key: their name in the statistics and their
# columns (embeddings continue with e0, e1, ...).
DATASETS = (
    ("dataset_users", "matching", ("user_id", "matching_id")),
    ("dataset_segments", "segments", ("user_id", "segment")),
    ("dataset_demographics", "demographics", ("user_id", "age", "gender")),
    ("dataset_embeddings", "embeddings", ("user_id", "scope")),
)
NOT_AVAILABLE = "n/a"
DIGITS = 4


@dataclasses.dataclass(frozen=True)
class DatasetConfig:
    path: str


@dataclasses.dataclass(frozen=True)
class Config:
    """The datasets of one data lab; the users dataset is always there."""

    dataset_users: DatasetConfig
    dataset_segments: DatasetConfig = None
    dataset_demographics: DatasetConfig = None
    dataset_embeddings: DatasetConfig = None

    @classmethod
    def from_json(cls, value):
        if not isinstance(value, dict):
            raise ValueError("The data lab configuration must be a JSON object")
        fields = {}
        for key, _name, _columns in DATASETS:
            entry = value.get(key)
            if entry is None:
                continue
            if not isinstance(entry, dict) or not isinstance(entry.get("path"), str):
                raise ValueError(f"Dataset '{key}' of the data lab configuration needs a text 'path'")
            fields[key] = DatasetConfig(entry["path"])
        if "dataset_users" not in fields:
            raise ValueError("The data lab configuration has no users dataset")
        return cls(**fields)

    @classmethod
    def load(cls, path):
        if not os.path.exists(path):
            raise FileNotFoundError("No data lab config provided")
        with open(path, encoding="utf-8") as f:
            return cls.from_json(json.load(f))

    def datasets(self):
        """(statistics name, path, columns) of every present dataset."""
        for key, name, columns in DATASETS:
            entry = getattr(self, key)
            if entry is not None:
                yield name, entry.path, columns

    def input_files(self):
        """The dataset paths: users, then embeddings, demographics and
        segments where present."""
        order = ("dataset_users", "dataset_embeddings", "dataset_demographics", "dataset_segments")
        return [getattr(self, key).path for key in order if getattr(self, key) is not None]


def read_dataset(path, columns):
    """A validated dataset (Parquet, or CSV for a path ending in .csv) with
    its columns named; columns without names are named by position."""
    # pandas is imported here so that the other families' modules of the
    # package, looked up through the package, do not need it.
    import pandas as pd

    if path.endswith(".csv"):
        frame = pd.read_csv(path, header=None, dtype=str, keep_default_na=False)
    else:
        frame = pd.read_parquet(path)
    if not set(columns) <= set(frame.columns):
        names = list(columns)
        names += [f"e{k}" for k in range(len(frame.columns) - len(names))]
        frame.columns = names[: len(frame.columns)]
    return frame


def _share(count, total):
    return round(count / total, DIGITS) if total else 0.0


def _text(value):
    if value is None or (isinstance(value, float) and math.isnan(value)) or value == "":
        return NOT_AVAILABLE
    return str(value)


def statistics(tables):
    """The statistics of the datasets in `tables` (statistics name to
    DataFrame)."""
    users = {name: set(frame["user_id"].dropna()) for name, frame in tables.items()}
    original = {name: len(ids) for name, ids in users.items()}
    original["all"] = len(set().union(*users.values())) if users else 0

    if "embeddings" in users:
        considered = users["embeddings"]
    elif "segments" in users:
        considered = users["segments"]
    else:
        considered = users.get("matching", set())
    filtered = {name: len(ids & considered) for name, ids in users.items()}
    filtered["all"] = len(set().union(*users.values()) & considered) if users else 0

    errors = []
    if "segments" in tables:
        count = tables["segments"]["segment"].nunique()
        if count > MAX_SEGMENTS:
            errors.append(f"ERROR: At most {MAX_SEGMENTS} distinct segments are supported, found {count}.")
        if count < MIN_SEGMENTS:
            errors.append(f"ERROR: At least {MIN_SEGMENTS} distinct segments are required, found {count}.")
    if "matching" not in tables:
        errors.append("ERROR: Require Matching data.")
    if "demographics" in tables:
        demographics = tables["demographics"]
        for column, limit, what in (("age", MAX_AGE_VALUES, "age"), ("gender", MAX_GENDER_VALUES, "gender")):
            count = demographics[column].dropna().nunique()
            if count > limit:
                errors.append(f"ERROR: At most {limit} distinct {what} values are supported, found {count}.")
    if "embeddings" in tables:
        count = len(tables["embeddings"].columns) - 2
        if count > MAX_EMBEDDINGS:
            errors.append(f"ERROR: At most {MAX_EMBEDDINGS} distinct embeddings are supported, found {count}.")
        if count < MIN_EMBEDDINGS:
            errors.append(f"ERROR: At least {MIN_EMBEDDINGS} distinct embeddings are required, found {count}.")

    result = {
        "errors": errors,
        "original_number_of_unique_users": original,
        "filtered_number_of_unique_users": filtered,
        "segments_per_user_distributions": None,
        "share_of_users_per_segment_distribution": None,
        "demographics_distributions": None,
    }
    if errors:
        return result

    total = len(considered)
    matchable = users.get("matching", set())
    if "segments" in tables:
        segments = tables["segments"]
        segments = segments[segments["user_id"].isin(considered)]
        per_user = segments.groupby("user_id")["segment"].nunique().to_dict()
        buckets = {}
        for user in considered:
            bucket = buckets.setdefault(per_user.get(user, 0), [0, 0])
            bucket[0] += 1
            bucket[1] += user in matchable
        largest = max(buckets, default=0)
        distribution = {}
        for k in range(0, largest + 1):
            count, matched = buckets.get(k, (0, 0))
            distribution[str(k)] = [_share(count, total), _share(matched, total)]
        result["segments_per_user_distributions"] = distribution or None
        shares = segments.groupby("segment")["user_id"].nunique().sort_index()
        result["share_of_users_per_segment_distribution"] = {
            str(segment): _share(count, total) for segment, count in shares.items()
        } or None
    if "demographics" in tables:
        demographics = tables["demographics"].drop_duplicates("user_id").set_index("user_id")
        buckets = {}
        for user in considered:
            if user in demographics.index:
                row = demographics.loc[user]
                key = f"{_text(row['age'])}||{_text(row['gender'])}"
            else:
                key = f"{NOT_AVAILABLE}||{NOT_AVAILABLE}"
            bucket = buckets.setdefault(key, [0, 0])
            bucket[0] += 1
            bucket[1] += user in matchable
        result["demographics_distributions"] = {
            key: [_share(count, total), _share(matched, total)] for key, (count, matched) in sorted(buckets.items())
        } or None
    return result


def compute_statistics(output_dir, session, config):
    """The statistics of the data lab `config` describes. `output_dir` is the
    container's output directory (the script writes the result there);
    `session` is the Spark session the script opened, or None: the
    statistics are computed with pandas either way."""
    tables = {}
    for name, path, columns in config.datasets():
        logger.debug("reading dataset %s from %s", name, path)
        tables[name] = read_dataset(path, columns)
    return statistics(tables)
