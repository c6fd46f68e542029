"""Stand-in of the SQL data writer.

``write_sql_data_to_dir(data, columns, output_dir)`` writes a table as the
SQL worker reads it: "dataset.csv", one CSV line per row of ``data`` without
a header (a null, None, as an empty field), and "types", the
length-delimited compute_sql.TableColumns message of ``columns``, a list of
(name, type, nullable) with the type "INT64", "STRING" or "FLOAT64".
"""
import csv
import os

TYPE_CODES = {"INT64": 0, "STRING": 1, "FLOAT64": 2}


def _varint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        out.append(byte | 0x80 if value else byte)
        if not value:
            return bytes(out)


def _field(number, payload):
    return _varint(number << 3 | 2) + _varint(len(payload)) + payload


def schema_message(columns):
    body = b""
    for name, primitive_type, nullable in columns:
        code = TYPE_CODES[primitive_type]
        column_format = (b"\x08" + _varint(code) if code else b"") + (b"\x10\x01" if nullable else b"")
        body += _field(1, _field(1, name.encode("utf-8")) + _field(2, column_format))
    return _varint(len(body)) + body


def write_sql_data_to_dir(data, columns, output_dir):
    with open(os.path.join(output_dir, "dataset.csv"), "w", newline="", encoding="utf-8") as f:
        writer = csv.writer(f, lineterminator="\n")
        for row in data:
            if len(row) != len(columns):
                raise ValueError(f"a row of {len(row)} values for {len(columns)} columns")
            writer.writerow(["" if value is None else value for value in row])
    with open(os.path.join(output_dir, "types"), "wb") as f:
        f.write(schema_message(columns))
