"""The entry points of the data-lab statistics scripts (compute versions 3
to 15; versions 0 to 2 carry a self-contained script and no package): the
scripts call them as ``zv.<name>`` after
``import zv_media_vud.families.data_lab as zv``.

`Config.load` reads "datalab_config.json" (the validated datasets of the
data lab); `compute_statistics` computes the publisher statistics (how
many users each dataset holds, how many remain once the datasets are
restricted to the users with segments or embeddings, how segments and
demographics are spread over them, and the limits the data lab breaks) in
the Spark session the script opens, bringing only counts per value to the
driver, or with pandas where no session is open; the script writes the
result as "statistics.json". The scripts of versions 11 on open the
package's session (`spark_session`, None where the image ships no Spark),
those of versions 5 to 10 the enclave's with the settings of
`get_spark_config`.
"""
from ..io.spark import get_spark_config, input_size, spark_session
from ..steps.publisher_statistics import (Config, DatasetConfig, compute_statistics, read_dataset, spark_statistics,
                                          statistics)

__all__ = ["Config", "DatasetConfig", "compute_statistics", "statistics", "spark_statistics", "read_dataset",
           "spark_session", "get_spark_config", "input_size"]
