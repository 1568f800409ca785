#!/usr/bin/env python3
"""CITATION.cff is valid Citation File Format 1.2.0 (by the schema beside
this script), names the project's version and holds no placeholder; and the
schema is no blank cheque: it refuses the file with each of a few faults.

Usage: check_citation.py CITATION_FILE VERSION
Ends with 77 (skipped) when python3-yaml or python3-jsonschema is missing.
"""

import copy
import datetime
import json
import os
import re
import sys

SCHEMA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "cff-1.2.0.schema.json")
PLACEHOLDER = re.compile(r"TODO|FIXME|TBD|XXX|<[^>]*>|example\.(com|org)|lorem ipsum", re.IGNORECASE)


def as_json(value):
    """YAML reads an unquoted 2026-01-31 as a date; CFF means its text."""
    if isinstance(value, dict):
        return {key: as_json(item) for key, item in value.items()}
    if isinstance(value, list):
        return [as_json(item) for item in value]
    if isinstance(value, (datetime.date, datetime.datetime)):
        return value.isoformat()
    return value


def strings_in(value):
    if isinstance(value, dict):
        for item in value.values():
            yield from strings_in(item)
    elif isinstance(value, list):
        for item in value:
            yield from strings_in(item)
    elif isinstance(value, str):
        yield value


def faulty_copies(citation):
    """Copies of a valid citation that each break one rule of the format."""
    def changed(change):
        broken = copy.deepcopy(citation)
        change(broken)
        return broken
    return [
        ("no authors", changed(lambda c: c.pop("authors"))),
        ("no message", changed(lambda c: c.pop("message"))),
        ("cff-version 1.1.0", changed(lambda c: c.update({"cff-version": "1.1.0"}))),
        ("an unknown key", changed(lambda c: c.update({"homepage": "https://a.b/"}))),
        ("an author without a name", changed(lambda c: c.update({"authors": [{"affiliation": "x", "nickname": "y"}]}))),
        ("an empty author list", changed(lambda c: c.update({"authors": []}))),
        ("a date in another form", changed(lambda c: c.update({"date-released": "18.12.2026"}))),
        ("keywords as one text", changed(lambda c: c.update({"keywords": "trees"}))),
        ("a type that is not software or dataset", changed(lambda c: c.update({"type": "program"}))),
    ]


def main():
    path, version = sys.argv[1], sys.argv[2]
    try:
        import jsonschema
        import yaml
    except ImportError as missing:
        print("skipped: %s; install Debian's python3-yaml and python3-jsonschema" % missing)
        return 77
    with open(SCHEMA) as f:
        validator = jsonschema.Draft7Validator(json.load(f))
    with open(path, encoding="utf-8") as f:
        citation = as_json(yaml.safe_load(f))
    problems = ["%s: %s" % ("/".join(map(str, error.path)) or "top", error.message)
                for error in validator.iter_errors(citation)]
    for wanted in ("abstract", "version", "date-released", "license", "keywords"):
        if wanted not in citation:
            problems.append("no %s" % wanted)
    if str(citation.get("version")) != version:
        problems.append("version %r, not the project's %s" % (citation.get("version"), version))
    problems += ["placeholder text: %r" % text for text in strings_in(citation) if PLACEHOLDER.search(text)]
    for fault, broken in faulty_copies(citation):
        if validator.is_valid(broken):
            problems.append("the schema accepts a citation with %s" % fault)
    for problem in problems:
        print("check_citation.py: %s" % problem)
    if not problems:
        print("%s is valid CFF 1.2.0, version %s" % (path, version))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
