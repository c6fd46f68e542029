"""The SQL of the media insights tables kept in SQLite database files.

Every table of a container's database and every attached input database
has a fixed name: an input database is attached under the schema named
after its table with "_db" appended ("segments_db" holds "segments").
Statements take their values as bound parameters; the few statements that
are assembled name only tables and columns that `identifier` accepts.
"""
import re
from typing import Iterable, Sequence

_IDENTIFIER = re.compile(r"[a-z_][a-z0-9_]*")


def identifier(name: object) -> str:
    """The quoted SQL identifier of a table, column or schema name of the
    package; any other text is refused."""
    if not isinstance(name, str) or not _IDENTIFIER.fullmatch(name):
        raise ValueError(f"not a table or column name of the package: {name!r}")
    return f'"{name}"'


# The tables and their columns, by name.
TABLES: dict[str, list[tuple[str, str]]] = {
    "matching": [("user_id", "TEXT NOT NULL"), ("matching_id", "TEXT NOT NULL")],
    "segments": [("user_id", "TEXT NOT NULL"), ("segment", "TEXT")],
    "demographics": [("user_id", "TEXT NOT NULL"), ("age", "TEXT"), ("gender", "TEXT")],
    "audiences": [("matching_id", "TEXT NOT NULL"), ("audience_type", "TEXT")],
    "relevant_users": [("user_id", "TEXT NOT NULL")],
    "overlap": [("user_id", "TEXT NOT NULL"), ("audience_type", "TEXT")],
    # One row per relevant user: the feature values as little-endian 32-bit
    # floats, in the order of the features listed in training_data.json.
    "training_data": [("user_id", "TEXT NOT NULL"), ("features", "BLOB NOT NULL")],
    "seeds": [("user_id", "TEXT NOT NULL"), ("audience_type", "TEXT")],
    "scored_users": [("user_id", "TEXT NOT NULL"), ("audience_type", "TEXT"), ("score", "REAL")],
    "top_segments": [("segment", "TEXT NOT NULL"), ("position", "INTEGER NOT NULL")],
}
# The embeddings table: one row per user and scope, its values as one blob
# of little-endian 64-bit floats (NaN where a value is not a number), so a
# row holds any number of values; EMBEDDING_WIDTH holds that number.
EMBEDDING_COLUMNS = [("user_id", "TEXT NOT NULL"), ("scope", "TEXT"), ("embedding", "BLOB NOT NULL")]
EMBEDDING_WIDTH = [("values_per_row", "INTEGER NOT NULL")]
# The rows kept of an ingested table whose raw rows may repeat: the first
# row of each key (demographics per user, embeddings per user and scope,
# every column for the tables of distinct rows).
KEEP_FIRST_ROW = (
    "DELETE FROM {table} WHERE rowid NOT IN (SELECT MIN(rowid) FROM {table} GROUP BY {keys})"
)


def deduplicate(table: str, keys: Iterable[str]) -> str:
    """The statement keeping one row of the table per value of keys."""
    return KEEP_FIRST_ROW.format(table=identifier(table), keys=", ".join(identifier(k) for k in keys))


EMBEDDING_VALUES_PER_ROW = "SELECT values_per_row FROM embeddings_db.embedding_width"
# The embeddings of the users in a range of ids, each user's rows together.
USER_EMBEDDINGS = ("SELECT user_id, embedding FROM embeddings_db.embeddings "
                   "WHERE user_id BETWEEN ? AND ? ORDER BY user_id, rowid")


def relevant_users(schemas: Sequence[str]) -> str:
    """The distinct users of the attached segments and embeddings tables (of
    one table too: a user with several segments or scopes is one user)."""
    return ("INSERT INTO relevant_users (user_id) "
            + " UNION ".join(f"SELECT DISTINCT user_id FROM {identifier(s + '_db')}.{identifier(s)}"
                             for s in schemas))


MATCHING_IDS_IN_AUDIENCES = "SELECT COUNT(*) FROM audiences_db.audiences"
INGESTED_AUDIENCE_SIZES = "SELECT audience_type, COUNT(DISTINCT matching_id) FROM audiences GROUP BY audience_type"


def row_count(table: str) -> str:
    """The statement counting the rows of a table."""
    return f"SELECT COUNT(*) FROM {identifier(table)}"


OVERLAP = """
INSERT INTO overlap (user_id, audience_type)
SELECT DISTINCT m.user_id, a.audience_type
FROM matching_db.matching AS m JOIN audiences_db.audiences AS a ON a.matching_id = m.matching_id
"""
AUDIENCE_SIZES = ("SELECT audience_type, COUNT(DISTINCT matching_id) FROM audiences_db.audiences "
                  "GROUP BY audience_type")
OVERLAP_SIZES = "SELECT audience_type, COUNT(*) FROM overlap GROUP BY audience_type"
OVERLAPPING_AUDIENCES = ("SELECT DISTINCT audience_type FROM overlap_db.overlap "
                         "WHERE audience_type IS NOT NULL ORDER BY audience_type")
AUDIENCE_MEMBERS = "SELECT DISTINCT user_id FROM overlap_db.overlap WHERE audience_type = ? ORDER BY user_id"
PUBLISHER_USERS_OUTSIDE_AUDIENCE = """
SELECT DISTINCT m.user_id FROM matching_db.matching AS m
WHERE m.user_id NOT IN (SELECT o.user_id FROM overlap_db.overlap AS o WHERE o.audience_type = ?)
ORDER BY m.user_id
"""

# Training data.
TOP_SEGMENTS = """
INSERT INTO top_segments (segment, position)
SELECT segment, ROW_NUMBER() OVER (ORDER BY n DESC, segment) - 1 FROM (
    SELECT segment, COUNT(*) AS n FROM segments_db.segments WHERE segment IS NOT NULL
    GROUP BY segment ORDER BY n DESC, segment LIMIT ?)
"""
TOP_SEGMENT_NAMES = "SELECT segment FROM top_segments ORDER BY position"
FIRST_USERS = "SELECT user_id FROM relevant_users_db.relevant_users ORDER BY user_id LIMIT ?"
NEXT_USERS = "SELECT user_id FROM relevant_users_db.relevant_users WHERE user_id > ? ORDER BY user_id LIMIT ?"
USER_SEGMENT_POSITIONS = """
SELECT s.user_id, t.position FROM segments_db.segments AS s JOIN top_segments AS t ON t.segment = s.segment
WHERE s.user_id BETWEEN ? AND ?
"""


def demographic_levels(column: str) -> str:
    """The first values of a demographics column, in order."""
    return (f"SELECT DISTINCT {identifier(column)} FROM demographics_db.demographics "
            f"WHERE {identifier(column)} IS NOT NULL ORDER BY {identifier(column)} LIMIT ?")


USER_DEMOGRAPHICS = "SELECT user_id, age, gender FROM demographics_db.demographics WHERE user_id BETWEEN ? AND ?"
SEEDS = """
INSERT INTO seeds (user_id, audience_type)
SELECT DISTINCT o.user_id, o.audience_type
FROM overlap_db.overlap AS o JOIN relevant_users_db.relevant_users AS r ON r.user_id = o.user_id
"""
SEED_SIZES = "SELECT audience_type, COUNT(*) FROM seeds GROUP BY audience_type"
OVERLAP_SEED_SIZES = "SELECT audience_type, COUNT(DISTINCT user_id) FROM overlap_db.overlap GROUP BY audience_type"

# Scoring, on the training data database attached as training_data_db.
TRAINING_ROWS = "SELECT COUNT(*) FROM training_data_db.training_data"
TRAINING_ROW_IDS = "SELECT rowid FROM training_data_db.training_data ORDER BY rowid"
SEED_ROW_IDS = """
SELECT t.rowid FROM training_data_db.training_data AS t
JOIN training_data_db.seeds AS s ON s.user_id = t.user_id WHERE s.audience_type = ? ORDER BY t.rowid
"""
TRAINING_FEATURES = "SELECT rowid, user_id, features FROM training_data_db.training_data ORDER BY rowid"

# Activation.
SCORED_COUNT = "SELECT COUNT(*) FROM scored_users_db.scored_users WHERE audience_type = ?"
BEST_SCORED = """
SELECT user_id FROM (
    SELECT user_id FROM scored_users_db.scored_users WHERE audience_type = ?
    ORDER BY score DESC, user_id LIMIT ?)
ORDER BY user_id
"""

# Insights, in the container's working database.
INSIGHT_USERS = "INSERT INTO insight_users (user_id) SELECT DISTINCT user_id FROM segments_db.segments"
INSIGHT_SEGMENT_VALUES = "SELECT user_id, 'segment' AS dimension, segment AS value FROM segments_db.segments"
INSIGHT_DEMOGRAPHIC_VALUES = ("SELECT user_id, 'age', age FROM demographics_db.demographics "
                              "UNION ALL SELECT user_id, 'gender', gender FROM demographics_db.demographics")


def insight_values(with_demographics: bool, drop_na: bool) -> str:
    """The statement filling insight_values: the distinct (user, dimension,
    value) rows of the insight users' segments and, with_demographics,
    their age and gender; with drop_na without missing values (or the
    empty text: a text of blanks is a value, untrimmed)."""
    parts = [INSIGHT_SEGMENT_VALUES] + ([INSIGHT_DEMOGRAPHIC_VALUES] if with_demographics else [])
    where = " WHERE v.value IS NOT NULL AND v.value != ''" if drop_na else ""
    return ("INSERT INTO insight_values (user_id, dimension, value) "
            "SELECT DISTINCT v.user_id, v.dimension, v.value FROM ("
            + " UNION ALL ".join(parts)
            + ") AS v JOIN insight_users AS u ON u.user_id = v.user_id" + where)


INSIGHT_TABLES = {
    "insight_users": [("user_id", "TEXT NOT NULL PRIMARY KEY")],
    "insight_values": [("user_id", "TEXT NOT NULL"), ("dimension", "TEXT NOT NULL"), ("value", "TEXT")],
    "insight_audience": [("user_id", "TEXT NOT NULL"), ("audience_type", "TEXT")],
}
INSIGHT_AUDIENCE = """
INSERT INTO insight_audience (user_id, audience_type)
SELECT DISTINCT o.user_id, o.audience_type FROM overlap_db.overlap AS o JOIN insight_users AS u ON u.user_id = o.user_id
"""
INSIGHT_BASE_SIZE = "SELECT COUNT(*) FROM insight_users"
INSIGHT_BASE_COUNTS = "SELECT dimension, value, COUNT(*) FROM insight_values GROUP BY dimension, value"
INSIGHT_AUDIENCE_SIZES = "SELECT audience_type, COUNT(*) FROM insight_audience GROUP BY audience_type"
INSIGHT_COUNTS = """
SELECT a.audience_type, v.dimension, v.value, COUNT(*)
FROM insight_values AS v JOIN insight_audience AS a ON a.user_id = v.user_id
GROUP BY a.audience_type, v.dimension, v.value
"""
