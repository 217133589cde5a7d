#!/usr/bin/env python3
"""One data file of each kind in one build, against the plain reference
encoder of the tests' kit (a byte a call each way, as the classic encoder
works) over the same bytes in memory: the reference's time over hackcomp's
whole run (start, copy, encoding, writing), at -j 1 and at the default -j,
in paired runs, with the machine's core count. Also each kind's time per
byte at -j 1 over random bytes', the cost of the worst kinds.

    python3 bench/kinds_bench.py [--bin build/bench/bin] [--size-mib 4] [--runs 5] [--kinds text,...]"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

KINDS = ["text", "binary_tables", "tile_graphics", "long_runs", "random_bytes", "item_records", "padded_counters"]


def wall(command, folder):
    start = time.monotonic()
    subprocess.run(command, cwd=folder, stdout=subprocess.PIPE, check=True)
    return time.monotonic() - start


def reference_seconds(bin_dir, folder):
    done = subprocess.run([os.path.join(bin_dir, "hackcomp_encode_files"), "--reference", "data.bin"], cwd=folder,
                          stdout=subprocess.PIPE, check=True, text=True)
    return float(re.search(r"plain reference: ([0-9.]+) s", done.stdout).group(1))


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=os.path.join(top, "build", "bench", "bin"))
    parser.add_argument("--size-mib", type=float, default=4)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--kinds", default=",".join(KINDS))
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin)
    program = os.path.join(bin_dir, "hackcomp")
    size = int(args.size_mib * (1 << 20))
    rows = []
    with tempfile.TemporaryDirectory(prefix="hackcomp-kinds-bench-") as work:
        for kind in args.kinds.split(","):
            folder = os.path.join(work, kind)
            os.makedirs(folder)
            subprocess.run([os.path.join(bin_dir, "hackcomp_make_corpus"), kind, str(size),
                            os.path.join(folder, "data.bin"), "35"], check=True)
            with open(os.path.join(folder, "src.bin"), "wb") as f:
                f.write(bytes(256))
            with open(os.path.join(folder, "conf.txt"), "w") as f:
                f.write("100\n0\nsrc.bin out.bin\nD data.bin N Z\n")
            wall([program, "-j", "1"], folder)  # the page cache
            one, default, plain = [], [], []
            for _ in range(args.runs):
                reference = reference_seconds(bin_dir, folder)
                plain.append(reference)
                one.append(reference / wall([program, "-j", "1"], folder))
                default.append(reference / wall([program], folder))
            seconds_one = statistics.median(plain) / statistics.median(one)
            rows.append((kind, size / statistics.median(plain) / 1e6, statistics.median(one), min(one), max(one),
                         statistics.median(default), seconds_one))
    print("%d cores; one file of %.0f MiB a build; %d paired runs; ratio = the reference's time over hackcomp's"
          % (os.cpu_count(), args.size_mib, args.runs))
    print("%-16s %12s %20s %14s %16s" % ("kind", "reference", "-j 1", "default -j", "per byte, -j 1"))
    random_cost = next((row[6] for row in rows if row[0] == "random_bytes"), None)
    for kind, mbs, one, low, high, default, seconds in rows:
        cost = "%.2fx random" % (seconds / random_cost) if random_cost else "-"
        print("%-16s %7.1f MB/s %6.2fx (%.2f-%.2f) %13.2fx %16s" % (kind, mbs, one, low, high, default, cost))
    return 0


if __name__ == "__main__":
    sys.exit(main())
