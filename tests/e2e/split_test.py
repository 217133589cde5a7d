#!/usr/bin/env python3
"""A data file large enough to be encoded in pieces on every core, through a
launcher (Wine) or natively: the build at the default -j and at -j 8
places what -j 1 places, --pack writes the same stream, and --unpack gives the file back.

    python3 tests/e2e/split_test.py --program build/default/bin/hackcomp [--launcher wine]"""
import argparse
import os
import random
import subprocess
import sys
import tempfile

SIZE = 5 << 20  # pieces of 2 MiB at least: two of them


def text_like(size, seed):
    """Words of a small vocabulary, as a script bank holds them: it takes
    hundreds of KiB before two pieces' trees agree."""
    generator = random.Random(seed)
    words = [bytes(generator.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(generator.randint(2, 9)))
             for _ in range(3000)]
    out = bytearray()
    while len(out) < size:
        out += generator.choice(words) + generator.choice([b" ", b" ", b" ", b", ", b".\n"])
    return bytes(out[:size])


def run(command, folder):
    done = subprocess.run(command, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=900)
    return done.returncode, done.stdout + done.stderr


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--launcher", default="")
    args = parser.parse_args()
    program = ([args.launcher] if args.launcher else []) + [os.path.abspath(args.program)]
    problems = []
    with tempfile.TemporaryDirectory(prefix="hackcomp-split-") as folder:
        data = text_like(SIZE, 7)
        with open(os.path.join(folder, "big.bin"), "wb") as f:
            f.write(data)
        with open(os.path.join(folder, "src.bin"), "wb") as f:
            f.write(b"")
        with open(os.path.join(folder, "conf.txt"), "wb") as f:
            f.write(b"0 0 src.bin out.bin\nD big.bin N Z\n")
        placed = {}
        for workers in ([], ["-j", "1"], ["-j", "8"]):
            status, output = run(program + workers, folder)
            if status != 0:
                problems.append("build %s: status %d: %r" % (workers or "default", status, output[-300:]))
                continue
            with open(os.path.join(folder, "out.bin"), "rb") as f:
                placed[" ".join(workers) or "default"] = f.read()
        for workers in ("default", "-j 8"):
            if workers in placed and "-j 1" in placed and placed[workers] != placed["-j 1"]:
                problems.append("%s placed %d bytes, -j 1 %d: not the same stream"
                                % (workers, len(placed[workers]), len(placed["-j 1"])))
        status, output = run(program + ["--pack", "big.bin", "big.lz"], folder)
        if status != 0:
            problems.append("--pack: status %d: %r" % (status, output[-300:]))
        else:
            with open(os.path.join(folder, "big.lz"), "rb") as f:
                packed = f.read()
            if "-j 1" in placed and packed != placed["-j 1"]:
                problems.append("--pack wrote %d bytes, the -j 1 build placed %d: not the same stream"
                                % (len(packed), len(placed["-j 1"])))
            status, output = run(program + ["--unpack", "big.lz", "back.bin"], folder)
            with open(os.path.join(folder, "back.bin"), "rb") as f:
                if status != 0 or f.read() != data:
                    problems.append("--unpack did not give the file back: status %d %r" % (status, output[-300:]))
    for problem in problems:
        print("FAIL: " + problem)
    print("split: %s" % ("failed" if problems else "the default -j, -j 1, -j 8 and --pack give one stream"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
