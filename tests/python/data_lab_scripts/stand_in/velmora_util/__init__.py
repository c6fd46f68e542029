"""Stand-in for the enclave's utility package, as far as the data-lab
statistics scripts use it: a tabular reader that reads Parquet only."""
import pandas as pd


def read_tabular_data(path):
    return pd.read_parquet(path)
