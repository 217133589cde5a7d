#!/usr/bin/env python3
"""The language server's diagnostics against --check on one script of
60,000 lines (D commands of 200 data files, O and P commands between them,
comments), side by side: --check on the script saved, then the server's time
from the text opened to its diagnostics, and from a change of one line to
the diagnostics of the changed text. After a change the server waits for
the typing to rest (150 ms) before it checks; those figures are given with
and without that wait. A text opened is checked at once. Prints the medians of the runs and their ratios to --check.

    python3 bench/lsp_bench.py [--program build/bench/bin/hackcomp] [--runs 7] [--lines 60000]"""
import argparse
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

# The client of the end-to-end session test, so that both speak the protocol alike.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "e2e"))
from lsp_session_test import Session  # noqa: E402

QUIET = 0.150
FILES = 200


def make_folder(folder, lines):
    rng = random.Random(60)
    with open(os.path.join(folder, "src.bin"), "wb") as f:
        f.write(bytes(1 << 16))
    for i in range(FILES):
        with open(os.path.join(folder, "d%03d.bin" % i), "wb") as f:
            # Text-like bytes: a stream of some size, as script banks are.
            words = [b"the", b"hero", b"went", b"north", b"to", b"a", b"cave", b"\x00", b"\n"]
            f.write(b" ".join(rng.choice(words) for _ in range(1200)))
    script = ["65536", "0", "src.bin out.bin", '#"a 60,000-line script"']
    d = 0
    while len(script) < lines:
        kind = len(script) % 30
        if kind == 0 and d < FILES:
            script.append("D d%03d.bin N Z" % d)
            d += 1
        elif kind % 3 == 0:
            script.append('#"pointer table, entry %d"' % len(script))
        elif kind % 3 == 1:
            script.append("O P%X 4 N" % (2 * (len(script) % 30000)))
        else:
            script.append("P P%X 0011" % (2 * (len(script) % 30000)))
    text = "\n".join(script) + "\n"
    with open(os.path.join(folder, "conf.txt"), "w") as f:
        f.write(text)
    return text


class Server(Session):
    """The end-to-end test's session, timed."""

    def __init__(self, program, folder):
        super().__init__([program, "--lsp"])
        self.uri = "file://" + os.path.join(folder, "conf.txt")
        self.request("initialize", {"processId": None, "rootUri": "file://" + folder, "capabilities": {}})

    def timed_open(self, text):
        start = time.monotonic()
        self.send({"jsonrpc": "2.0", "method": "textDocument/didOpen",
                   "params": {"textDocument": {"uri": self.uri, "languageId": "hackcomp", "version": 1, "text": text}}})
        found = self.diagnostics(1)
        return time.monotonic() - start, found

    def timed_change(self, text, version):
        start = time.monotonic()
        self.send({"jsonrpc": "2.0", "method": "textDocument/didChange",
                   "params": {"textDocument": {"uri": self.uri, "version": version}, "contentChanges": [{"text": text}]}})
        found = self.diagnostics(version)
        return time.monotonic() - start, found

    def close(self):
        self.request("shutdown", None)
        self.send({"jsonrpc": "2.0", "method": "exit"})
        self.process.wait()


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default=os.path.join(top, "build", "bench", "bin", "hackcomp"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--lines", type=int, default=60000)
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    with tempfile.TemporaryDirectory(prefix="hackcomp-lsp-bench-") as folder:
        text = make_folder(folder, args.lines)
        changed = text.replace('#"a 60,000-line script"', '#"a 60,000-line script, changed"')
        subprocess.run([program, "--check"], cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        checks, opens, changes = [], [], []
        for _ in range(args.runs):
            start = time.monotonic()
            subprocess.run([program, "--check"], cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            checks.append(time.monotonic() - start)
            server = Server(program, folder)
            opened, found = server.timed_open(text)
            again, _ = server.timed_change(changed, 2)
            server.close()
            opens.append(opened)
            changes.append(again)
        check = statistics.median(checks)
        first = statistics.median(opens)
        second = statistics.median(changes)
        print("%d lines, %d data files, %d runs; %d diagnostics" % (len(text.splitlines()), FILES, args.runs, len(found)))
        print("--check:                          %.3f s" % check)
        print("server, text opened:              %.3f s (%.2fx --check)" % (first, first / check))
        print("server, one line changed:         %.3f s (%.2fx --check); without the wait %.3f s (%.2fx)"
              % (second, second / check, second - QUIET, (second - QUIET) / check))
    return 0


if __name__ == "__main__":
    sys.exit(main())
