#!/usr/bin/env python3
"""Runs two builds of hackcomp on the same random scripts and compares all
they give: standard output and error, the exit status, the destination and
the maps. For changes that must change nothing (a retyped core, a faster
reader): the old program is a build of the last release.

    differential.py --old OLD/hackcomp --new build/default/bin/hackcomp [--scripts 2000] [--seed 1]
                    [--without-source-lines]

The scripts mix every kind of command with the slips scripts hold: unknown
modes and types, missing operands, numbers that wrap, names used before
their data, quoted text over lines, bytes that are no command, CR LF, a
byte-order mark and early ends."""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

OPTION_SETS = [[], ["-v"], ["--check"], ["-j", "1", "--map", "m.txt"], ["-j", "2", "--map", "m.json"],
               ["-j", "3", "-v", "--map", "m.html"], ["--strict"]]
NAMES = ["a.bin", "b.bin", "c.bin", "\"d d.bin\"", "missing.bin", "out.bin", "src.bin"]


def number(rng, hexadecimal):
    pick = rng.random()
    if pick < 0.08:
        return rng.choice(["99999999999", "-5", "+7", "0x1FFFFFFFF", "FFFFFFFFF", "-0", "x", ""])
    # Positions stay small: a destination of gigabytes would be read whole.
    value = rng.choice([0, 1, 2, 4, 0x10, 0x100, 0xFFFFFFFF, rng.randrange(0, 0x3000)])
    return "%X" % value if hexadecimal else str(rng.randrange(0, 9))


def expression(rng, placed):
    text = "+" * rng.choice([0, 0, 0, 1, 2]) + ("\n" if rng.random() < 0.03 else "")
    kind = rng.choice("AADDNNPPPxZ")
    if kind == "A":
        text += "A" + number(rng, False)
    elif kind == "D":
        text += "D" + (rng.choice(placed) if placed and rng.random() < 0.8 else rng.choice(NAMES))
    elif kind == "P":
        text += "P" + number(rng, True)
    else:
        text += kind
    if text.startswith("+"):
        text += " " + number(rng, True)
    return text


SOURCE_LINES = ['#"source size=12"', '#"source crc32=XYZ"']


def command(rng, placed, source_lines):
    pick = rng.random()
    if pick < 0.25:
        name = rng.choice(NAMES[:5])
        placed.append(name)
        return "D %s %s %s" % (name, expression(rng, placed[:-1]), rng.choice("ZZAAxza#D"))
    if pick < 0.5:
        return "O %s %s %s" % (expression(rng, placed), rng.choice(["1", "2", "4", "4", "0", "5", "C", "-1"]),
                               expression(rng, placed))
    if pick < 0.7:
        digits = "".join(rng.choice("0123456789abcdefABCDEF  g-") for _ in range(rng.randrange(0, 12)))
        return "P %s %s" % (expression(rng, placed), rng.choice(['"%s"' % digits, digits.replace(" ", "") or "00"]))
    if pick < 0.8:
        return rng.choice(['#comment', '# two words', '#"quoted comment"', '#"unclosed', '#"over\nD a.bin N Z"'] +
                          (SOURCE_LINES if source_lines else []))
    if pick < 0.9:
        return rng.choice(["x y z", "d a.bin N Z", "0 A1 4 N", "\x01\x7f", "o P0 1 N"])
    return ""


def script(rng, source_lines):
    placed = []
    lines = ["%s %s src.bin out.bin" % (number(rng, True) if rng.random() > 0.02 else "", number(rng, True))]
    lines += [command(rng, placed, source_lines) for _ in range(rng.randrange(1, 25))]
    text = rng.choice(["\n", "\r\n"]).join(lines) + "\n"
    ending = rng.random()
    if ending < 0.05:
        text += "\x1a D a.bin N Z\n"
    elif ending < 0.1:
        text = text.replace("\n", "\n\xff", 1)
    if rng.random() < 0.05:
        text = "\ufeff" + text
    return text.encode("latin-1", "replace") if "\ufeff" not in text else text.encode("utf-8")


def normalized(text, version):
    """Without what differs from run to run (the time taken) and between the
    two programs by design (their versions)."""
    text = re.sub(rb"\d+\.\d+ s\b", b"T s", text)
    return text.replace(version, b"VERSION")


def version_of(program):
    out = subprocess.run([program, "--version"], capture_output=True).stdout
    found = re.search(rb"\d+\.\d+\.\d+", out)
    return found.group(0) if found else b"\0"


def run(program, folder, options):
    version = version_of(program)
    for leftover in ("out.bin", "m.txt", "m.json", "m.html"):
        if os.path.exists(os.path.join(folder, leftover)):
            os.remove(os.path.join(folder, leftover))
    done = subprocess.run([program] + options, cwd=folder, capture_output=True, timeout=60)
    produced = {}
    for name in ("out.bin", "m.txt", "m.json", "m.html"):
        path = os.path.join(folder, name)
        if os.path.exists(path):
            with open(path, "rb") as f:
                produced[name] = normalized(f.read(), version) if name != "out.bin" else f.read()
    return done.returncode, normalized(done.stdout, version), normalized(done.stderr, version), produced


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--old", required=True)
    parser.add_argument("--new", required=True)
    parser.add_argument("--scripts", type=int, default=2000)
    parser.add_argument("--seed", type=int, default=1)
    # 1.2.0 built on from a source line it could not read; later builds stop.
    parser.add_argument("--without-source-lines", action="store_true")
    # What a newer version adds to standard error on purpose, taken out of
    # both before they are compared (a regular expression over the bytes).
    parser.add_argument("--ignore", action="append", default=[])
    args = parser.parse_args()
    ignored = [re.compile(pattern.encode(), re.M) for pattern in args.ignore]

    def without_ignored(result):
        status, stdout, stderr, produced = result
        for pattern in ignored:
            stderr = pattern.sub(b"", stderr)
        return status, stdout, stderr, produced
    rng = random.Random(args.seed)
    folder = tempfile.mkdtemp(prefix="hackcomp-differential-")
    differing = 0
    try:
        for name, size in (("src.bin", 0x3000), ("a.bin", 300), ("b.bin", 5000), ("c.bin", 70000), ("d d.bin", 1)):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(bytes(rng.getrandbits(8) for _ in range(size)))
        for case in range(args.scripts):
            text = script(rng, not args.without_source_lines)
            with open(os.path.join(folder, "conf.txt"), "wb") as f:
                f.write(text)
            options = OPTION_SETS[case % len(OPTION_SETS)]
            old = without_ignored(run(os.path.abspath(args.old), folder, options))
            new = without_ignored(run(os.path.abspath(args.new), folder, options))
            if old != new:
                differing += 1
                if differing <= 5:
                    print("DIFFERENT", options, repr(text[:400]))
                    for what, a, b in zip(("status", "stdout", "stderr", "files"), old, new):
                        if a != b:
                            print("  %s: old %r\n  %s: new %r" % (what, str(a)[:300], what, str(b)[:300]))
        print("%d scripts, %d differ" % (args.scripts, differing))
    finally:
        shutil.rmtree(folder)
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
