"""Checks each line of standard input as a JSON document against the schema named as the argument
(docs/report.schema.json), with the schema itself checked first; prints what is wrong and ends with status 1 if
anything is."""

import json
import sys

import jsonschema


def main() -> int:
    with open(sys.argv[1], encoding="utf-8") as schema_file:
        schema = json.load(schema_file)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    problems = 0
    lines = sys.stdin.read().split("\n")
    if lines[-1] != "" or len(lines) < 2:
        print("standard output does not end in a line end after at least one document")
        problems += 1
    for number, line in enumerate(lines[:-1], start=1):
        try:
            document = json.loads(line)
        except json.JSONDecodeError as error:
            print(f"line {number}: not JSON: {error}")
            problems += 1
            continue
        for error in validator.iter_errors(document):
            print(f"line {number}: {error.json_path}: {error.message}")
            problems += 1
    return 1 if problems else 0


sys.exit(main())
