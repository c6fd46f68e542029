"""Stand-in for the utility package of the enclave's Python environment, for
the enclave-script tests of every room family: the safe-error guard, the
Spark session (a real local one), the tabular reader and the SQL data
writer, with the same module and function names as in the enclave. (pandas is
imported where it is used, so that the scripts that use only the guard or
the writer start fast.)"""


def read_tabular_data(path):
    """Reads a validated table (Parquet) into a pandas frame."""
    import pandas as pd

    return pd.read_parquet(path)
