# Checks each line of a pelvorn -j output file against the output schema:
#   validate_json.py SCHEMA OUTPUT
# Prints one line for each line that is not a valid object of the schema and
# exits 1 then; a last line without its line end (a run that ended part way
# through an object) is not checked.
import json
import sys

from jsonschema import Draft202012Validator

schema = json.load(open(sys.argv[1], encoding="utf-8"))
Draft202012Validator.check_schema(schema)
validator = Draft202012Validator(schema)
text = open(sys.argv[2], encoding="utf-8").read()
lines = text.split("\n")[:-1]
bad = 0
for number, line in enumerate(lines, 1):
    try:
        value = json.loads(line)
    except ValueError as e:
        print(f"line {number}: not JSON: {e}: {line[:200]}")
        bad += 1
        continue
    errors = sorted(validator.iter_errors(value), key=lambda e: list(e.path))
    if errors:
        best = min(errors, key=lambda e: len(list(e.context)) if e.context else 0)
        print(f"line {number}: {best.message} at {list(best.path)}: {line[:300]}")
        bad += 1
sys.exit(1 if bad else 0)
