"""The Spark rooms' embeddings at the widest a data lab states (65,536
values a row): a media insights v5 room's ingestion and the training data
after it (each user's embeddings averaged over its scopes), run from the
room's compiled bytes on a few users."""
import json

import numpy as np
import pandas as pd

import mi_compile as c
from enclave.harness import RoomEnclave
from enclave.planted import parquet_embeddings
from enclave.validation import PYTHONPATH, validation_program

SPREAD = "tests"
RUN_SECONDS = 40  # rough time of the run (the workers start it early)
WIDTH = 65_536
USERS = 6
NODES = ["ingest_matching", "ingest_segments", "ingest_embeddings", "ingest_demographics", "compute_relevant_users",
         "overlap_basic", "prepare_training_data"]


def test_embeddings_65536_wide_are_ingested_and_averaged(kvl, messages, tmp_path):
    room = c.Room(messages, kvl.compile_media_insights_vud_serialized(json.dumps(c.features_room("v5", ["ENABLE_LOOKALIKE"]))))
    rng = np.random.default_rng(5)
    values = rng.normal(size=(2 * USERS, WIDTH)).round(4)
    rows = [(f"u{i}", scope, values[2 * i + k]) for i in range(USERS) for k, scope in enumerate(("web", "app"))]
    # The last user's app row lacks its last value: missing, left out of its average.
    lines = [",".join([user, scope, *map(repr, row.tolist())]) for user, scope, row in rows]
    lines[-1] = lines[-1].rsplit(",", 1)[0]
    data = {"embeddings": "\n".join(lines) + "\n",
            "segments": "".join(f"u{i},s{i % 2}\n" for i in range(USERS)),
            "demographics": "".join(f"u{i},18-24,f\n" for i in range(USERS)),
            "matching": "".join(f"u{i},m{i}\n" for i in range(USERS)),
            "audiences": "".join(f"m{i},sports\n" for i in range(3))}
    e = RoomEnclave(room, tmp_path / "nodes", data, pythonpath=PYTHONPATH,
                    programs={"/bin/validate": str(validation_program(tmp_path))})
    validation = [n for n in room.containers() if n.startswith("audiences_validation")]
    e.run_all(validation + ["ingest_audiences"] + NODES)

    embeddings = parquet_embeddings(e.outputs["ingest_embeddings"] / "embeddings.parquet")
    assert embeddings.shape == (2 * USERS, 2 + WIDTH)
    # Rows found by position: a frame this wide, of objects (it holds a
    # missing value), takes most of a minute to be indexed by its keys.
    keys = list(zip(embeddings["user_id"], embeddings["scope"]))
    assert len(set(keys)) == len(keys)
    assert np.array_equal(embeddings.iloc[keys.index(("u2", "app")), 2:].to_numpy(dtype=float), values[5])
    assert pd.isna(embeddings[f"e{WIDTH - 1}"].iloc[keys.index((f"u{USERS - 1}", "app"))])

    info = e.json("prepare_training_data", "training_data.json")
    assert [f["feature"] for f in info["features"] if "embedding" in f] == [f"emb_{i}" for i in range(WIDTH)]
    training = pd.read_parquet(e.outputs["prepare_training_data"] / "training_data.parquet").set_index("user_id")
    averages = np.stack(training["embedding_averages"].to_numpy())
    assert averages.shape == (USERS, WIDTH)
    assert np.allclose(averages[training.index.get_loc("u0")], (values[0] + values[1]) / 2)
    last = averages[training.index.get_loc(f"u{USERS - 1}")]
    assert last[-1] == values[-2][-1] and np.allclose(last[:-1], (values[-2][:-1] + values[-1][:-1]) / 2)
