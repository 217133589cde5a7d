#!/usr/bin/env python3
"""hackcomp on a terminal: with -v, messages run together on standard output
and their located form goes to standard error; on a terminal the two share
the screen, and every located line must start a line of its own. Without a
terminal standard output stays exactly the messages.

    terminal_test.py --program build/default/bin/hackcomp
"""
import argparse
import os
import pty
import subprocess
import sys
import tempfile

SCRIPT = b"0 0 src.bin out.bin\nO P0 1 A x\nO P1 1 Dnope\nP P2 AA\n"


def run_on_terminal(program, folder, args):
    """Runs the program with standard output and error on one terminal; all it showed."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(folder)
        os.execv(program, [program] + args)
    shown = b""
    while True:
        try:
            chunk = os.read(fd, 4096)
        except OSError:
            break
        if not chunk:
            break
        shown += chunk
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return shown.replace(b"\r\n", b"\n"), os.waitstatus_to_exitcode(status)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--program", required=True)
    program = os.path.abspath(parser.parse_args().program)
    with tempfile.TemporaryDirectory(prefix="hackcomp-terminal-") as folder:
        with open(os.path.join(folder, "conf.txt"), "wb") as f:
            f.write(SCRIPT)
        with open(os.path.join(folder, "src.bin"), "wb") as f:
            f.write(bytes(4))
        shown, status = run_on_terminal(program, folder, ["-v"])
        lines = shown.split(b"\n")
        located = [line for line in lines if b"conf.txt:" in line]
        problems = []
        if status != 1:
            problems.append(f"exit status {status}, want 1")
        if len(located) != 3 or any(not line.startswith(b"conf.txt:") for line in located):
            problems.append(f"located lines do not start lines of their own: {shown!r}")
        if b"Archive id expected\n" not in shown or b'Data not found "nope"\n' not in shown:
            problems.append(f"each message must end its line on a terminal: {shown!r}")
        # Redirected, standard output is exactly the messages, run together.
        run = subprocess.run([program, "-v"], cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, timeout=60)
        if run.stdout != b'Archive id expectedData not found "nope"':
            problems.append(f"redirected standard output {run.stdout!r}")
    for problem in problems:
        print(f"FAIL {problem}")
    print("ok   located lines on a terminal" if not problems else "")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
