#!/usr/bin/env python3
"""The workers' window over a table of patches between data files: 16 data
files of 1 MiB of random bytes in mode Z, with 3,000 small P commands between
each two, as scripts with tables of pointers have. The workers can encode the
next file only when the window of commands read ahead reaches it, 3,001
commands on. Runs -j 2 and -j 1 in turn (pairs, so that a machine's drift
moves both) and prints the median of the pairs' ratios, each one's peak
memory, and whether the destinations are the same. Beside each pair, two
-j 1 builds run side by side in two folders: their gain over one after the
other is the machine's own ceiling for two cores, which shared caches, memory
and a busy host keep below 2x.

    python3 bench/window_bench.py [--program build/bench/bin/hackcomp] [--pairs 9] [--work FOLDER]
                                  [--between 3000]"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

FILES = 16


def make_build(folder, between):
    rng = random.Random(16)
    lines = ["100 0 src.bin out.bin"]
    for i in range(FILES):
        with open(os.path.join(folder, "f%02d.bin" % i), "wb") as f:
            f.write(rng.randbytes(1 << 20))
        lines.append("D f%02d.bin N Z" % i)
        lines += ["P P%X 0011" % (2 * k) for k in range(between)]
    with open(os.path.join(folder, "conf.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")
    with open(os.path.join(folder, "src.bin"), "wb") as f:
        f.write(bytes(256))


def timed(program, folder, workers):
    """Wall seconds, peak memory in KB and the destination."""
    # /usr/bin/time reads the peak of hackcomp alone: the child of this
    # script would count the script's own pages, copied before the exec.
    measured = os.path.join(folder, "time.txt")
    start = time.monotonic()
    done = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", measured, program, "-j", str(workers)], cwd=folder,
                          stdout=subprocess.DEVNULL)
    wall = time.monotonic() - start
    if done.returncode != 0:
        sys.exit("hackcomp -j %d failed" % workers)
    with open(measured) as f:
        peak = int(f.read().split()[-1])
    with open(os.path.join(folder, "out.bin"), "rb") as f:
        return wall, peak, f.read()


def side_by_side(program, folders):
    """Wall seconds for two -j 1 builds started together, one in each
    folder: what the machine makes of two cores on this work, whatever the
    program does."""
    start = time.monotonic()
    runs = [subprocess.Popen([program, "-j", "1"], cwd=f, stdout=subprocess.DEVNULL) for f in folders]
    if any(run.wait() != 0 for run in runs):
        sys.exit("hackcomp -j 1 failed")
    return time.monotonic() - start


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default=os.path.join(top, "build", "bench", "bin", "hackcomp"))
    parser.add_argument("--pairs", type=int, default=9)
    parser.add_argument("--work")
    # 300 between: the window always reaches the next file; the most two
    # cores make of the encoding.
    parser.add_argument("--between", type=int, default=3000)
    args = parser.parse_args()
    folder = args.work or tempfile.mkdtemp(prefix="hackcomp-window-bench-")
    os.makedirs(folder, exist_ok=True)
    make_build(folder, args.between)
    twin = os.path.join(folder, "twin")
    os.makedirs(twin, exist_ok=True)
    make_build(twin, args.between)
    program = os.path.abspath(args.program)
    timed(program, folder, 1)  # warm the page cache
    ratios, ceilings, peaks, same = [], [], {1: 0, 2: 0}, True
    for _ in range(args.pairs):
        two, peak_two, out_two = timed(program, folder, 2)
        one, peak_one, out_one = timed(program, folder, 1)
        ratios.append(one / two)
        ceilings.append(2 * one / side_by_side(program, [folder, twin]))
        peaks[1], peaks[2] = max(peaks[1], peak_one), max(peaks[2], peak_two)
        same = same and out_one == out_two
    print("%d files of 1 MiB, %d P commands between each two, %d pairs" % (FILES, args.between, args.pairs))
    print("-j 2 is %.2fx as fast as -j 1 (median; %.2fx to %.2fx)" % (statistics.median(ratios), min(ratios),
                                                                       max(ratios)))
    print("two -j 1 builds side by side: %.2fx as fast as one after the other (median; %.2fx to %.2fx),"
          " the most this machine gives two cores' worth of this work" % (statistics.median(ceilings), min(ceilings),
                                                                           max(ceilings)))
    print("peak memory: -j 1 %d KB, -j 2 %d KB" % (peaks[1], peaks[2]))
    print("destinations the same: %s" % ("yes" if same else "NO"))
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
