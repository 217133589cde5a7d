"""hackcomp --watch, run as a modder runs it: a build, then a build again on
each change of a data file or the script, a broken script reported and
watched on, and Ctrl-C between builds (status 0) and during one (ended as a
signal ends a build: no temporary file left). By the system's notifications
and with --poll.

    python3 tests/e2e/watch_test.py --program build/default/bin/hackcomp [--launcher wine]

Under a launcher (Wine) Ctrl-C cannot be sent to the Windows program, so
the builds on each change are checked and the program is then killed."""
import argparse
import os
import queue
import random
import shlex
import signal
import subprocess
import sys
import tempfile
import threading
import time

HEADER = b"20 8 src.bin out.bin\n"
SRC = bytes(64)
WAIT = 20  # seconds any one step may take on a loaded machine


class Watcher:
    def __init__(self, program, folder, extra, launcher=()):
        self.process = subprocess.Popen(list(launcher) + [program, "--watch"] + extra, cwd=folder,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.lines = queue.Queue()
        self.seen = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stderr:
            self.lines.put(line)
        self.lines.put(None)

    def until(self, wanted):
        """The lines up to and including the first that holds wanted."""
        got = []
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            try:
                line = self.lines.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                break
            if line is None:
                break
            got.append(line)
            self.seen.append(line)
            if wanted in line:
                return got
        raise AssertionError(f"no line holding {wanted!r}; saw {b''.join(self.seen)!r}")

    def stop(self, signal_number=signal.SIGINT):
        self.process.send_signal(signal_number)
        return self.process.wait(timeout=WAIT)


def write(folder, name, data):
    # As editors save: a new file renamed over the old one.
    path = os.path.join(folder, name)
    with open(path + ".new", "wb") as f:
        f.write(data)
    os.replace(path + ".new", path)


def leftovers(folder):
    return [n for n in os.listdir(folder) if n.startswith(".hackcomp-")]


def check_loop(program, extra, launcher):
    failures = []
    folder = tempfile.mkdtemp(prefix="hackcomp-watch-")
    write(folder, "src.bin", SRC)
    write(folder, "a.bin", b"first")
    write(folder, "conf.txt", HEADER + b"D a.bin P10 R\n")
    watcher = Watcher(program, folder, extra, launcher)
    try:
        watcher.until(b"watching 3 files for changes")
        out = lambda: open(os.path.join(folder, "out.bin"), "rb").read()
        if out()[0x10:0x15] != b"first":
            failures.append("the first build did not place a.bin")
        write(folder, "a.bin", b"again")
        watcher.until(b"1 data file placed")
        if out()[0x10:0x15] != b"again":
            failures.append("a changed data file did not start a build")
        # A broken script is reported as --check reports it, and watched on.
        write(folder, "conf.txt", HEADER + b"D missing.bin P10 R\n")
        lines = watcher.until(b"1 error")
        if not any(b"conf.txt:2:3: error: Can't open \"missing.bin\"" in line for line in lines):
            failures.append(f"the missing file was not reported: {lines!r}")
        # The missing file is watched for its coming.
        write(folder, "missing.bin", b"found")
        watcher.until(b"1 data file placed")
        if out()[0x10:0x15] != b"found":
            failures.append("a missing data file that came did not start a build")
        # Several files saved at once make one build. A machine so loaded
        # that this script stalled between the two saves for most of the
        # quiet time proves nothing either way.
        started = time.monotonic()
        write(folder, "missing.bin", b"one..")
        write(folder, "conf.txt", HEADER + b"D missing.bin P10 R\nP P0 AA\n")
        apart = time.monotonic() - started
        watcher.until(b"2 commands")
        time.sleep(0.5)
        if not watcher.lines.empty() and apart < 0.05:
            failures.append(f"one save of two files made more than one build: {watcher.lines.get()!r}")
        if launcher:
            watcher.process.kill()
            watcher.process.wait(timeout=WAIT)
        else:
            status = watcher.stop()
            if status != 0:
                failures.append(f"Ctrl-C between builds: status {status}, not 0")
    except AssertionError as error:
        failures.append(str(error))
        watcher.process.kill()
    if leftovers(folder):
        failures.append(f"left {leftovers(folder)}")
    return failures


def check_interrupted_build(program):
    """Ctrl-C during a build ends it as a signal ends any build."""
    failures = []
    folder = tempfile.mkdtemp(prefix="hackcomp-watch-")
    write(folder, "src.bin", SRC)
    write(folder, "big.bin", random.Random(7).randbytes(24 << 20))
    # The first build does not read big.bin, so that the second must encode
    # it: a stream kept from the build before would be written at once.
    write(folder, "conf.txt", HEADER + b"P P0 AA\n")
    watcher = Watcher(program, folder, ["-j", "1"])
    try:
        watcher.until(b"watching 2 files")
        out = os.path.join(folder, "out.bin")
        before = os.stat(out).st_ino
        write(folder, "conf.txt", HEADER + b"D big.bin N Z\nP P0 AA\n")
        # The build is under way once its copy of the source is in place
        # (a new file); encoding 24 MiB then takes more than a second.
        deadline = time.monotonic() + WAIT
        while os.stat(out).st_ino == before and time.monotonic() < deadline:
            time.sleep(0.01)
        time.sleep(0.1)
        status = watcher.stop()
        if status != -signal.SIGINT:
            failures.append(f"Ctrl-C during a build: status {status}, not ended by the signal")
    except AssertionError as error:
        failures.append(str(error))
        watcher.process.kill()
    if leftovers(folder):
        failures.append(f"Ctrl-C during a build left {leftovers(folder)}")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--launcher", default="")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    launcher = shlex.split(args.launcher)
    failures = []
    for extra in ([], ["--poll"]):
        failures += [f"--watch {' '.join(extra)}: {f}" for f in check_loop(program, extra, launcher)]
    if not launcher:
        failures += check_interrupted_build(program)
    for failure in failures:
        print("FAIL", failure)
    print("watch: %d failures" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
