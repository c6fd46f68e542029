"""What the worker package benchmarks share: the package of a room version,
put together from the shared tree and its version part, and the generated
tables with a planted signal.

USERS publisher users with matching ids; the advertiser's audience holds a
share of them (through their matching ids) plus ids the publisher does not
have; the users of the audience, and as many others, carry a planted
segment ("s_signal") and a shift of their embeddings. Every benchmark writes
these frames in the form its scripts read (CSV without a header line or
Parquet).
"""
import pathlib
import shutil

import numpy as np
import pandas as pd

REPO = pathlib.Path(__file__).resolve().parents[2]
RESOURCES = REPO / "resources"


def package_dir(target, release):
    """`target` holding the package "zv_media_vud" as an archive holds it:
    the shared tree with the archive's release module `release` (a file
    below resources/) added."""
    shutil.copytree(RESOURCES / "worker_packages" / "zv_media_vud", target / "zv_media_vud")
    shutil.copy(RESOURCES / release, target / "zv_media_vud")
    return target


def planted_tables(users, audience_share, segments_per_user, dims, seed=1):
    """(tables, ids, in_audience, signal): the frames "matching" (user_id,
    matching_id), "segments" (user_id, segment), "embeddings" (user_id,
    scope, one column per dimension) and "audiences" (matching_id,
    audience_type), the user ids, and which users are in the audience and
    which carry the signal."""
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
