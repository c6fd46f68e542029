"""The records that data labs and the media rooms exchange with their
clients: the data-lab configuration and the publisher statistics."""
from typing import Dict, List, Optional, Tuple

from pydantic import BaseModel, ConfigDict

__all__ = ["DataLabConfig", "DataLabDatasetConfig", "DataLabStatistics"]


class DataLabDatasetConfig(BaseModel):
    """One dataset of a data lab: the path of its validated table."""

    model_config = ConfigDict(extra="forbid")
    path: str


class DataLabConfig(BaseModel):
    """The content of "datalab_config.json"."""

    model_config = ConfigDict(extra="forbid")
    dataset_users: DataLabDatasetConfig
    dataset_segments: Optional[DataLabDatasetConfig] = None
    dataset_demographics: Optional[DataLabDatasetConfig] = None
    dataset_embeddings: Optional[DataLabDatasetConfig] = None


class DataLabStatistics(BaseModel):
    """The content of "statistics.json", the result of the statistics node.
    Distributions map a bucket to the share of the considered users and the
    share of them that are in the users dataset."""

    model_config = ConfigDict(extra="forbid")
    errors: List[str]
    original_number_of_unique_users: Dict[str, int]
    filtered_number_of_unique_users: Dict[str, int]
    segments_per_user_distributions: Optional[Dict[str, Tuple[float, float]]] = None
    share_of_users_per_segment_distribution: Optional[Dict[str, float]] = None
    demographics_distributions: Optional[Dict[str, Tuple[float, float]]] = None
