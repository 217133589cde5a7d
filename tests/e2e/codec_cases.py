"""The end-to-end cases of --pack and --unpack. Every case's folder also holds
a conf.txt that would build out.bin: that out.bin never appears shows that
neither command reads the script. PROGRAM in an expected text stands for the
program's name.

The data is a prefix of a de Bruijn sequence over the bytes 1 to 255: no
3 bytes repeat and no byte is 0, so nothing in it matches and its stream is
known without an encoder: groups of a flag byte and eight literal bytes.
(That --pack equals what a build places for compressible data as well is
checked by the unit tests, against the build itself.)"""
import itertools
import os
import re

from cases import ABC, ABC_STREAM, SRC, Case

BOTH = ("hackcomp", "hackcompbox")
BUILD = b"20 8 src.bin out.bin P P1 AA"


def de_bruijn(k, n):
    a = [0] * (k * n)

    def db(t, p):
        if t > n:
            if n % p == 0:
                yield from a[1:p + 1]
        else:
            a[t] = a[t - p]
            yield from db(t + 1, p)
            for j in range(a[t - p] + 1, k):
                a[t] = j
                yield from db(t + 1, t)
    return db(1, 1)


UNIQUE = bytes(1 + s for s in itertools.islice(de_bruijn(255, 3), 70000))


def literal_stream(data):
    """The stream of data that has nothing to match."""
    groups = []
    for start in range(0, len(data), 8):
        items = data[start:start + 8]
        groups.append(bytes([(1 << len(items)) - 1]) + items)
    return b"".join(groups)


def headed(stream):
    return (len(stream) + 2).to_bytes(2, "big") + stream


def codec_case(name, args, files, creates=None, status=0, stderr=b"", programs=("hackcomp",)):
    return Case(name, BUILD, files={"src.bin": SRC, **files}, args=args, creates=creates or {},
                status=status, stderr=stderr, programs=programs)


def error(name, args, files, text):
    """Bad input: one line on standard error, status 1, no output made."""
    return codec_case(name, args, files, status=1, stderr=b"PROGRAM: " + text + b"\n")


def mistake(name, args, text):
    return codec_case(name, args, {"in.bin": ABC}, status=2,
                      stderr=b"PROGRAM: " + text + b'; see "PROGRAM --help"\n')


SIZES = (0, 1, 17, 18, 4113, 70000)

PACK_CASES = [
    *[codec_case(f"--pack {size} bytes mode Z", ["--pack", "in.bin", "packed.bin"],
                 {"in.bin": UNIQUE[:size]}, {"packed.bin": literal_stream(UNIQUE[:size])})
      for size in SIZES],
    *[codec_case(f"--pack {size} bytes mode A", ["--pack", "in.bin", "packed.bin", "--mode", "A"],
                 {"in.bin": UNIQUE[:size]}, {"packed.bin": headed(literal_stream(UNIQUE[:size]))})
      for size in SIZES if size < 70000],
    error("--pack mode A refuses a stream too long for its header",
          ["--pack", "in.bin", "packed.bin", "--mode", "A"], {"in.bin": UNIQUE[:70000]},
          b'Data too long "in.bin": mode A stores at most 65535 bytes, its 2-byte length included; '
          b"the stream of the file's 70000 bytes takes more"),
    codec_case("--pack with matches, either program", ["--mode", "Z", "--pack", "abc.bin", "abc.lz"],
               {"abc.bin": ABC}, {"abc.lz": ABC_STREAM}, programs=BOTH),
    codec_case("--pack replaces an older output", ["--pack", "abc.bin", "abc.lz", "--mode", "A"],
               {"abc.bin": ABC, "abc.lz": b"older"}, {"abc.lz": b"\x00\x08" + ABC_STREAM}),
    error("--pack of a missing file", ["--pack", "nope.bin", "packed.bin"], {}, b'Can\'t open "nope.bin"'),
    error("--pack onto its input", ["--pack", "abc.bin", "./abc.bin"], {"abc.bin": ABC},
          b'Output is the input file "./abc.bin"'),
]

UNPACK_CASES = [
    *[codec_case(f"--unpack {size} bytes mode {mode}", ["--unpack", "in.lz", "out.dat", "--mode", mode],
                 {"in.lz": pack(literal_stream(UNIQUE[:size]))}, {"out.dat": UNIQUE[:size]})
      for size in SIZES for mode, pack in (("Z", bytes), ("A", headed))
      if mode == "Z" or size < 70000],
    codec_case("--unpack with matches, either program", ["--unpack", "abc.lz", "abc.bin"],
               {"abc.lz": ABC_STREAM}, {"abc.bin": ABC}, programs=BOTH),
]

# The cases written once in tests/codec_cases.txt, which the unit tests run
# too; its top says how it is read. A fault in it raises TableError.
TABLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "codec_cases.txt")
BLANKS = re.compile(r"[ \t]+")
NAME = re.compile(r"[A-Za-z0-9_]+")
REFERENCE = re.compile(r"\{([A-Za-z0-9_]+)(?:\.(size|end))?(?:([+-])([0-9]+))?\}")


class TableError(Exception):
    pass


def table_number(word, line):
    if re.fullmatch(r"0x[0-9A-Fa-f]+", word):
        return int(word[2:], 16)
    if re.fullmatch(r"[0-9]+", word):
        return int(word)
    raise TableError(f"codec_cases.txt:{line}: {word!r} is no number")


def table_byte(word, line):
    if not re.fullmatch(r"[0-9A-Fa-f]{2}", word):
        raise TableError(f"codec_cases.txt:{line}: {word!r} is no byte in 2 hexadecimal digits")
    return int(word, 16)


def table_part(words, defined, line):
    """One part: its bytes and its labels, name -> (offset, size)."""
    labels = {}
    if words and words[0].endswith(":"):
        label = words[0][:-1]
        if not NAME.fullmatch(label):
            raise TableError(f"codec_cases.txt:{line}: {label!r} is no label")
        words = words[1:]
    else:
        label = None
    kind, rest = (words[0], words[1:]) if words else ("", [])
    if kind == "repeat" and len(rest) == 2:
        data = bytes([table_byte(rest[1], line)]) * table_number(rest[0], line)
    elif kind == "hex" and rest:
        data = bytes(table_byte(word, line) for word in rest)
    elif kind == "text" and rest:
        data = " ".join(rest).encode()
    elif kind == "empty" and not rest:
        data = b""
    elif kind in ("unique", "stream", "headed") and (len(rest) == 1 or len(rest) == 3 and rest[1] == "from"):
        size = table_number(rest[0], line)
        at = table_number(rest[2], line) if len(rest) == 3 else 0
        if at + size > len(UNIQUE):
            raise TableError(f"codec_cases.txt:{line}: the unique data holds {len(UNIQUE)} bytes")
        data = UNIQUE[at:at + size]
        if kind != "unique":
            data = literal_stream(data)
        if kind == "headed":
            if len(data) + 2 > 0xFFFF:
                raise TableError(f"codec_cases.txt:{line}: the stream is too long for its 2-byte length")
            data = headed(data)
    elif kind in defined and not rest:
        data, labels = defined[kind]
    else:
        raise TableError(f"codec_cases.txt:{line}: {' '.join(words)!r} is no part")
    if label is not None:
        if label in labels:
            raise TableError(f"codec_cases.txt:{line}: label {label!r} given twice")
        labels = {**labels, label: (0, len(data))}
    return data, labels


def table_bytes(words, defined, line):
    """Parts joined by "+": the bytes and the labels of them all."""
    data, labels, part = b"", {}, []
    for word in words + ["+"]:
        if word != "+":
            part.append(word)
            continue
        chunk, inner = table_part(part, defined, line)
        for label, (offset, size) in inner.items():
            if label in labels:
                raise TableError(f"codec_cases.txt:{line}: label {label!r} given twice")
            labels[label] = (len(data) + offset, size)
        data += chunk
        part = []
    return data, labels


def table_argument(word, labels, line, hexadecimal=False):
    """The word with its references resolved: in decimal, or (for a message,
    which shows offsets so) as 0x and upper-case hexadecimal digits."""
    def value(match):
        label, field, sign, amount = match.groups()
        if label not in labels:
            raise TableError(f"codec_cases.txt:{line}: no label {label!r} in the case's files")
        offset, size = labels[label]
        number = {None: offset, "size": size, "end": offset + size}[field]
        if sign:
            number += int(amount) if sign == "+" else -int(amount)
        return "0x%X" % number if hexadecimal else str(number)
    argument = REFERENCE.sub(value, word)
    if "{" in argument or "}" in argument:
        raise TableError(f"codec_cases.txt:{line}: {word!r} holds a brace that is no reference")
    return argument


def table_lines(text):
    """(line number, text) of each item, its continuations joined to it."""
    lines = []
    for number, raw in enumerate(text.split("\n"), 1):
        item = raw.strip(" \t\r")
        if not item or item.startswith("#"):
            continue
        if item.startswith("+"):
            if not lines:
                raise TableError(f"codec_cases.txt:{number}: nothing to continue")
            lines[-1] = (lines[-1][0], lines[-1][1] + " " + item)
        else:
            lines.append((number, item))
    return lines


def table_case(case):
    line = case["line"]
    for needed in ("args", "status"):
        if needed not in case:
            raise TableError(f"codec_cases.txt:{line}: the case has no {needed}")
    if ("makes" in case) == ("stderr" in case):
        raise TableError(f"codec_cases.txt:{line}: the case needs either makes or stderr")
    files = {name: data for name, (data, _labels) in case["files"].items()}
    labels = {}
    for _data, inner in case["files"].values():
        for label in inner:
            if label in labels:
                raise TableError(f"codec_cases.txt:{line}: label {label!r} in two files")
        labels.update(inner)
    args = [table_argument(word, labels, line) for word in case["args"]]
    creates = {case["makes"][0]: case["makes"][1]} if "makes" in case else None
    stderr = (table_argument(case["stderr"], labels, line, True) + "\n").encode() if "stderr" in case else b""
    return codec_case(case["name"], args, files, creates, status=case["status"], stderr=stderr, programs=BOTH)


def read_table(path=TABLE):
    with open(path, encoding="utf-8") as f:
        lines = table_lines(f.read())
    defined, cases, case, names = {}, [], None, set()
    for line, item in lines:
        keyword, rest = (BLANKS.split(item, 1) + [""])[:2]
        words = BLANKS.split(rest) if rest else []
        if keyword == "bytes":
            if case is not None or len(words) < 2 or not NAME.fullmatch(words[0]) or words[0] in defined:
                raise TableError(f"codec_cases.txt:{line}: bytes NAME PARTS, a new NAME, before the cases")
            defined[words[0]] = table_bytes(words[1:], defined, line)
        elif keyword == "case":
            if not rest or rest in names:
                raise TableError(f"codec_cases.txt:{line}: a case needs a name of its own")
            names.add(rest)
            if case is not None:
                cases.append(table_case(case))
            case = {"name": rest, "line": line, "files": {}}
        elif case is None:
            raise TableError(f"codec_cases.txt:{line}: {keyword!r} before the first case")
        elif keyword == "file" and len(words) >= 2 and words[0] not in case["files"]:
            case["files"][words[0]] = table_bytes(words[1:], defined, line)
        elif keyword == "args" and words and "args" not in case:
            case["args"] = words
        elif keyword == "status" and len(words) == 1 and "status" not in case:
            case["status"] = table_number(words[0], line)
        elif keyword == "makes" and len(words) >= 2 and "makes" not in case:
            case["makes"] = (words[0], table_bytes(words[1:], defined, line)[0])
        elif keyword == "stderr" and rest and "stderr" not in case:
            case["stderr"] = rest
        else:
            raise TableError(f"codec_cases.txt:{line}: {item!r} is no item of a case, or one given twice")
    if case is not None:
        cases.append(table_case(case))
    return cases


TABLE_CASES = read_table()

# Disc images pass 2 GiB: a stream at 3 GiB, and an input whose stream
# cannot fit what a D can place, refused before it is encoded (20 GB of
# holes would take minutes to encode).
LARGE_CASES = [
    Case("--unpack at an offset past 2^32", BUILD, files={"src.bin": SRC, "disc.img": b"head"},
         sparse_sources={"disc.img": (0x100000010, ABC_STREAM)},
         args=["--unpack", "disc.img", "part.bin", "--at", "0x100000010"], creates={"part.bin": ABC}, stderr=b""),
    Case("--pack of 20 GB is refused before it is encoded", BUILD, files={"src.bin": SRC, "huge.bin": b""},
         sparse_sources={"huge.bin": (20 << 30, b"end")}, args=["--pack", "huge.bin", "huge.lz"], status=1,
         stderr=b'PROGRAM: Data too long "huge.bin"\n', timeout=30),
    Case("--pack mode A of 600 kB is refused before it is encoded", BUILD,
         files={"src.bin": SRC, "big.bin": b""}, sparse_sources={"big.bin": (600000, b"end")},
         args=["--pack", "big.bin", "big.lz", "--mode", "A"], status=1,
         stderr=b'PROGRAM: Data too long "big.bin": mode A stores at most 65535 bytes, its 2-byte length included; '
                b"the stream of the file's 600003 bytes takes more\n"),
    Case("--pack of a file that would wait for its data fails its read", BUILD, files={"src.bin": SRC},
         args=["--pack", "/proc/kmsg", "kmsg.lz"], status=1, stderr=b'PROGRAM: Can\'t read "/proc/kmsg"\n', timeout=20,
         skip_on={"windows": "a Linux file"}, needs_root=True),
]

MISTAKE_CASES = [
    mistake("--pack without its output", ["--pack", "in.bin"], b'option "--pack" needs IN OUT'),
    mistake("--unpack without its files", ["--unpack"], b'option "--unpack" needs IN OUT'),
    mistake("--mode other than Z or A", ["--pack", "in.bin", "out.bin", "--mode", "R"],
            b'option "--mode" takes Z or A, not "R"'),
    mistake("--at that is not a number", ["--unpack", "in.bin", "out.bin", "--at", "12x"],
            b'option "--at" takes a decimal or 0x-hexadecimal number, not "12x"'),
    mistake("--size that is negative", ["--unpack", "in.bin", "out.bin", "--size", "-1"],
            b'option "--size" takes a number of 0 or more, not "-1"'),
    mistake("--length in mode A", ["--unpack", "in.bin", "out.bin", "--mode", "A", "--length", "4"],
            b'option "--length" needs mode Z: in mode A the stream\'s length is read from IN'),
    mistake("--at without --unpack", ["--pack", "in.bin", "out.bin", "--at", "4"],
            b'option "--at" needs --unpack'),
    mistake("--pack with a build option", ["--pack", "in.bin", "out.bin", "--check"],
            b'option "--check" does not go with --pack or --unpack'),
]


def piped(name, args, stdin, creates=None, status=0, stderr=b"", files=None, **more):
    """A case whose IN is "-": standard input, a pipe carrying stdin."""
    return Case(name, BUILD, files={"src.bin": SRC, **(files or {})}, args=args, stdin=stdin,
                creates=creates or {}, status=status, stderr=stderr, **more)


DATA = UNIQUE[:4113]
STREAM = literal_stream(DATA)

# "-" as IN is standard input; a file named "-" is not read.
STDIN_CASES = [
    *[piped(f"--pack from standard input, mode {mode}", ["--pack", "-", "packed.bin", "--mode", mode], DATA,
            {"packed.bin": pack(STREAM)}, programs=BOTH) for mode, pack in (("Z", bytes), ("A", headed))],
    piped("--pack from standard input, not from a file named -", ["--pack", "-", "abc.lz"], ABC,
          {"abc.lz": ABC_STREAM}, files={"-": b"not this"}),
    piped("--pack of nothing from standard input", ["--pack", "-", "empty.lz"], b"", {"empty.lz": b""}),
    *[piped(f"--unpack from standard input, mode {mode}", ["--unpack", "-", "out.dat", "--mode", mode],
            pack(STREAM), {"out.dat": DATA}, programs=BOTH) for mode, pack in (("Z", bytes), ("A", headed))],
    piped("--unpack from standard input reads past what comes before --at",
          ["--unpack", "-", "abc.bin", "--at", "5", "--mode", "A"], b"head-" + headed(ABC_STREAM) + b"tail",
          {"abc.bin": ABC}),
    piped("--unpack from standard input takes --length bytes", ["--unpack", "-", "abc.bin", "--length",
                                                                 str(len(ABC_STREAM))], ABC_STREAM + b"\xff" * 9,
          {"abc.bin": ABC}),
    piped("--unpack from standard input shorter than its header says", ["--unpack", "-", "out.dat", "--mode", "A"],
          headed(STREAM)[:100], status=1, stderr=b'PROGRAM: Stream past the end of "-" at 0x0\n'),
    piped("--unpack from standard input ending before --at", ["--unpack", "-", "out.dat", "--at", "10"],
          b"abc", status=1, stderr=b'PROGRAM: Offset past the end of "-" at 0xA\n'),
    Case("--unpack from standard input that is a file", BUILD, files={"src.bin": SRC, "in.lz": b"xx" + ABC_STREAM},
         args=["--unpack", "-", "abc.bin", "--at", "2"], stdin_from="in.lz", creates={"abc.bin": ABC}, stderr=b""),
    Case("--pack refuses an output that is its standard input", BUILD, files={"src.bin": SRC, "abc.lz": ABC},
         args=["--pack", "-", "abc.lz"], stdin_from="abc.lz", status=1, kept={"abc.lz": ABC},
         stderr=b'PROGRAM: Output is the input file "abc.lz"\n',
         skip_on={"windows": "Wine gives a program started from Linux no identity for a redirected standard "
                             "input (GetFileInformationByHandle fails on it); started by Wine's cmd it has one"}),
]

CODEC_CASES = PACK_CASES + UNPACK_CASES + TABLE_CASES + LARGE_CASES + MISTAKE_CASES + STDIN_CASES
