#!/usr/bin/env python3
"""Reads the golden export files as other programs would: every JSON file
through the strict JSON parser (no NaN or Infinity), every CSV file through
the csv module with 18 fields in each row."""
import csv
import json
import pathlib
import sys


def refuse_constant(name):
    raise ValueError("non-standard number " + name)


def main(folder):
    folder = pathlib.Path(folder)
    jsons = sorted(folder.glob("*.json"))
    csvs = sorted(folder.glob("*.csv"))
    if not jsons or not csvs:
        print("no golden files in", folder)
        return 1
    for path in jsons:
        json.loads(path.read_text(encoding="utf-8"), parse_constant=refuse_constant)
    for path in csvs:
        with path.open(newline="", encoding="utf-8") as handle:
            rows = list(csv.reader(handle))
        if len(rows) < 2:
            print(path, "has no records")
            return 1
        for number, row in enumerate(rows, 1):
            if len(row) != 18:
                print(path, "row", number, "has", len(row), "fields")
                return 1
    print("checked", len(jsons), "JSON and", len(csvs), "CSV files")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
