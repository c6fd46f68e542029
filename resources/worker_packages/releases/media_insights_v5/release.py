"""The worker package of media insights rooms of compute version 5: its tables
kept as Parquet files, processed in the Spark session each script opens; the
seed audience size of a lookalike audience counted as its matched users with
segments or embeddings."""
from .releases import Release

RELEASE = Release(family="media_insights", version=5, intermediate_format="parquet",
                  seed_audience_size="with_features")
