"""What distinguishes the media insights package of compute v1."""

COMPUTE_VERSION = "v1"

# Where intermediate tables are kept between the room's containers: "parquet"
# (files processed in a Spark session) or "sqlite" (database files).
INTERMEDIATE_FORMAT = "sqlite"

# What a lookalike audience reports as its seed audience size.
SEED_AUDIENCE_SIZE = "the users of the advertiser audience in the overlap"
