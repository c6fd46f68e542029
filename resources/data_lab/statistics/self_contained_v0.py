"""Publisher statistics of a data lab, self-contained: reads the validated
datasets that "datalab_config.json" lists and writes how many users each
holds and how segments and demographics are spread over them."""
import json
import os

import pandas as pd

# What this build of the script expects of the data lab.
SCRIPT_VERSION = 0
SEGMENTS_REQUIRED = True

CONFIG_PATH = os.environ.get("PDS_CONFIG_PATH", "/input/datalab_config.json")
RESULT_PATH = os.environ.get("PDS_RESULT_PATH", "/output/statistics.json")

MAX_SEGMENTS = 2000
MIN_SEGMENTS = 10
MAX_AGE_VALUES = 20
MAX_GENDER_VALUES = 5
MAX_EMBEDDINGS = 200
MIN_EMBEDDINGS = 10
NOT_AVAILABLE = "n/a"
DIGITS = 4

# Configuration key, statistics name, CSV columns (None: user_id and one
# column per further value of the first line, of which only user_id is kept).
DATASETS = (
    ("dataset_users", "matching", ("user_id", "matching_id")),
    ("dataset_segments", "segments", ("user_id", "segment")),
    ("dataset_demographics", "demographics", ("user_id", "age", "gender")),
    ("dataset_embeddings", "embeddings", None),
)


def read_table(path, columns):
    """The table at `path`, read by the enclave's reader, else as CSV text
    without a header line; also returns its column count."""
    try:
        from velmora_util import read_tabular_data

        frame = read_tabular_data(path)
        names = list(columns or ("user_id", "scope"))
        names += [f"e{k}" for k in range(len(frame.columns) - len(names))]
        frame.columns = names[: len(frame.columns)]
    except Exception:
        frame = pd.read_csv(path, header=None, dtype=str, keep_default_na=False)
        names = list(columns or ("user_id", "scope"))
        names += [f"e{k}" for k in range(len(frame.columns) - len(names))]
        frame.columns = names[: len(frame.columns)]
    width = len(frame.columns)
    if columns is None or columns[1] == "matching_id":
        frame = frame[["user_id"]]
    return frame, width


def share(count, total):
    return round(count / total, DIGITS) if total else 0.0


def text(value):
    if value is None or (isinstance(value, float) and pd.isna(value)) or value == "":
        return NOT_AVAILABLE
    return str(value)


def load_config():
    if not os.path.exists(CONFIG_PATH):
        raise FileNotFoundError("No data lab config provided")
    with open(CONFIG_PATH, encoding="utf-8") as f:
        config = json.load(f)
    return config


def statistics(config):
    tables, widths = {}, {}
    for key, name, columns in DATASETS:
        entry = config.get(key)
        if entry is not None:
            tables[name], widths[name] = read_table(entry["path"], columns)

    users = {name: set(frame["user_id"].dropna()) for name, frame in tables.items()}
    everyone = set().union(*users.values()) if users else set()
    original = {name: len(ids) for name, ids in users.items()}
    original["all"] = len(everyone)
    if "embeddings" in users:
        considered = users["embeddings"]
    elif "segments" in users:
        considered = users["segments"]
    elif not SEGMENTS_REQUIRED:
        considered = users.get("matching", set())
    else:
        considered = set()
    filtered = {name: len(ids & considered) for name, ids in users.items()}
    filtered["all"] = len(everyone & considered)

    errors = []
    if "segments" in tables:
        count = tables["segments"]["segment"].nunique()
        if count > MAX_SEGMENTS:
            errors.append(f"ERROR: At most {MAX_SEGMENTS} distinct segments are supported, found {count}.")
        if count < MIN_SEGMENTS:
            errors.append(f"ERROR: At least {MIN_SEGMENTS} distinct segments are required, found {count}.")
    elif SEGMENTS_REQUIRED:
        errors.append("ERROR: Require Segment data.")
    if "matching" not in tables:
        errors.append("ERROR: Require Matching data.")
    if "demographics" in tables:
        for column, limit in (("age", MAX_AGE_VALUES), ("gender", MAX_GENDER_VALUES)):
            count = tables["demographics"][column].replace("", None).dropna().nunique()
            if count > limit:
                errors.append(f"ERROR: At most {limit} distinct {column} values are supported, found {count}.")
    if "embeddings" in tables:
        count = widths["embeddings"] - 2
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
        segments = tables["segments"][tables["segments"]["user_id"].isin(considered)]
        per_user = segments.groupby("user_id")["segment"].nunique().to_dict()
        buckets = {}
        for user in considered:
            bucket = buckets.setdefault(per_user.get(user, 0), [0, 0])
            bucket[0] += 1
            bucket[1] += user in matchable
        distribution = {}
        for k in range(0, max(buckets, default=0) + 1):
            count, matched = buckets.get(k, (0, 0))
            distribution[str(k)] = [share(count, total), share(matched, total)]
        result["segments_per_user_distributions"] = distribution or None
        per_segment = segments.groupby("segment")["user_id"].nunique().sort_index()
        result["share_of_users_per_segment_distribution"] = {
            str(segment): share(count, total) for segment, count in per_segment.items()
        } or None
    if "demographics" in tables:
        demographics = tables["demographics"].drop_duplicates("user_id").set_index("user_id")
        buckets = {}
        for user in considered:
            if user in demographics.index:
                row = demographics.loc[user]
                key = f"{text(row['age'])}||{text(row['gender'])}"
            else:
                key = f"{NOT_AVAILABLE}||{NOT_AVAILABLE}"
            bucket = buckets.setdefault(key, [0, 0])
            bucket[0] += 1
            bucket[1] += user in matchable
        result["demographics_distributions"] = {
            key: [share(count, total), share(matched, total)] for key, (count, matched) in sorted(buckets.items())
        } or None
    return result


if __name__ == "__main__":
    result = statistics(load_config())
    with open(RESULT_PATH, "w", encoding="utf-8") as f:
        json.dump(result, f)
