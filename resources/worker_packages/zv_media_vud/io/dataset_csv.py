"""A data lab's validated dataset stored as CSV, read into a pandas frame:
by the rule of every leaf (``csv_leaf``), as wide as its table
(``rules.data_lab.csv_width``: the embeddings as their first row). The
package's statistics (``steps.publisher_statistics``) read a CSV dataset
with it, and so do the self-contained statistics scripts of data-lab
versions 0 to 2, which carry no package: the build places the text of this
module into their template (``resources/data_lab/statistics/``)."""
#@# The build places this text into the self-contained statistics scripts
#@# (with the switch self_contained), after the texts of
#@# ../rules/data_lab.py and csv_leaf.py, whose names it uses there; a
#@# script imports pandas as pd itself.
#@ not self_contained
from __future__ import annotations

from typing import TYPE_CHECKING

from ..rules.data_lab import csv_width
from .csv_leaf import first_width, read_rows

if TYPE_CHECKING:
    import pandas as pd

__all__ = ["read_csv_dataset"]
#@ end


def read_csv_dataset(path: str, columns: tuple[str, ...]) -> pd.DataFrame:
    """The CSV dataset at `path` of a table of `columns`: a frame of object
    columns numbered from 0, an empty field a missing value (None); a row
    without a user id (its first field) holds no user and is left out."""
    import pandas as pd

    width = csv_width(columns, first_width(path))
    rows = [row for chunk in read_rows(path, width) for row in chunk if row[0] is not None]
    return pd.DataFrame(rows, columns=range(width), dtype=object)
