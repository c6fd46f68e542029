"""Generated tables of publisher users and an advertiser's audiences with a
planted signal, shared by the worker-script tests of every media family and
the worker package benchmarks (bench/python/worker_tables.py).

Both generators give the users u0, u1, ... with the matching ids m0, m1, ...,
and an advertiser's audience of matching ids, some of them ids the publisher
does not have; users of the audience, and as many others, carry a planted
segment and a shift of their embeddings, so that a working lookalike model
scores those others above the rest. `planted_rows` makes the tests' small
tables user by user, every value fixed by its seed; `planted_tables` makes
the benchmarks' tables of any size at once (numpy).
"""
import random

import numpy as np
import pandas as pd

# The columns of the tables the scripts read.
COLUMNS = {"matching": ["user_id", "matching_id"], "segments": ["user_id", "segment"],
           "demographics": ["user_id", "age", "gender"], "audiences": ["matching_id", "audience_type"]}


def planted_rows(users, signal_users, seed, missing_segments=False, app_scope=False, demographics="drawn"):
    """The rows of the tables "matching", "segments", "embeddings" (user,
    scope and two values, as text) and "demographics" of `users` users. The
    first `signal_users` carry the segment "s_sport" and embeddings around
    1.0, the others "s_garden" and -1.0; each user has two more of s_0 to
    s_4. With `missing_segments`, every tenth user also has a row with an
    empty segment; with `app_scope`, every other user also has embeddings of
    the scope "app". Demographics "drawn" at random, or "patterned" by the
    user's number (every seventh without gender)."""
    rng = random.Random(seed)
    tables = {"matching": [], "segments": [], "embeddings": [], "demographics": []}
    for i in range(users):
        user, signal = f"u{i}", i < signal_users
        centre = 1.0 if signal else -1.0
        tables["matching"].append((user, f"m{i}"))
        tables["segments"].append((user, "s_sport" if signal else "s_garden"))
        tables["segments"] += [(user, f"s_{k}") for k in rng.sample(range(5), 2)]
        if missing_segments and i % 10 == 0:
            tables["segments"].append((user, ""))
        tables["embeddings"].append((user, "web", f"{centre + rng.gauss(0, 0.5):.4f}", f"{rng.gauss(0, 1):.4f}"))
        if app_scope and i % 2 == 0:
            tables["embeddings"].append((user, "app", f"{centre + rng.gauss(0, 0.8):.4f}", f"{rng.gauss(0, 1):.4f}"))
        if demographics == "drawn":
            tables["demographics"].append((user, rng.choice(["18-24", "25-34"]), rng.choice(["f", "m"])))
        else:
            tables["demographics"].append(
                (user, "18-24" if i % 2 else "25-34", None if i % 7 == 0 else ("f" if i % 3 else "m")))
    return tables


def audience_rows(seeds, tiny, unmatched=50):
    """The rows of the advertiser's audiences: "sports" holds the matching
    ids of the users numbered `seeds` and `unmatched` ids no user has,
    "tiny" those of the users numbered `tiny`."""
    return ([(f"m{i}", "sports") for i in seeds] + [(f"x{i}", "sports") for i in range(unmatched)]
            + [(f"m{i}", "tiny") for i in tiny])


def first_rows(rows):
    """The first row of each user (the first column) of `rows`, in their
    order: the demographics rows that count."""
    first = {}
    for row in rows:
        first.setdefault(row[0], row)
    return list(first.values())


def csv_text(rows):
    """Rows as a CSV leaf holds them: no header line, a missing value
    (None) as an empty field."""
    return "".join(",".join("" if v is None else str(v) for v in row) + "\n" for row in rows)


def planted_tables(users, audience_share, segments_per_user, dims, seed=1):
    """(tables, ids, in_audience, signal): the frames "matching" (user_id,
    matching_id), "segments" (user_id, segment), "embeddings" (user_id,
    scope, one column per dimension) and "audiences" (matching_id,
    audience_type), the user ids, and which users are in the audience and
    which carry the signal. The audience holds about `audience_share` of
    the users plus a tenth as many unknown ids; the signal is the segment
    "s_signal" and a shift of every dimension."""
    import numpy as np
    import pandas as pd

    rng = np.random.default_rng(seed)
    ids = np.char.add("u", np.arange(users).astype(str))
    in_audience = rng.random(users) < audience_share
    signal = in_audience | (rng.random(users) < audience_share)
    matching = pd.DataFrame({"user_id": ids, "matching_id": np.char.add("m", np.arange(users).astype(str))})
    segments = np.char.add("s", rng.integers(0, 100, size=(users, segments_per_user)).astype(str))
    segments = pd.concat([pd.DataFrame({"user_id": np.repeat(ids, segments_per_user), "segment": segments.ravel()}),
                          pd.DataFrame({"user_id": ids[signal], "segment": "s_signal"})], ignore_index=True)
    embeddings = pd.DataFrame((rng.normal(size=(users, dims)) + signal[:, None] * 0.8).round(4))
    embeddings.insert(0, "scope", "web")
    embeddings.insert(0, "user_id", ids)
    matched = np.char.add("m", np.flatnonzero(in_audience).astype(str))
    unmatched = np.char.add("x", np.arange(len(matched) // 10).astype(str))
    audiences = pd.DataFrame({"matching_id": np.concatenate([matched, unmatched]), "audience_type": "shoppers"})
    tables = {"matching": matching, "segments": segments, "embeddings": embeddings, "audiences": audiences}
    return tables, ids, in_audience, signal


def write_csv(frame, path):
    """A validated CSV leaf: no header line."""
    frame.to_csv(path, header=False, index=False)


def parquet_embeddings(path):
    """The embeddings of a Spark room's embeddings table (user_id, scope and
    the row's values as one array, its width in the column's metadata) as
    a frame user_id, scope, e0, e1, ...; a missing value is None."""
    import json

    import pandas as pd
    import pyarrow.parquet as pq

    table = pq.read_table(path)
    assert table.column_names == ["user_id", "scope", "embedding"], table.column_names
    spark_schema = json.loads(table.schema.metadata[b"org.apache.spark.sql.parquet.row.metadata"])
    (field,) = [f for f in spark_schema["fields"] if f["name"] == "embedding"]
    width = field["metadata"]["values_per_row"]
    rows = table.to_pylist()
    assert all(len(row["embedding"]) == width for row in rows)
    frame = pd.DataFrame([row["embedding"] for row in rows], columns=[f"e{i}" for i in range(width)], dtype=object)
    frame = frame.astype(float) if rows and all(v is not None for row in rows for v in row["embedding"]) else frame
    frame.insert(0, "scope", [row["scope"] for row in rows])
    frame.insert(0, "user_id", [row["user_id"] for row in rows])
    return frame


def sqlite_embeddings(path):
    """The embeddings of an SQLite embeddings database as a frame user_id,
    scope, e0, e1, ...: each row's blob holds as many 64-bit floats as the
    database's width says."""
    import contextlib
    import sqlite3

    import numpy as np
    import pandas as pd

    with contextlib.closing(sqlite3.connect(path)) as connection:
        (width,), = connection.execute("SELECT values_per_row FROM embedding_width").fetchall()
        rows = connection.execute("SELECT user_id, scope, embedding FROM embeddings ORDER BY rowid").fetchall()
    assert all(len(blob) == 8 * width for _, _, blob in rows)
    values = np.frombuffer(b"".join(blob for _, _, blob in rows), dtype="<f8").reshape(len(rows), width)
    frame = pd.DataFrame(values, columns=[f"e{i}" for i in range(width)])
    frame.insert(0, "scope", [scope for _, scope, _ in rows])
    frame.insert(0, "user_id", [user for user, _, _ in rows])
    return frame


def sized_audiences(sizes, matching_ids, unmatched=0):
    """The rows (matching_id, audience_type) of advertiser audiences of the
    given overlaps: the audience t of `sizes` ({type: n}) holds the first n
    of `matching_ids` and `unmatched` ids that no user has ("x-<t>-<k>"; a
    number, or {type: number})."""
    rows = []
    for audience_type, size in sizes.items():
        extra = unmatched.get(audience_type, 0) if isinstance(unmatched, dict) else unmatched
        assert size <= len(matching_ids), (audience_type, size, len(matching_ids))
        rows += [(m, audience_type) for m in matching_ids[:size]]
        rows += [(f"x-{audience_type}-{k}", audience_type) for k in range(extra)]
    return rows


def held_values(users, counts, seed):
    """(user, value) rows in which each value of `counts` ({value: n}) is
    held by n distinct users drawn from `users`, fixed by the seed."""
    rng = random.Random(seed)
    users = list(users)
    return [(user, value) for value, n in counts.items() for user in sorted(rng.sample(users, n))]
