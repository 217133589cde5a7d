#!/usr/bin/env python3
"""hackcompbox.exe under Wine, as a person sees it: on an X display (Xvfb) a
box captioned "VYX Hack Compiler Error" appears for each message, Return
closes it and the build goes on; without a display the build must not hang.

    wine_box_test.py --program build/windows-i686/bin/hackcompbox.exe \
        --wine /usr/lib/wine/wine --wineserver wineserver --screenshots build/box-screenshots
"""
import argparse
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

CAPTION = "VYX Hack Compiler Error"
# Two expression errors, then a patch that must still be made.
SCRIPT = b"0 0 src.bin out.bin O P0 1 A x O P1 1 Dnope P P2 AA"
EXPECTED = b"\x00\x00\xAA\x00"


def prepare(folder):
    with open(os.path.join(folder, "conf.txt"), "wb") as f:
        f.write(SCRIPT)
    with open(os.path.join(folder, "src.bin"), "wb") as f:
        f.write(bytes(4))


def destination(folder):
    with open(os.path.join(folder, "out.bin"), "rb") as f:
        return f.read()


def box_windows(env):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", CAPTION], env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return found.stdout.split()


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.2)
    raise AssertionError(f"timed out waiting for {what}")


def start_display():
    """An Xvfb server on a display number it picks itself and writes to a pipe
    once it accepts clients, so two runs on one machine never share one."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
                               "-nolisten", "tcp"], pass_fds=(write_end,),
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        ready, _, _ = select.select([pipe], [], [], 30)
        number = pipe.readline().strip() if ready else ""
    if not number.isdigit():
        server.kill()
        server.wait()
        raise AssertionError("Xvfb did not start")
    return server, dict(os.environ, DISPLAY=f":{number}")


def fresh_wine_session(wineserver):
    """Wine keeps one desktop per session, made by its first program: a session
    that began without a display (the table's runs) would put the boxes where
    no one sees them. End it, so that the next program starts one of its own."""
    if not wineserver:
        return
    for flag in ("-k", "-w"):
        subprocess.run([wineserver, flag], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60)


def test_boxes_on_display(wine, program, screenshots):
    server, env = start_display()
    try:
        with tempfile.TemporaryDirectory(prefix="hackcompbox-wine-") as folder:
            prepare(folder)
            build = subprocess.Popen([wine, program], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            try:
                for box in (1, 2):
                    windows = wait_for(lambda: box_windows(env), 120, f"message box {box}")
                    if box == 1:
                        # The build is held by the box: the later patch is not made yet.
                        assert destination(folder) == bytes(4), destination(folder)
                    if screenshots:
                        os.makedirs(screenshots, exist_ok=True)
                        subprocess.run(["import", "-window", "root",
                                        os.path.join(screenshots, f"message-box-{box}.png")],
                                       env=env, check=True)
                    subprocess.run(["xdotool", "key", "Return"], env=env, check=True)
                    wait_for(lambda: windows[0] not in box_windows(env), 60, f"box {box} to close")
                stdout, _ = build.communicate(timeout=120)
            finally:
                if build.poll() is None:
                    build.kill()
            assert stdout == b"", f"standard output must stay empty: {stdout!r}"
            assert build.returncode == 1, build.returncode
            assert destination(folder) == EXPECTED, destination(folder)
    finally:
        server.terminate()
        server.wait()


def test_without_display(wine, program):
    with tempfile.TemporaryDirectory(prefix="hackcompbox-wine-") as folder:
        prepare(folder)
        env = {k: v for k, v in os.environ.items() if k != "DISPLAY"}
        run = subprocess.run([wine, program], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=180)
        assert run.stdout == b"", run.stdout
        assert run.returncode == 1, run.returncode
        assert destination(folder) == EXPECTED, destination(folder)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--wine", required=True, help="the Wine launcher for the program's kind")
    parser.add_argument("--wineserver", default="", help="ended before each test, if given")
    parser.add_argument("--screenshots", default="")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    for tool in ("Xvfb", "xdotool", "import"):
        if not shutil.which(tool):
            print(f"FAIL {tool} is missing")
            return 1
    tests = [("boxes on a display", lambda: test_boxes_on_display(args.wine, program, args.screenshots)),
             ("without a display", lambda: test_without_display(args.wine, program))]
    passed = failed = 0
    for name, test in tests:
        try:
            fresh_wine_session(args.wineserver)
            test()
            passed += 1
            print(f"ok   {name}")
        except (AssertionError, subprocess.TimeoutExpired) as problem:
            failed += 1
            print(f"FAIL {name}: {problem}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
