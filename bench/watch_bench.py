"""What --watch costs: the CPU it takes while it waits with 1,000 data files
watched (per minute, measured over --idle seconds and scaled), and how long
a save takes to start a build (from the save to the build's summary line,
less the build's own time). By the system's notifications and with --poll.
Then what a build after a save costs when one large file did not change:
an 8 MiB text in mode Z among 100 small files, one of which is saved, with
the first build's time beside it (the summary line's), and the watch's peak
memory (its streams kept between builds included).

    python3 bench/watch_bench.py [--program build/bench/bin/hackcomp] [--files 1000] [--idle 10] [--saves 10]"""
import argparse
import os
import random
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from watch_test import Watcher, write  # noqa: E402


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(program, files, idle, saves, extra):
    folder = tempfile.mkdtemp(prefix="hackcomp-watch-bench-")
    write(folder, "src.bin", bytes(256))
    for i in range(files):
        write(folder, "d%04d.bin" % i, b"%04d" % i)
    script = b"100 0 src.bin out.bin\n" + b"".join(b"D d%04d.bin N R\n" % i for i in range(files))
    write(folder, "conf.txt", script)
    watcher = Watcher(program, folder, extra)
    watcher.until(b"watching %d files" % (files + 2))
    before = cpu_seconds(watcher.process.pid)
    time.sleep(idle)
    per_minute = (cpu_seconds(watcher.process.pid) - before) * 60 / idle
    delays = []
    for n in range(saves):
        saved = time.monotonic()
        write(folder, "d%04d.bin" % (n * 37 % files), b"save%d" % n)
        line = watcher.until(b"bytes written")[-1]
        took = float(re.search(rb"([0-9.]+) s$", line.strip()).group(1))
        delays.append(time.monotonic() - saved - took)
        time.sleep(0.3)
    watcher.stop()
    return per_minute, statistics.median(delays)


def peak_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(next(line for line in f if line.startswith("VmHWM")).split()[1])


def build_seconds(line):
    return float(re.search(rb"([0-9.]+) s$", line.strip()).group(1))


def measure_rebuilds(program, saves):
    folder = tempfile.mkdtemp(prefix="hackcomp-watch-bench-")
    write(folder, "src.bin", bytes(256))
    rng = random.Random(8)
    words = [b"the", b"hero", b"went", b"north", b"to", b"a", b"cave", b"\x00", b"\n", b"sword", b"of", b"light"]
    big = b" ".join(rng.choice(words) for _ in range(2 << 20))[: 8 << 20]
    write(folder, "big.bin", big)
    for i in range(100):
        write(folder, "s%03d.bin" % i, b"small file %d " % i * 20)
    script = b"100 0 src.bin out.bin\nD big.bin N Z\n" + b"".join(b"D s%03d.bin N Z\n" % i for i in range(100))
    write(folder, "conf.txt", script)
    watcher = Watcher(program, folder, [])
    first = build_seconds(watcher.until(b"bytes written")[-1])
    again = []
    for n in range(saves):
        write(folder, "s%03d.bin" % (n * 7 % 100), b"saved %d " % n * 20)
        again.append(build_seconds(watcher.until(b"bytes written")[-1]))
        time.sleep(0.3)
    peak = peak_kb(watcher.process.pid)
    watcher.stop()
    return first, statistics.median(again), peak


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default=os.path.join(top, "build", "bench", "bin", "hackcomp"))
    parser.add_argument("--files", type=int, default=1000)
    parser.add_argument("--idle", type=float, default=10)
    parser.add_argument("--saves", type=int, default=10)
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    for name, extra in (("notifications", []), ("--poll", ["--poll"])):
        per_minute, delay = measure(program, args.files, args.idle, args.saves, extra)
        print("%-13s %d files: %.3f s of CPU a minute while waiting; a save starts its build after %.0f ms "
              "(median of %d)" % (name, args.files, per_minute, delay * 1000, args.saves))
    first, again, peak = measure_rebuilds(program, args.saves)
    print("8 MiB text and 100 small files in mode Z: the first build %.3f s; after a small file's save %.3f s "
          "(median of %d); peak memory %d KB" % (first, again, args.saves, peak))


if __name__ == "__main__":
    main()
