"""Where the tables and files of a room are read and written: the Spark
session and its Parquet and CSV tables (``spark``), the SQLite database
files between the containers of the versions without a session (``sqlite``
with the statements of ``sql``; ``frames`` for the pandas tables of the
lookalike rooms), the JSON and user-list files (``files``), and the
ingestion of every leaf table on each of these engines (``ingestion``);
the timer report of a node in a room in debug mode (``timer``)."""
