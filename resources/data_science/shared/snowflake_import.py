"""Download of one Snowflake table, staged as files, into the enclave.

Reads "/input/code/snowflake-config" (exactly the members "credentialsDependency",
"databaseName", "schemaName", "stageName", "tableName" and "warehouseName")
and the credentials file "/input/" + credentialsDependency (exactly the
members "username", "password" and "accountId"); connects to Snowflake;
concatenates every file of the stage, in listing order, into
"/output/dataset.csv"; and writes the table's schema, described by Snowflake,
as a length-delimited compute_sql schema message to "/output/types". The
compute_sql module is found in "/input/code".
"""
import json
import os
import re
import sys

sys.path.append("/input/code")

import compute_sql_pb2  # noqa: E402
import snowflake.connector  # noqa: E402

INPUT_DIR = "/input"
OUTPUT_DIR = "/output"
SCRATCH_DIR = "/scratch"
CHUNK_SIZE = 16 * 1024 * 1024

CONFIG_KEYS = {"credentialsDependency", "databaseName", "schemaName", "stageName", "tableName", "warehouseName"}
CREDENTIAL_KEYS = {"username", "password", "accountId"}

# Codes of the schema's primitive types.
INT64, STRING, FLOAT64 = 0, 1, 2

STRING_TYPES = ("VARCHAR", "CHAR", "CHARACTER", "STRING", "TEXT")
INTEGER_TYPES = ("INT", "INTEGER", "BIGINT", "SMALLINT", "TINYINT", "BYTEINT")
FLOAT_TYPES = ("DECIMAL", "NUMERIC", "FLOAT", "FLOAT4", "FLOAT8", "DOUBLE", "DOUBLE PRECISION", "REAL")
# NUMBER(precision,scale): an integer with the scale 0, a decimal with any
# other scale (NUMBER(38,10) as well as NUMBER(10,2)).
NUMBER = re.compile(r"NUMBER\(\d+,(\d+)\)")


def read_json_object(path, keys, what):
    with open(path, encoding="utf-8") as f:
        value = json.load(f)
    if not isinstance(value, dict) or set(value) != keys:
        raise ValueError(f"{what} must be a JSON object with exactly the members {sorted(keys)}")
    return value


def primitive_type(snowflake_type):
    """The schema type of a Snowflake column type; the first matching rule wins."""
    text = snowflake_type.upper()
    if any(name in text for name in STRING_TYPES):
        return STRING
    if any(name in text for name in INTEGER_TYPES):
        return INT64
    if any(name in text for name in FLOAT_TYPES):
        return FLOAT64
    number = NUMBER.fullmatch(text)
    if number:
        return INT64 if int(number.group(1)) == 0 else FLOAT64
    raise ValueError(f"Unsupported Snowflake type: {snowflake_type}")


def varint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        if value:
            out.append(byte | 0x80)
        else:
            out.append(byte)
            return bytes(out)


def table_schema(rows):
    """The schema message of DESCRIBE TABLE rows (name, type, kind, null?, ...)."""
    schema = compute_sql_pb2.TableColumns()
    for row in rows:
        column = schema.columns.add()
        column.name = row[0]
        column.format.data_type = primitive_type(row[1])
        column.format.is_nullable = row[3] == "Y"
    return schema


def download_stage(cursor, stage_name, output_path):
    cursor.execute(f"LIST @{stage_name}")
    staged_files = [row[0] for row in cursor.fetchall()]
    with open(output_path, "wb") as output:
        for staged_file in staged_files:
            cursor.execute(f"GET @{staged_file} file://{SCRATCH_DIR}")
            local_path = os.path.join(SCRATCH_DIR, staged_file.rstrip("/").split("/")[-1])
            if not os.path.isfile(local_path):
                raise FileNotFoundError(f"Downloaded file not found: {local_path}")
            with open(local_path, "rb") as downloaded:
                while True:
                    chunk = downloaded.read(CHUNK_SIZE)
                    if not chunk:
                        break
                    output.write(chunk)
            os.remove(local_path)


def main():
    config = read_json_object(os.path.join(INPUT_DIR, "code", "snowflake-config"), CONFIG_KEYS,
                              "The Snowflake configuration")
    credentials = read_json_object(os.path.join(INPUT_DIR, config["credentialsDependency"]), CREDENTIAL_KEYS,
                                   "The Snowflake credentials")
    connection = snowflake.connector.connect(
        user=credentials["username"],
        password=credentials["password"],
        account=credentials["accountId"],
        warehouse=config["warehouseName"],
        database=config["databaseName"],
        schema=config["schemaName"],
    )
    try:
        cursor = connection.cursor()
        try:
            download_stage(cursor, config["stageName"], os.path.join(OUTPUT_DIR, "dataset.csv"))
            cursor.execute(f"DESCRIBE TABLE {config['tableName']}")
            schema = table_schema(cursor.fetchall())
            message = schema.SerializeToString()
            with open(os.path.join(OUTPUT_DIR, "types"), "wb") as f:
                f.write(varint(len(message)) + message)
        finally:
            cursor.close()
    finally:
        connection.close()


main()
