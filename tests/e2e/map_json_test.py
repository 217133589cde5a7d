#!/usr/bin/env python3
"""The map as JSON holds the same records as the text map: for a table of
builds (every kind of write and mark, a value cut, a dry run, a build that
stopped), every write of the JSON is compared, field by field, with the
text map's row of it, and the totals and the stop with the text's.

    python3 tests/e2e/map_json_test.py --program build/default/bin/hackcomp
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile

FILES = {"src.bin": bytes(range(64)), "abc.bin": b"abcabcabcabc", "three.bin": b"xyz", "four.bin": b"wxyz1",
         "odd \x1b name.bin": b"q"}

BUILDS = [
    ("every mode, entries, a value cut, data over data and over the source",
     b"40 8 src.bin out.bin\nD abc.bin N Z\nD three.bin N A\nD four.bin P10 R\nD \"odd \x1b name.bin\" +N 4 R\n"
     b"O A0 4 Dabc.bin\nO A1 2 P20000\nO +A2 2 4 N\nP P41 \"01 02 03\"\n", []),
    ("a dry run", b"40 8 src.bin out.bin\nD abc.bin N Z\nO A0 4 Dabc.bin\n", ["--check"]),
    ("a build that stopped", b"40 8 src.bin out.bin\nD abc.bin N Z\nD missing.bin N Z\nP P0 01\n", []),
    ("no command writes", b"40 8 src.bin out.bin\n", []),
]

COLUMNS = ["line", "kind", "first", "last", "bytes", "file", "mode", "nextfree", "entry", "value", "marks", "name"]


def text_map(text):
    lines = text.split("\n")
    header = next(i for i, line in enumerate(lines) if line.startswith("line "))
    rows = []
    for line in lines[header + 1:]:
        if not line:
            break
        rows.append(dict(zip(COLUMNS, line.split(None, len(COLUMNS) - 1))))
    totals = dict(line.split(": ", 1) for line in lines[lines.index("Totals") + 1:] if line)
    stopped = lines[1] if lines[1].startswith("The build stopped") else None
    return rows, totals, stopped


def hex8(value):
    return "0x%08X" % value


def expected_cells(write):
    """The text map's cells for a JSON write, made from the JSON alone."""
    size = write["bytes"]
    marks = []
    if write["overwrote"]:
        marks.append("over:%d" % write["overwrote"]["line"])
    if write["over_source"]:
        marks.append("over-source")
    if write["past_end"]:
        marks.append("past-end")
    if write["kind"] == "O" and write["cut"]:
        value = write["value"]
        marks.append("cut:%s0x%X" % ("-" if value < 0 else "", abs(value)))
    return {
        "line": str(write["line"]), "kind": write["kind"], "first": hex8(write["first"]),
        "last": hex8(write["first"] + size - 1) if size > 0 else "-", "bytes": str(size),
        "file": str(write["file_size"]) if write["kind"] == "D" else "-",
        "mode": write["mode"] if write["kind"] == "D" else "-",
        "nextfree": hex8(write["next_free"]) if write["kind"] == "D" else "-",
        "entry": str(write["entry"]) if write["kind"] == "O" and write["entry"] is not None else "-",
        "value": "0x%0*X" % (2 * size, write["written"]) if write["kind"] == "O" else "-",
        "marks": ",".join(marks) or "-", "name": write["name"] if write["name"] is not None else "-",
    }


def check(program, folder, name, script, args):
    failures = []
    for file_name, data in FILES.items():
        with open(os.path.join(folder, file_name), "wb") as f:
            f.write(data)
    with open(os.path.join(folder, "conf.txt"), "wb") as f:
        f.write(script)
    for map_name in ("map.txt", "map.json"):
        if os.path.exists(os.path.join(folder, "out.bin")):
            os.remove(os.path.join(folder, "out.bin"))
        subprocess.run([program, "--map", map_name] + args, cwd=folder, capture_output=True, timeout=60)
    with open(os.path.join(folder, "map.txt")) as f:
        rows, totals, stopped = text_map(f.read())
    with open(os.path.join(folder, "map.json")) as f:
        data = json.load(f)
    if data.get("format") != "hackcomp placement map" or data.get("version") != 1:
        failures.append(f"format {data.get('format')!r}, version {data.get('version')!r}")
    writes = data["writes"]
    if len(writes) != len(rows):
        failures.append(f"{len(writes)} writes, the text map has {len(rows)} rows")
    for write, row in zip(writes, rows):
        cells = expected_cells(write)
        if cells != row:
            failures.append(f"write {write} reads as {cells}, the text map's row is {row}")
    t = data["totals"]
    shown = {"destination after": "%d bytes (0x%X)" % (t["destination_after"], t["destination_after"]),
             "NextFree": hex8(t["next_free"])}
    for label, value in shown.items():
        if totals.get(label) != value:
            failures.append(f"total {label}: JSON {value!r}, text {totals.get(label)!r}")
    stop = data["stop"]
    if (stop is None) != (stopped is None):
        failures.append(f"stop: JSON {stop}, text {stopped!r}")
    elif stop is not None and stopped != ("The build stopped at line %d, column %d: %s; the commands after it did not "
                                          "run." % (stop["line"], stop["column"], stop["message"])):
        failures.append(f"stop: JSON {stop}, text {stopped!r}")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    program = os.path.abspath(parser.parse_args().program)
    failed = 0
    for name, script, args in BUILDS:
        folder = tempfile.mkdtemp(prefix="hackcomp-json-")
        try:
            failures = check(program, folder, name, script, args)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        print(("FAIL " if failures else "ok   ") + name)
        for failure in failures:
            print("     " + failure)
        failed += bool(failures)
    print(f"{len(BUILDS) - failed} of {len(BUILDS)} builds passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
