"""The worker package of media insights rooms of compute version 4: its tables
kept as Parquet files, processed in the Spark session each script opens; the
seed audience size of a lookalike audience counted as every user of the
advertiser audience in the overlap."""
from .releases import Release

RELEASE = Release(family="media_insights", version=4, intermediate_format="parquet",
                  seed_audience_size="in_overlap")
