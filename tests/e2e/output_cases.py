"""The end-to-end cases of the files the programs write whole.

First every kind of target (a regular file, a file the user may not write, a
device node, a FIFO, a folder, a symbolic link, a hard link to an input, each
file the run reads, the destination) for every writer (the start-up copy, the
map of a build, the map of a dry run, the output of --pack and of --unpack).
A refused target is left as it was, with a message that names it and exit
status 1; a regular file is replaced, through its symbolic link if it has one.

Then the destinations that a dry run must answer as the build does: each row
runs both ways, and both must give the same exit status and message."""
from cases import ABC, ABC_STREAM, SRC, Case, POSIX_ONLY, layout

# On Windows a file is read-only by its attribute, whoever runs the program
# (Wine takes it from the permission bits); root on POSIX may write it.
READ_ONLY_ATTRIBUTE = {"posix": "root may write a read-only file"}

SCRIPT = b"20 8 src.bin out.bin D abc.bin N Z P P1 AA"
BUILT = layout(SRC, {0x20: ABC_STREAM, 1: b"\xAA"})
FILES = {"src.bin": SRC, "abc.bin": ABC, "abc.lz": ABC_STREAM}
OLDER = b"older"
MAP = b"""\
Placement map of "out.bin"
Positions in hexadecimal, sizes in bytes; first and last are the first and the last byte written, both included.

line  kind  first       last        bytes  file  mode  nextfree    entry  value  marks     name
1     D     0x00000020  0x00000025  6      12    Z     0x00000026  -      -      past-end  abc.bin
1     P     0x00000001  0x00000001  1      -     -     -           -      -      -         -

Totals
destination before: 16 bytes (0x10)
destination after: 38 bytes (0x26)
source: 16 bytes (0x10)
growth past the source's end: 22 bytes
data placed: 1 file of 12 bytes, stored in 6 bytes (50.0%)
NextFree: 0x00000026
"""
SUMMARY = (b"PROGRAM: checked 2 commands, 1 data file placed, 7 bytes to write, "
           b"0 errors, 0 warnings, T s\n")


class Kind:
    """A kind of target: how to make it under the name T, and why it is refused
    (None: it is replaced)."""

    def __init__(self, name, target="t.bin", refused=None, posix_only=False, skip_on=None, **setup):
        self.name, self.target, self.refused, self.setup = name, target, refused, setup
        self.skip_on = POSIX_ONLY if posix_only else skip_on or {}

    def made(self, extra_files):
        setup = {key: dict(value) if isinstance(value, dict) else list(value) if isinstance(value, list) else value
                 for key, value in self.setup.items()}
        setup["files"] = {**extra_files, **setup.get("files", {})}
        return setup


def regular(**more):
    return {"files": {"t.bin": OLDER}, **more}


COMMON_KINDS = [
    Kind("a regular file", **regular()),
    Kind("a file the user may not write", refused="ReadOnly", posix_only=True,
         modes={"t.bin": 0o444}, unprivileged=True, **regular()),
    Kind("a read-only file", refused="ReadOnly", skip_on=READ_ONLY_ATTRIBUTE, modes={"t.bin": 0o444}, **regular()),
    Kind("a device node", refused="NotRegular", posix_only=True, devices={"t.bin": (1, 3)},
         kept_special=["t.bin"]),
    Kind("a FIFO", refused="NotRegular", posix_only=True, fifos=["t.bin"], kept_special=["t.bin"], timeout=20),
    Kind("a folder", refused="NotRegular", folders=["t.bin"]),
    Kind("a symbolic link", posix_only=True, files={"real/t.bin": OLDER}, symlinks={"t.bin": "real/t.bin"},
         kept_special=["t.bin"]),
]
BUILD_INPUTS = [
    Kind("a hard link to the script", refused="IsInput", links={"t.bin": "conf.txt"}),
    Kind("the script", target="conf.txt", refused="IsInput"),
    Kind("the script by another path", target="./conf.txt", refused="IsInput"),
    Kind("the source", target="src.bin", refused="IsInput"),
    Kind("a data file", target="abc.bin", refused="IsInput"),
    Kind("a symbolic link to a data file", refused="IsInput", posix_only=True, symlinks={"t.bin": "abc.bin"},
         kept_special=["t.bin"]),
]

TEXTS = {
    "map": {"NotRegular": b"Map is not a regular file", "ReadOnly": b"Map is read-only",
            "IsInput": b"Map is a file the build reads", "IsWritten": b"Map is the destination"},
    "output": {"NotRegular": b"Output is not a regular file", "ReadOnly": b"Output is read-only",
               "IsInput": b"Output is the input file"},
    "patch": {"NotRegular": b"Patch is not a regular file", "ReadOnly": b"Patch is read-only",
              "IsInput": b"Patch is a file the build reads", "IsWritten": b"Patch is the destination"},
}


def refusal(texts, kind):
    return b"PROGRAM: " + TEXTS[texts][kind.refused] + b' "' + kind.target.encode() + b'"\n'


def written_content(kind, content):
    """The files a replacing run makes: through a symbolic link, its target."""
    return {kind.target: content, **({"real/t.bin": content} if "symlinks" in kind.setup else {})}


def case(writer, kind, **fields):
    return Case(f"{writer}: {kind.name}", fields.pop("script", SCRIPT), skip_on=kind.skip_on,
                **{**kind.made(FILES), **fields})


MISSING_SOURCE = b"20 8 missing.bin out.bin D abc.bin N Z P P1 AA"


def map_cases():
    cases = []
    # The names of the source and of the destination are never the map's,
    # whether or not a file stands there: a map there would be the next
    # build's source or older destination.
    for args, outcome in ((["--map"], {"stdout": b"Can't open hack"}),
                          (["--check", "--map"], {"stderr_has": b"Map is the destination \"out.bin\"\n"})):
        cases.append(Case(f"{' '.join(args)}: the name of a destination that cannot be made", MISSING_SOURCE,
                          files=FILES, args=args + ["out.bin"], status=1, **outcome))
    for args, stdout in ((["--map"], b""), (["--check", "--map"], b"")):
        cases.append(Case(f"{' '.join(args)}: the name of a missing source", MISSING_SOURCE,
                          files={**FILES, "out.bin": OLDER}, args=args + ["missing.bin"], status=1,
                          expected=layout(OLDER, {0x20: ABC_STREAM, 1: b"\xAA"}) if args == ["--map"] else OLDER,
                          stderr_has=b'Map is a file the build reads "missing.bin"\n'))
    # Standard output appended to a file the run reads: refused, as cat
    # refuses "input file is output file".
    cases.append(Case("--map -: standard output appended to the script", SCRIPT, files=FILES, args=["--map", "-"],
                      stdout_into="conf.txt", status=1, expected=BUILT, skip_on=POSIX_ONLY,
                      stderr=b'PROGRAM: Map is a file the build reads "-"\n', kept={"conf.txt": SCRIPT}))

    for kind in COMMON_KINDS + BUILD_INPUTS + [Kind("the destination", target="out.bin", refused="IsWritten")]:
        args = ["--map", kind.target]
        if kind.refused:
            cases.append(case("the map of a build", kind, args=args, expected=BUILT, status=1,
                              stderr=refusal("map", kind), programs=("hackcomp", "hackcompbox")))
        else:
            cases.append(case("the map of a build", kind, args=args, expected=BUILT,
                              creates=written_content(kind, MAP)))
    # A dry run makes no destination; the map may not take its place either.
    for kind in COMMON_KINDS + BUILD_INPUTS + [Kind("the destination yet to be made", target="out.bin",
                                                    refused="IsWritten")]:
        args = ["--check", "--map", kind.target]
        if kind.refused:
            cases.append(case("the map of a dry run", kind, args=args, status=1,
                              stderr=refusal("map", kind) + SUMMARY))
        else:
            cases.append(case("the map of a dry run", kind, args=args, stderr=SUMMARY,
                              creates=written_content(kind, MAP)))
    return cases


# The patch is refused where the map is; its name must end in .bps or .ips.
PATCH_KINDS = [
    Kind("a regular file", target="t.bps", files={"t.bps": OLDER}),
    Kind("a read-only file", target="t.bps", refused="ReadOnly", skip_on=READ_ONLY_ATTRIBUTE, modes={"t.bps": 0o444},
         files={"t.bps": OLDER}),
    Kind("a file the user may not write", target="t.bps", refused="ReadOnly", posix_only=True, modes={"t.bps": 0o444},
         unprivileged=True, files={"t.bps": OLDER}),
    Kind("a FIFO", target="t.bps", refused="NotRegular", posix_only=True, fifos=["t.bps"], kept_special=["t.bps"],
         timeout=20),
    Kind("a folder", target="t.bps", refused="NotRegular", folders=["t.bps"]),
    Kind("a symbolic link", target="t.bps", posix_only=True, files={"real/t.bps": OLDER},
         symlinks={"t.bps": "real/t.bps"}, kept_special=["t.bps"]),
    Kind("a hard link to the script", target="t.bps", refused="IsInput", links={"t.bps": "conf.txt"}),
    Kind("a hard link to the source", target="t.bps", refused="IsInput", links={"t.bps": "src.bin"}),
    Kind("a hard link to a data file", target="t.bps", refused="IsInput", links={"t.bps": "abc.bin"}),
    Kind("the destination, named so", target="t.bps", refused="IsWritten"),
]


def patch_cases():
    cases = []
    for kind in PATCH_KINDS:
        args = ["--patch", kind.target]
        if kind.refused == "IsWritten":
            cases.append(case("the patch", kind, args=args, script=SCRIPT.replace(b"out.bin", b"t.bps"),
                              destination="t.bps", expected=BUILT, status=1,
                              stderr=b"PROGRAM: " + TEXTS["patch"][kind.refused] + b' "t.bps"\n'))
        elif kind.refused:
            cases.append(case("the patch", kind, args=args, expected=BUILT, status=1,
                              stderr=b"PROGRAM: " + TEXTS["patch"][kind.refused] + b' "t.bps"\n'))
        else:
            made = {kind.target: None, **({"real/t.bps": None} if "symlinks" in kind.setup else {})}
            cases.append(case("the patch", kind, args=args, expected=BUILT, creates=made, stderr=b""))
    return cases


def codec_cases():
    cases = []
    for command, args, content in (("--pack", ["--pack", "abc.bin"], ABC_STREAM),
                                   ("--unpack", ["--unpack", "abc.lz"], ABC)):
        kinds = COMMON_KINDS + [Kind("IN", target=args[1], refused="IsInput"),
                                Kind("IN by another path", target="./" + args[1], refused="IsInput"),
                                Kind("a hard link to IN", refused="IsInput", links={"t.bin": args[1]})]
        for kind in kinds:
            writer = f"the output of {command}"
            if kind.refused:
                cases.append(case(writer, kind, args=args + [kind.target], status=1, stderr=refusal("output", kind)))
            else:
                cases.append(case(writer, kind, args=args + [kind.target], stderr=b"",
                                  creates=written_content(kind, content)))
        cases.append(Case(f"the output of {command}: - is standard output", SCRIPT, files=FILES,
                          args=args + ["-"], stdout=content, stderr=b""))
        cases.append(Case(f"the output of {command}: - appended to IN", SCRIPT, files=FILES, args=args + ["-"],
                          stdout_into=args[1], status=1, skip_on=POSIX_ONLY,
                          stderr=b'PROGRAM: Output is the input file "-"\n', kept={args[1]: FILES[args[1]]}))
    return cases


def copy_cases():
    """The start-up copy: the destination is the target."""
    cases = []
    for kind in COMMON_KINDS + BUILD_INPUTS[:3]:
        script = SCRIPT.replace(b"out.bin", kind.target.encode())
        if kind.refused:
            # What stood there stays: the script (also by its hard link), an
            # older file; a special file is no destination at all.
            old = script if kind.target.endswith("conf.txt") or "links" in kind.setup else \
                OLDER if kind.refused == "ReadOnly" else None
            cases.append(case("the start-up copy", kind, script=script, destination=kind.target,
                              stdout=b"Can't open hack", status=1, expected=old))
        else:
            cases.append(case("the start-up copy", kind, script=script, destination=kind.target, expected=BUILT))
    return cases


# Destinations a dry run must judge as the build does: (name, script, setup,
# the message both give or None, what the build leaves as the destination).
HARD_LINKED_BUILT = layout(SRC, {0x20: OLDER})
DRY_RUN_ROWS = [
    ("a destination in a folder that does not exist", b"0 0 src.bin nowhere/out.bin P P1 AA", {},
     b"Can't open hack", None),
    ("a symbolic link loop as the destination", b"0 0 src.bin out.bin P P1 AA",
     {"symlinks": {"out.bin": "loop.bin", "loop.bin": "out.bin"}, "skip_on": POSIX_ONLY}, b"Can't open hack", None),
    ("a dangling symbolic link into no folder", b"0 0 src.bin out.bin P P1 AA",
     {"symlinks": {"out.bin": "nowhere/made.bin"}, "skip_on": POSIX_ONLY}, b"Can't open hack", None),
    ("a dangling symbolic link into a folder", b"0 0 src.bin out.bin P P1 AA",
     {"symlinks": {"out.bin": "made.bin"}, "skip_on": POSIX_ONLY}, None, layout(SRC, {1: b"\xAA"})),
    ("a destination name ending in a slash", b"0 0 src.bin out.bin/ P P1 AA", {}, b"Can't open hack", None),
    ("a destination name ending in a slash after a file", b"0 0 src.bin out.bin/ P P1 AA",
     {"files": {"out.bin": OLDER}}, b"Can't open hack", OLDER),
    ("an empty destination name", b'0 0 src.bin "" P P1 AA', {}, b"Can't open hack", None),
    ("a new destination in a folder the user may not write", b"0 0 src.bin out.bin P P1 AA",
     {"folder_writable": False, "unprivileged": True, "skip_on": POSIX_ONLY}, b"Can't open hack", None),
    ("a data file that is a hard link to the older destination", b"0 0 src.bin out.bin D d.bin P20 R",
     {"files": {"out.bin": OLDER}, "links": {"d.bin": "out.bin"}, "kept": {"d.bin": OLDER}}, None,
     HARD_LINKED_BUILT),
    ("a data file named as the destination the copy replaces", b"0 0 src.bin out.bin D out.bin P20 R",
     {"files": {"out.bin": OLDER}}, b'Can\'t open "out.bin"', SRC),
    ("a data file linked to the destination the copy replaces", b"0 0 src.bin out.bin D link.bin P20 R",
     {"files": {"out.bin": OLDER}, "symlinks": {"link.bin": "out.bin"}, "skip_on": POSIX_ONLY},
     b'Can\'t open "link.bin"', SRC),
    ("a data file named as the destination without a source", b"0 0 none.bin out.bin D out.bin P20 R",
     {"files": {"out.bin": OLDER}}, b'Can\'t open "out.bin"', OLDER),
]


def dry_run_cases():
    cases = []
    for name, script, setup, message, built in DRY_RUN_ROWS:
        setup = {key: value for key, value in setup.items()}
        files = {"src.bin": SRC, **setup.pop("files", {})}
        older = files.get("out.bin")
        status = 1 if message else 0
        cases.append(Case(f"as built: {name}", script, files=files, stdout=message or b"", status=status,
                          expected=built, **setup))
        cases.append(Case(f"as checked: {name}", script, files=files, args=["--check"], status=status,
                          expected=older, stderr_has=b"error: " + message + b"\n" if message else b" 0 errors, ",
                          **setup))
    return cases


OUTPUT_CASES = map_cases() + patch_cases() + codec_cases() + copy_cases() + dry_run_cases()
