"""Stand-in of the Snowflake connector library (see connector.py)."""
