# Validates one uploaded table inside the enclave with the platform's
# validation package, installed in the room's Python environment.
#
# Reads the table, its validation configuration and the run's switches from
# the run node's inputs and writes the validated dataset, the column types and
# the validation report into the node's output. Any error, a missing switch
# included, ends the script with a non-zero exit status.
import json
import logging
import os
import tempfile

import zv_validation

INPUT_PATH = "/input/input_data"
CONFIG_PATH = "/input/validation_config"
ARGS_PATH = "/input/args.json"
REPORT_PATH = "/output/validation-report.json"
TYPES_PATH = "/output/types"
OUTPUT_PATH = "/output/dataset.{suffix}"

logging.getLogger("zv_validation").setLevel(logging.INFO)


def main():
    with open(ARGS_PATH) as args_file:
        args = json.load(args_file)
    should_write_parquet = args["should_write_parquet"]
    should_drop_invalid_rows = args["should_drop_invalid_rows"]
    force_spark_validation = args["force_spark_validation"]

    suffix = "parquet" if should_write_parquet else "csv"

    os.environ["VALIDATION_N_CONCURRENT_THREADS"] = "30"
    os.environ["VALIDATION_DATA_CHANNEL_SIZE"] = "60"

    with tempfile.TemporaryDirectory(dir="/scratch") as temp_dir:
        zv_validation.run(
            input_path=INPUT_PATH,
            config_path=CONFIG_PATH,
            types_path=TYPES_PATH,
            output_path=OUTPUT_PATH.format(suffix=suffix),
            report_path=REPORT_PATH,
            force_spark=force_spark_validation,
            drop_invalid_rows=should_drop_invalid_rows,
            temp_dir=temp_dir,
        )


if __name__ == "__main__":
    main()
