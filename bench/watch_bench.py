"""What --watch costs: the CPU it takes while it waits with 1,000 data files
watched (per minute, measured over --idle seconds and scaled), and how long
a save takes to start a build (from the save to the build's summary line,
less the build's own time). By the system's notifications and with --poll.

    python3 bench/watch_bench.py [--program build/bench/bin/hackcomp] [--files 1000] [--idle 10] [--saves 10]"""
import argparse
import os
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


if __name__ == "__main__":
    main()
