"""The worker package of media insights rooms of compute version 0: its tables
kept in SQLite database files between the containers (its scripts open no
Spark session); the seed audience size of a lookalike audience counted as
every user of the advertiser audience in the overlap."""
from .releases import Release

RELEASE = Release(family="media_insights", version=0, intermediate_format="sqlite",
                  seed_audience_size="in_overlap")
