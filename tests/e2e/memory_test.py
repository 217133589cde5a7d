#!/usr/bin/env python3
"""Builds under a limit of address space (ulimit -v), one case per row: no
way out ends in a crash. A build that fits without workers fits with them (a
worker that finds no memory leaves its file to the writer); a map that finds
no memory is refused with its message while the build stands; a build that
runs out of memory stops with "Out of memory", status 1, keeping what the
commands before it wrote.

    python3 tests/e2e/memory_test.py --program build/default/bin/hackcomp

Skipped (77) for a program built with a sanitizer, which needs more address
space than any limit here leaves.
"""
import argparse
import os
import random
import resource
import shutil
import subprocess
import sys
import tempfile


def random_bytes(size, seed):
    return random.Random(seed).randbytes(size)


def patches(count):
    return "".join('P P%X "01 02 03"\n' % (2 * i) for i in range(count))


HUGE_TOKEN = '"' + "0123456789abcdef" * (2 << 20) + '"'

# name, files, script, options, limit in KB, what must come of it
CASES = [
    ("two 4 MiB files with two workers",
     {"a.bin": random_bytes(4 << 20, 1), "b.bin": random_bytes(4 << 20, 2)},
     "100 0 src.bin out.bin\nD a.bin N Z\nD b.bin N Z\n", ["-j", "2"], 40000, "as without a limit"),
    ("two 4 MiB files with eight workers",
     {"a.bin": random_bytes(4 << 20, 1), "b.bin": random_bytes(4 << 20, 2)},
     "100 0 src.bin out.bin\nD a.bin N Z\nD b.bin N A\nD b.bin N Z\n", ["-j", "8"], 40000, "as without a limit"),
    # Comments are read in their turn, never held whole: before the first
    # command (where the header looks for a source line) as after it.
    *[(f"10 MB of comments {where}, {workers} worker(s)", {},
       "100 0 src.bin out.bin\n" + before + "#skipped " * ((10 << 20) // 9) + "P P1 AA\n",
       ["-j", workers], 40000, "as without a limit")
      for where, before in (("before the first command", ""), ("between commands", "P P0 11\n"))
      for workers in ("1", "2")],
    ("a page of 200,000 patches", {},
     "100 0 src.bin out.bin\n" + patches(200000), ["-j", "1", "--map", "m.html"], 150000, "the build stands"),
    # The map's rows are small (56 bytes a write, names kept once) and its
    # forms are written a block at a time: a million writes fit beside the
    # build. Where they do not, the map fails alone and the build stands.
    # Without workers: glibc may give a worker's thread an arena of its own,
    # 64 MiB of address space, or not, as the threads' timing falls.
    *[(f"a {form} map of a million patches", {}, "100 0 src.bin out.bin\n" + patches(1000000),
       ["-j", "1", "--map", "m." + form], 100000, "the map is written too") for form in ("json", "txt", "html")],
    ("a map of a million patches in too little memory for it", {}, "100 0 src.bin out.bin\n" + patches(1000000),
     ["--map", "m.json"], 45000, "the build stands"),
    ("a hex string larger than the memory left, after a patch", {},
     "100 0 src.bin out.bin\nP P0 AA\nP P10 " + HUGE_TOKEN + "\nP P1 BB\n", ["-j", "1"], 60000, "stops there"),
    ("the same read ahead by workers", {},
     "100 0 src.bin out.bin\nP P0 AA\nP P10 " + HUGE_TOKEN + "\nP P1 BB\n", ["-j", "3"], 60000, "stops there"),
]


def limited(kilobytes):
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (kilobytes * 1024, kilobytes * 1024))
    return apply


def run(program, folder, options, limit=None):
    result = subprocess.run([program] + options, cwd=folder, capture_output=True, timeout=300,
                            preexec_fn=limited(limit) if limit else None)
    path = os.path.join(folder, "out.bin")
    destination = open(path, "rb").read() if os.path.exists(path) else None
    return result, destination


def set_up(folder, files, script):
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    with open(os.path.join(folder, "src.bin"), "wb") as out:
        out.write(bytes(1024))
    for name, data in files.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(data)
    with open(os.path.join(folder, "conf.txt"), "w") as out:
        out.write(script)


def without_map(options):
    return [o for i, o in enumerate(options) if o != "--map" and (i == 0 or options[i - 1] != "--map")]


def check(program, folder, case):
    name, files, script, options, limit, outcome = case
    failures = []
    set_up(folder, files, script)
    # The same build without a limit (and without the map), and for a build
    # that stops, the script up to the command it stops at.
    reference_script = script.split("\nP P10 ")[0] + "\n" if outcome == "stops there" else script
    set_up(folder, files, reference_script)
    wanted, wanted_destination = run(program, folder, ["-j", "1"])
    set_up(folder, files, script)
    result, destination = run(program, folder, options, limit)
    map_name = options[options.index("--map") + 1] if "--map" in options else None
    leftovers = sorted(set(os.listdir(folder)) - set(files) - {"src.bin", "conf.txt", "out.bin", map_name})
    if result.returncode < 0 or b"terminate" in result.stderr:
        failures.append("ended by signal %d: %r" % (-result.returncode, result.stderr[-200:]))
    elif outcome == "as without a limit":
        if (result.returncode, result.stdout) != (wanted.returncode, wanted.stdout) or destination != wanted_destination:
            failures.append("status %d, output %r, destination %s; without a limit: status %d, output %r" % (
                result.returncode, result.stdout, "as without a limit" if destination == wanted_destination
                else "differs", wanted.returncode, wanted.stdout))
    elif outcome == "the map is written too":
        if result.returncode != 0 or result.stderr or not os.path.exists(os.path.join(folder, map_name)):
            failures.append("status %d, error output %r" % (result.returncode, result.stderr))
        if destination != wanted_destination or result.stdout:
            failures.append("the build changed: output %r" % result.stdout)
    elif outcome == "the build stands":
        page = os.path.join(folder, map_name)
        refused = result.returncode == 1 and result.stderr == b'hackcomp: Out of memory for map "%s"\n' % map_name.encode()
        written = result.returncode == 0 and os.path.exists(page)
        if not (refused and not os.path.exists(page)) and not written:
            failures.append("status %d, error output %r" % (result.returncode, result.stderr))
        if destination != wanted_destination or result.stdout:
            failures.append("the build changed: output %r" % result.stdout)
    elif outcome == "stops there":
        if result.returncode != 1 or result.stdout != b"Out of memory" or destination != wanted_destination:
            failures.append("status %d, output %r, destination %s" % (
                result.returncode, result.stdout, "as the commands before it left it" if destination == wanted_destination
                else "differs"))
    if leftovers:
        failures.append("left %s" % leftovers)
    return failures


def built_with_sanitizer(program):
    with open(program, "rb") as binary:
        data = binary.read()
    return b"__asan_init" in data or b"__tsan_init" in data


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    if built_with_sanitizer(program):
        print("skipped: the program is built with a sanitizer")
        return 77
    folder = tempfile.mkdtemp(prefix="hackcomp-memory-")
    failed = 0
    try:
        for case in CASES:
            failures = check(program, folder, case)
            print(("FAIL " if failures else "ok   ") + case[0])
            for failure in failures:
                print("     " + failure)
            failed += bool(failures)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print("%d of %d cases failed" % (failed, len(CASES)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
