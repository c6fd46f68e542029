"""Stand-in for the utility package of the enclave's Python environment, for
the enclave-script tests of every room family: the safe-error guard, the
Spark session (a real local one) and the tabular reader, with the same module
and function names as in the enclave."""
import pandas as pd


def read_tabular_data(path):
    """Reads a validated table (Parquet) into a pandas frame."""
    return pd.read_parquet(path)
