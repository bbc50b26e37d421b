#!/usr/bin/python3
"""Checks a metricstest report against a JSON Schema (draft 2020-12).

usage: report_schema_check.py SCHEMA [FILE]

Validates the last JSON document of FILE (standard input when absent), such
as metricstest's standard output, where the report follows the log records.
The validator is python3-jsonschema, the reference implementation of draft
2020-12. Every violation goes to standard error as one line,
"<JSON pointer of the value, or (root)>: <message>".

Exit status: 0 valid; 1 invalid, or no JSON document in the input; 2 usage
or schema error.
"""

import json
import sys

import jsonschema
from jsonschema import Draft202012Validator

DRAFT_2020_12 = "https://json-schema.org/draft/2020-12/schema"


def _no_constants(name):
    # NaN and Infinity are not JSON.
    raise ValueError("not JSON: " + name)


def last_json_document(data):
    """The last line-starting "{" or "[" from which the rest of `data`
    (bytes) is one JSON document, parsed; None when there is none."""
    end = len(data)
    while True:
        nl = data.rfind(b"\n", 0, end) if end > 0 else -1
        start = nl + 1
        if start < len(data) and data[start:start + 1] in (b"{", b"["):
            try:
                return json.loads(data[start:].decode("utf-8"),
                                  parse_constant=_no_constants)
            except ValueError:
                pass
        if nl < 0:
            return None
        end = nl


def pointer(path):
    if not path:
        return "(root)"
    return "".join(
        "/" + str(p).replace("~", "~0").replace("/", "~1") for p in path)


def main(argv):
    if len(argv) not in (2, 3):
        print("usage: report_schema_check.py SCHEMA [FILE]", file=sys.stderr)
        return 2
    try:
        with open(argv[1], "rb") as f:
            schema = json.loads(f.read().decode("utf-8"),
                                parse_constant=_no_constants)
    except (OSError, ValueError) as e:
        print("report_schema_check: schema %s: %s" % (argv[1], e),
              file=sys.stderr)
        return 2
    # The report's schema is written for draft 2020-12; a schema for
    # another draft would be read with other rules.
    if not isinstance(schema, dict) or schema.get("$schema") != DRAFT_2020_12:
        print("report_schema_check: schema %s: $schema is not %s" %
              (argv[1], DRAFT_2020_12), file=sys.stderr)
        return 2
    try:
        Draft202012Validator.check_schema(schema)
    except jsonschema.exceptions.SchemaError as e:
        print("report_schema_check: schema %s: %s at %s" %
              (argv[1], e.message, pointer(e.absolute_path)),
              file=sys.stderr)
        return 2

    try:
        if len(argv) == 3:
            with open(argv[2], "rb") as f:
                data = f.read()
        else:
            data = sys.stdin.buffer.read()
    except OSError as e:
        print("report_schema_check: %s" % e, file=sys.stderr)
        return 2
    doc = last_json_document(data)
    if doc is None:
        print("report_schema_check: no JSON document in the input",
              file=sys.stderr)
        return 1
    validator = Draft202012Validator(schema)
    failed = False
    for error in validator.iter_errors(doc):
        failed = True
        print("%s: %s" % (pointer(error.absolute_path), error.message),
              file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
