"""The end-to-end cases with command-line options: help, version, mistakes,
-C, --check, -v, --map, and scripts with a byte-order mark. PROGRAM in an
expected text stands for the program's name, VERSION for the project's."""
import hashlib
import zlib

from cases import ABC, ABC_STREAM, INCOMPRESSIBLE, SRC, Case, be32, layout

BOTH = ("hackcomp", "hackcompbox")
FILES = {"src.bin": SRC, "abc.bin": ABC, "three.bin": b"xyz", "four.bin": b"wxyz1"}
# A script that would make out.bin: a case that must touch nothing leaves none.
BUILD = b"20 8 src.bin out.bin P P1 AA"
BUILT = layout(SRC, {1: b"\xAA"})
USAGE = b"Usage: PROGRAM [OPTION]...\n"
EMPTY_MAP = b"""\
Placement map of "out.bin"
Positions in hexadecimal, sizes in bytes; first and last are the first and the last byte written, both included.

line  kind  first       last        bytes  file  mode  nextfree  entry  value  marks  name
1     P     0x00000001  0x00000001  1      -     -     -         -      -      -      -

Totals
destination before: 16 bytes (0x10)
destination after: 16 bytes (0x10)
source: 16 bytes (0x10)
growth past the source's end: 0 bytes
data placed: 0 files of 0 bytes, stored in 0 bytes
NextFree: 0x00000020
"""


def sums(role, name, data):
    """The line -v ends with for a file: its size, CRC-32 and SHA-1."""
    return b'PROGRAM: %s "%s": %d bytes, CRC32 %08X, SHA-1 %s\n' % (
        role.encode(), name.encode(), len(data), zlib.crc32(data), hashlib.sha1(data).hexdigest().encode())


def source_line(data):
    """What -v offers to paste into a script that does not state its source."""
    return (b"PROGRAM: to have every build check its source, put this line after the two file names of the script:\n"
            b'#"source size=%d crc32=%08X sha1=%s"\n' % (len(data), zlib.crc32(data),
                                                        hashlib.sha1(data).hexdigest().encode()))


ANSI_ARGUMENTS = "a Windows program's arguments come in its ANSI code page, which has no U+202E"


def mistake(name, args, text):
    return Case(name, BUILD, files=FILES, args=args, status=2, programs=BOTH,
                stderr=b"PROGRAM: " + text + b'; see "PROGRAM --help"\n')


OPTION_CASES = [
    # Nothing is built or touched by help, version or a mistake.
    *[Case(f"help {arg}", BUILD, files=FILES, args=[arg], stdout_start=USAGE, stderr=b"",
           programs=BOTH) for arg in ("-h", "--help", "/?")],
    Case("help wins over a build option", BUILD, files=FILES, args=["-v", "--help"],
         stdout_start=USAGE, programs=BOTH),
    Case("version", BUILD, files=FILES, args=["--version"], stdout=b"PROGRAM VERSION\n",
         stderr=b"", programs=BOTH),
    mistake("unknown option", ["--frobnicate"], b'unknown option "--frobnicate"'),
    mistake("unknown option after a known one", ["--check", "-q"], b'unknown option "-q"'),
    mistake("-C without its folder", ["-C"], b'option "-C" needs DIR'),
    mistake("--map without its file", ["--map"], b'option "--map" needs FILE'),
    Case("-C to a missing folder", BUILD, files=FILES, args=["-C", "nowhere"], status=2,
         stderr=b'PROGRAM: Can\'t change to folder "nowhere"; see "PROGRAM --help"\n', programs=BOTH),
    # A build reads no names, as it never did, and says so: the build runs,
    # its standard output is the build's.
    Case("arguments without a dash are ignored, and said to be", BUILD, files=FILES, args=["build", "it"],
         expected=BUILT, stdout=b"",
         stderr=b'PROGRAM: arguments "build", "it" are not read: a build\'s script is always conf.txt; '
                b'see "PROGRAM --help"\n'),
    Case("a name given to a build is not its script", BUILD, files=FILES, args=["conf2.txt"], expected=BUILT,
         stderr=b'PROGRAM: argument "conf2.txt" is not read: a build\'s script is always conf.txt; '
                b'see "PROGRAM --help"\n'),
    mistake("a slip of an option's spelling gets a suggestion", ["--chek"],
            b'unknown option "--chek"; did you mean "--check"'),
    mistake("a number of workers below the range is out of range", ["-j", "-1"],
            b'option "-j" takes a number of workers from 1 to 256, not "-1"'),
    mistake("a negative offset is out of range", ["--unpack", "a", "b", "--at", "-3"],
            b'option "--at" takes a number of 0 or more, not "-3"'),
    # One table for every command: help and version win wherever they stand.
    *[Case(f"help wins: {' '.join(args)}", BUILD, files=FILES, args=args, stdout_start=USAGE, stderr=b"",
           programs=BOTH) for args in (["--pack", "a", "b", "--help"], ["--help", "--pack", "a", "b"],
                                       ["--unpack", "a", "b", "/?"], ["--map", "--help"], ["--version", "-h"])],
    Case("version wins over a mistake", BUILD, files=FILES, args=["--frobnicate", "--version"],
         stdout=b"PROGRAM VERSION\n", stderr=b"", programs=BOTH),
    mistake("an option as the value of --map", ["--map", "--pack"], b'option "--map" needs FILE, not the option "--pack"'),
    mistake("a value given to an option that takes none", ["--check=yes"], b'option "--check" takes no value'),
    mistake("a codec option in a build", ["--mode", "Z"], b'option "--mode" needs --pack or --unpack'),
    mistake("an option of --unpack in a build", ["--at", "4"], b'option "--at" needs --unpack'),
    Case("--map=FILE", BUILD, files=FILES, args=["--map=placed.txt"], expected=BUILT,
         creates={"placed.txt": EMPTY_MAP}, stderr=b""),
    Case("-CDIR, and a second -C from the first", b"", no_script=True, args=["-Cmods", "-C", "mod"],
         files={"mods/mod/conf.txt": BUILD, "mods/mod/src.bin": SRC}, destination="mods/mod/out.bin",
         expected=BUILT, programs=BOTH),
    Case("-- ends the options: --pack of a name starting with -", BUILD,
         files={**FILES, "-odd.bin": b"abcabcabcabc"}, args=["--pack", "--", "-odd.bin", "-odd.lz"],
         creates={"-odd.lz": ABC_STREAM}, stderr=b""),

    # -C: the script, its files and the destination are those of the folder.
    Case("-C builds in the folder", b"", no_script=True, args=["-C", "mod"],
         files={"mod/conf.txt": BUILD, "mod/src.bin": SRC, "src.bin": b"not this one"},
         destination="mod/out.bin", expected=BUILT, programs=BOTH),
    Case("-C and --check", b"", no_script=True, args=["-C", "mod", "--check"],
         files={"mod/conf.txt": BUILD + b" D nope.bin N Z", "mod/src.bin": SRC},
         destination="mod/out.bin", status=1, programs=BOTH,
         stderr=b'conf.txt:1:32: error: Can\'t open "nope.bin"\n'
                b"20 8 src.bin out.bin P P1 AA D nope.bin N Z\n"
                b"                               ^\n"
                b"PROGRAM: checked 2 commands, 0 data files placed, 1 byte to write, "
                b"1 error, 0 warnings, T s\n"),

    # Names reach standard error escaped, whatever message carries them: a
    # terminal's controls do nothing, a turned direction shows as a mark.
    *[Case(f"a name escaped on standard error: {what}", BUILD, files=FILES, args=args, status=status,
           stderr=b"PROGRAM: " + text + b"\n", programs=("hackcomp",), expected=expected,
           skip_on={"windows": ANSI_ARGUMENTS} if not args[-1].isascii() else {})
      for what, args, status, expected, text in (
          ("--unpack", ["--unpack", "in\x1b]0;TITLE\x07", "o.bin"], 1, None,
           b'Can\'t open "in\\x1B]0;TITLE\\x07"'),
          ("--apply", ["--apply", "p\x1b[2J.bps", "src.bin", "o.bin"], 1, None, b'Can\'t open "p\\x1B[2J.bps"'),
          ("--map", ["--map", "no\x1b[2Jdir/m.txt"], 1, BUILT, b'Can\'t write map "no\\x1B[2Jdir/m.txt"'),
          ("--patch", ["--patch", "no\x07dir/p.bps"], 1, BUILT, b'Can\'t write patch "no\\x07dir/p.bps"'),
          ("a name given to a build", ["conf\u202etxt.exe"], 0, BUILT,
           b'argument "conf\\u202Etxt.exe" is not read: a build\'s script is always conf.txt; '
           b'see "PROGRAM --help"'))],
    Case("a name escaped in -v's sums", b"20 8 src.bin evil\xe2\x80\xaetxt.exe P P1 AA", files=FILES, args=["-v"],
         destination="evil\u202etxt.exe", expected=BUILT, stderr_has=b'destination "evil\\u202Etxt.exe"',
         skip_on={"windows": "a Windows program's names are in its ANSI code page, not UTF-8"}),
]

# Every warning, then an error that stops the build, in a dry run over an
# older destination (the source is missing): every file stays as it was.
EVERY_WARNING = (b"20 8 missing.bin out.bin\n"
                 b"# fix the Palette colours\n"
                 b"d three.bin N Z\n"
                 b"D abc.bin N z\n"
                 b"D three.bin P2A a\n"
                 b"O A3 4 1234\n"
                 b'P P0 "01 02\n'
                 b'D three.bin N Z"\n'
                 b"\tD nope.bin N Z\n"
                 b"P P1 FF\n")
EVERY_WARNING_STDERR = b"""\
conf.txt:1:6: warning: Can't open source "missing.bin": the older destination "out.bin" is changed in place
20 8 missing.bin out.bin
     ^
conf.txt:2:7: warning: Comment not quoted: it ends after "fix" and the rest of the line is read as commands
# fix the Palette colours
      ^
conf.txt:2:12: warning: "a" is not an offset type and counts as 0; use A, D, N or P
# fix the Palette colours
           ^
conf.txt:2:13: warning: Hex string "lette" holds "l", "t", which are no hex digits and are dropped: EE is written
# fix the Palette colours
            ^
conf.txt:2:19: warning: Skipped "colours": not a command
# fix the Palette colours
                  ^
conf.txt:3:1: warning: Skipped "d three.bin N Z": not a command; did you mean "D"
d three.bin N Z
^
conf.txt:4:13: warning: Mode "z" places the data raw; did you mean "Z"
D abc.bin N z
            ^
conf.txt:5:17: warning: Mode "a" places the data raw; did you mean "A"
D three.bin P2A a
                ^
conf.txt:5:3: warning: Data "three.bin" is placed over data "abc.bin" placed earlier
D three.bin P2A a
  ^
conf.txt:6:8: warning: "1" is not an offset type and counts as 0; use A, D, N or P
O A3 4 1234
       ^
conf.txt:6:9: warning: Skipped "234": not a command
O A3 4 1234
        ^
conf.txt:7:6: warning: Quoted text runs past its line and takes in the command on line 8
P P0 "01 02
     ^
conf.txt:7:6: warning: Hex string "01 02\\nD three.bin N Z" holds "t", "h", "r", ".", "i" and more, which are no hex digits and are dropped: 01 02 DE EB is written
P P0 "01 02
     ^
conf.txt:9:4: error: Can't open "nope.bin"
\tD nope.bin N Z
\t  ^
PROGRAM: checked 6 commands, 2 data files placed, 24 bytes to write, 1 error, 13 warnings, T s
"""
OLDER = b"older destination"

# Z, A and raw, and O patches into the archive table (at 8) and elsewhere.
ALL_MODES = (b"20 8 src.bin out.bin\n"
             b"D abc.bin N Z\nD three.bin N A\nD four.bin N R\n"
             b"O A0 4 Dabc.bin\nO A1 2 Dthree.bin\nO A2 4 N\nO P0 1 N\n")
ALL_MODES_BUILT = layout(SRC, {0x20: ABC_STREAM, 0x26: b"\x00\x06\x07xyz", 0x2C: b"wxyz1",
                               8: be32(0x20), 0xC: b"\x00\x26", 0x10: be32(0x32), 0: b"\x32"})
ALL_MODES_MAP = b"""\
Placement map of "out.bin"
Positions in hexadecimal, sizes in bytes; first and last are the first and the last byte written, both included.

line  kind  first       last        bytes  file  mode  nextfree    entry  value       marks     name
2     D     0x00000020  0x00000025  6      12    Z     0x00000026  -      -           past-end  abc.bin
3     D     0x00000026  0x0000002B  6      3     A     0x0000002C  -      -           past-end  three.bin
4     D     0x0000002C  0x00000030  5      5     raw   0x00000032  -      -           past-end  four.bin
5     O     0x00000008  0x0000000B  4      -     -     -           0      0x00000020  -         abc.bin
6     O     0x0000000C  0x0000000D  2      -     -     -           1      0x0026      -         three.bin
7     O     0x00000010  0x00000013  4      -     -     -           2      0x00000032  past-end  -
8     O     0x00000000  0x00000000  1      -     -     -           -      0x32        -         -

Totals
destination before: 16 bytes (0x10)
destination after: 49 bytes (0x31)
source: 16 bytes (0x10)
growth past the source's end: 33 bytes
data placed: 3 files of 20 bytes, stored in 17 bytes (85.0%)
NextFree: 0x00000032
"""

BOM = b"\xef\xbb\xbf"

OPTION_CASES += [
    Case("--check with every warning and an error", EVERY_WARNING, files={**FILES, "out.bin": OLDER},
         args=["--check"], status=1, expected=OLDER, stderr=EVERY_WARNING_STDERR, programs=BOTH),
    Case("--check of a good script makes no destination", BUILD, files=FILES, args=["--check"],
         programs=BOTH, stderr=b"PROGRAM: checked 1 command, 0 data files placed, 1 byte to write, "
                               b"0 errors, 0 warnings, T s\n"),
    Case("--check: a data file that is the destination cannot be opened, as in a build",
         b"20 8 src.bin out.bin D out.bin N R", files={**FILES, "out.bin": OLDER}, args=["--check"],
         status=1, expected=OLDER, programs=BOTH,
         stderr=b'conf.txt:1:24: error: Can\'t open "out.bin"\n20 8 src.bin out.bin D out.bin N R\n'
                b"                       ^\nPROGRAM: checked 1 command, 0 data files placed, "
                b"0 bytes to write, 1 error, 0 warnings, T s\n"),
    Case("--check: a patch ending past the last position is placed at its position",
         b'0 0 src.bin out.bin\nP P7FFFFFFF "01 02"\n', files=FILES, args=["--check"], status=1,
         programs=BOTH,
         stderr=b'conf.txt:2:3: error: Offset out of range\nP P7FFFFFFF "01 02"\n  ^\n'
                b"PROGRAM: checked 1 command, 0 data files placed, 0 bytes to write, "
                b"1 error, 0 warnings, T s\n"),
    Case("--check of a UTF-16 script", b"\xff\xfe8\x000\x000\x00 \x008\x00", files=FILES,
         args=["--check"], status=1, programs=BOTH,
         stderr=b"conf.txt:1:1: error: DataOffset expected\n\\xFF\\xFE8\\x000\\x000\\x00 \\x008\\x00\n^\n"
                b"conf.txt:1:1: warning: The script is in UTF-16; save it as UTF-8 or ANSI\n"
                b"\\xFF\\xFE8\\x000\\x000\\x00 \\x008\\x00\n^\n"
                b"PROGRAM: checked 0 commands, 0 data files placed, 0 bytes to write, "
                b"1 error, 1 warning, T s\n"),
    # "Can't open hack" says why, under the options that show places: what
    # stands in the way of the source and of the destination.
    Case("--check: no source and no older destination", b"20 8 nosrc.bin out.bin P P1 AA", files=FILES,
         args=["--check"], status=1, programs=BOTH,
         stderr=b"conf.txt:1:16: error: Can't open hack\n20 8 nosrc.bin out.bin P P1 AA\n" + b" " * 15 + b"^\n"
                b'conf.txt:1:6: note: there is no source "nosrc.bin" to copy\n20 8 nosrc.bin out.bin P P1 AA\n'
                b"     ^\n"
                b'conf.txt:1:16: note: there is no older destination "out.bin" to change\n'
                b"20 8 nosrc.bin out.bin P P1 AA\n" + b" " * 15 + b"^\n"
                b"PROGRAM: checked 0 commands, 0 data files placed, 0 bytes to write, 1 error, 0 warnings, T s\n"),
    *[Case(f"Can't open hack: {what}", b"20 8 " + header + b" P P1 AA", files={**FILES, **more}, args=["-v"],
           status=1, folders=folders, modes=modes, unprivileged=bool(modes), destination=destination,
           expected=more.get(destination), stdout=b"Can't open hack", stderr_has=b"note: " + why,
           skip_on={"windows": "permission bits"} if modes else {})
      for what, header, more, folders, modes, destination, why in (
          ("a folder that does not exist", b"src.bin nodir/out.bin", {}, [], {}, "nodir/out.bin",
           b'the folder of "nodir/out.bin" does not exist or takes no new file'),
          ("the destination is a folder", b"src.bin sub", {}, ["sub"], {}, "sub/x",
           b'"sub" is no regular file: a folder, a device, a FIFO or a socket'),
          ("the destination is the script", b"src.bin conf.txt", {}, [], {}, "out.bin",
           b'"conf.txt" is a file this build reads'),
          ("a read-only destination", b"src.bin ro.bin", {"ro.bin": b"older"}, [], {"ro.bin": 0o444}, "ro.bin",
           b'"ro.bin" may not be written: it is read-only or this user may not write it'),
          ("a source that can't be read", b"sub out.bin", {}, ["sub"], {}, "out.bin",
           b'the source "sub" can\'t be read: it is no regular file or this user may not read it'))],
    Case("Can't open hack without options says no more", b"20 8 nosrc.bin out.bin P P1 AA", files=FILES, status=1,
         stdout=b"Can't open hack", stderr=b""),
    # Without options the hint comes on standard error, before the message
    # (and before the box, which holds the build until it is closed).
    Case("a UTF-16 script without options", b"\xff\xfe8\x000\x000\x00 \x008\x00", files=FILES, status=1,
         stdout=b"DataOffset expected", stderr=b"PROGRAM: The script is in UTF-16; save it as UTF-8 or ANSI\n"),
    Case("a UTF-16 script without options, in a box", b"\xff\xfe8\x000\x000\x00 \x008\x00", files=FILES,
         status=1, programs=("hackcompbox",),
         stderr_has=b"PROGRAM: The script is in UTF-16; save it as UTF-8 or ANSI\n"),
    # "p P2 BB": p is skipped, then P takes "2" as its (null) offset type.
    Case("-v builds and places its messages", b"20 8 src.bin out.bin\nP P1 AA\nO P0 1 Dnope\np P2 BB\n",
         files=FILES, args=["-v"], status=1, stdout=b'Data not found "nope"',
         expected=layout(SRC, {0: b"\xBB", 1: b"\xAA"}),
         stderr=b'conf.txt:3:9: error: Data not found "nope"\nO P0 1 Dnope\n        ^\n'
                b'conf.txt:4:1: warning: Skipped "p": not a command; did you mean "P"\np P2 BB\n^\n'
                b'conf.txt:4:4: warning: "2" is not an offset type and counts as 0; use A, D, N or P\n'
                b"p P2 BB\n   ^\n"
                b"PROGRAM: 3 commands, 0 data files placed, 3 bytes written, 1 error, "
                b"2 warnings, T s\n" + sums("source", "src.bin", SRC) + source_line(SRC)),
    Case("--map after a build with all three modes", ALL_MODES, files=FILES,
         args=["--map", "placed.txt"], expected=ALL_MODES_BUILT, creates={"placed.txt": ALL_MODES_MAP},
         programs=BOTH),
    Case("--map - with --check", ALL_MODES, files=FILES, args=["--check", "--map", "-"],
         stdout=ALL_MODES_MAP, programs=BOTH,
         stderr=b"PROGRAM: checked 7 commands, 3 data files placed, 28 bytes to write, "
                b"0 errors, 0 warnings, T s\n"),

    # A byte-order mark is skipped; columns count from after it, CR LF is one break.
    Case("a script with a byte-order mark", BOM + BUILD, files=FILES, expected=BUILT, stderr=b""),
    Case("a script with a byte-order mark and CR LF lines, checked",
         BOM + b"20 8 src.bin out.bin\r\nP P1 AA\r\nO A1 4 Dnope\r\n", files=FILES,
         args=["--check"], status=1, programs=BOTH,
         stderr=b'conf.txt:3:9: error: Data not found "nope"\nO A1 4 Dnope\n        ^\n'
                b"PROGRAM: checked 2 commands, 0 data files placed, 5 bytes to write, "
                b"1 error, 0 warnings, T s\n"),
]


# Each warning of damage that a build would do without a word, in a dry run
# of both programs: (name, the commands after the header, what --check
# prints before its summary, the summary's counts).
HEADER = b"20 8 src.bin out.bin\n"
WARNING_ROWS = [
    ("a value cut to its count of bytes", b"D abc.bin P20000 R\nO A1 2 Dabc.bin\nO A2 1 P-80\nO A3 1 P-81\n",
     b"""conf.txt:3:8: warning: Value 0x20000 does not fit in 2 bytes: 00 00 is written
O A1 2 Dabc.bin
       ^
conf.txt:5:8: warning: Value -0x81 does not fit in 1 byte: 7F is written
O A3 1 P-81
       ^
""", b"4 commands, 1 data file placed, 16 bytes to write, 0 errors, 2 warnings"),
    ("characters dropped from a hex string, and an odd digit",
     b'P P10 "0x01 0x02"\nP P20 "GG HI 0Z"\nP P30 ABC\nP P40 5\n',
     b"""conf.txt:2:7: warning: Hex string "0x01 0x02" holds "x", which is no hex digit and is dropped: 00 10 02 is written
P P10 "0x01 0x02"
      ^
conf.txt:3:7: warning: Hex string "GG HI 0Z" holds "G", "H", "I", "Z", which are no hex digits and are dropped: 00 is written
P P20 "GG HI 0Z"
      ^
conf.txt:4:7: warning: Hex string "ABC" has an odd number of digits, so the last is a byte of its own: AB 0C is written
P P30 ABC
      ^
""", b"4 commands, 0 data files placed, 7 bytes to write, 0 errors, 3 warnings"),
    ("a number and a sum that wrap around", b"O A99999999999 4 P1\nO +P7FFFFFF0 20 1 P0\n",
     b"""conf.txt:2:4: warning: Number 99999999999 wraps around to 1215752191; numbers are 32-bit
O A99999999999 4 P1
   ^
conf.txt:2:3: warning: Offset 0x8 + 4 x 1215752191 wraps around to 0x21DBA004; offsets are 32-bit
O A99999999999 4 P1
  ^
conf.txt:3:3: warning: Offset 0x7FFFFFF0 + 0x20 wraps around to -0x7FFFFFF0; offsets are 32-bit
O +P7FFFFFF0 20 1 P0
  ^
conf.txt:3:3: error: Offset out of range
O +P7FFFFFF0 20 1 P0
  ^
""", b"2 commands, 0 data files placed, 4 bytes to write, 1 error, 3 warnings"),
    ("the script ended early by a byte FF", b"P P1 AA\n\xff\nP P2 BB\n",
     b"""conf.txt:3:1: warning: The script ends at this byte 0xFF: the 9 bytes after it are not read
\\xFF
^
""", b"1 command, 0 data files placed, 1 byte to write, 0 errors, 1 warning"),
    ("the script ended early by a byte 1A", b"P P1 AA\n  \x1a P P2 BB\n",
     b"""conf.txt:3:3: warning: The script ends at this byte 0x1A (end of text): the 9 bytes after it are not read
  \\x1A
  ^
""", b"1 command, 0 data files placed, 1 byte to write, 0 errors, 1 warning"),
    ("a byte 1A that ends the file ends it in time", b"P P1 AA\n\x1a", b"",
     b"1 command, 0 data files placed, 1 byte to write, 0 errors, 0 warnings"),
    ("a command letter taken as the mode of a D", b"D three.bin N\nO A1 4 P1\n",
     b"""conf.txt:3:1: warning: "O" is taken as the mode of the D on line 2, so the data is placed raw
O A1 4 P1
^
conf.txt:3:3: warning: Skipped "A1 4": not a command
O A1 4 P1
  ^
conf.txt:3:9: warning: "1" is not an offset type and counts as 0; use A, D, N or P
O A1 4 P1
        ^
""", b"2 commands, 1 data file placed, 3 bytes to write, 0 errors, 3 warnings"),
    ("a digit 0 typed for O, so that a D takes its position from the next line", b"0 A1 4 Dabc.bin\nN Z\n",
     b"""conf.txt:2:1: warning: Skipped "0 A1 4": not a command; did you mean "O"
0 A1 4 Dabc.bin
^
""", b"1 command, 1 data file placed, 6 bytes to write, 0 errors, 1 warning"),
    ("a hex digit after an archive id", b"O A0C 4 P1234\n",
     b"""conf.txt:2:5: error: Length of offset patching expected
O A0C 4 P1234
    ^
conf.txt:2:5: note: archive ids are decimal: "A0C" reads as entry 0 followed by "C"
O A0C 4 P1234
    ^
""", b"1 command, 0 data files placed, 0 bytes to write, 1 error, 0 warnings"),
    # Names and lines are shown escaped; a column counts bytes, the caret
    # stands under the character (a wide one takes two columns).
    ("a name with terminal escapes and a line of UTF-8", "#\"\u00e9t\u00e9 \u30bf\u30a4\u30c8\u30eb\" D \"a\x1b[2Jb\" N Z\n".encode(),
     """conf.txt:2:25: error: Can't open "a\\x1B[2Jb"
#"\u00e9t\u00e9 \u30bf\u30a4\u30c8\u30eb" D "a\\x1B[2Jb" N Z
                  ^
""".encode(), b"1 command, 0 data files placed, 0 bytes to write, 1 error, 0 warnings"),
]

OPTION_CASES += [
    Case(f"--check warns of {name}", HEADER + commands, files=FILES, args=["--check"],
         status=1 if b" 0 errors" not in counts else 0, programs=BOTH,
         stderr=shown + b"PROGRAM: checked " + counts + b", T s\n")
    for name, commands, shown, counts in WARNING_ROWS
]

STRICT_SCRIPT = HEADER + b"P P1 ABC\n"
OVER_TWO_MAP = b"""\
Placement map of "out.bin"
Positions in hexadecimal, sizes in bytes; first and last are the first and the last byte written, both included.

line  kind  first       last        bytes  file  mode  nextfree    entry  value  marks            name
2     D     0x00000030  0x0000003B  12     12    raw   0x0000003C  -      -      past-end         abc.bin
3     D     0x0000002C  0x00000030  5      5     raw   0x0000003C  -      -      over:2,past-end  four.bin
4     D     0x0000002E  0x00000030  3      3     raw   0x0000003C  -      -      over:3,past-end  three.bin

Totals
destination before: 16 bytes (0x10)
destination after: 60 bytes (0x3C)
source: 16 bytes (0x10)
growth past the source's end: 44 bytes
data placed: 3 files of 20 bytes, stored in 20 bytes (100.0%)
NextFree: 0x0000003C
"""

OPTION_CASES += [
    Case("--strict fails a build with a warning", STRICT_SCRIPT, files=FILES, args=["--strict"], status=1,
         expected=layout(SRC, {1: b"\xAB\x0C"}), programs=BOTH,
         stderr=b'conf.txt:2:6: warning: Hex string "ABC" has an odd number of digits, so the last is a byte of its '
                b"own: AB 0C is written\nP P1 ABC\n     ^\n"
                b"PROGRAM: 1 command, 0 data files placed, 2 bytes written, 0 errors, 1 warning, T s\n" +
                sums("source", "src.bin", SRC) + sums("destination", "out.bin", layout(SRC, {1: b"\xAB\x0C"})) +
                source_line(SRC)),
    Case("--strict with --check stays a dry run", STRICT_SCRIPT, files=FILES, args=["--check", "--strict"], status=1,
         programs=BOTH, stderr_has=b"checked 1 command, 0 data files placed, 2 bytes to write, 0 errors, 1 warning"),
    Case("--strict passes a build without a warning", BUILD, files=FILES, args=["--strict"], expected=BUILT,
         programs=BOTH, stderr=b"PROGRAM: 1 command, 0 data files placed, 1 byte written, 0 errors, 0 warnings, T s\n" +
         sums("source", "src.bin", SRC) + sums("destination", "out.bin", BUILT) + source_line(SRC)),
    Case("-v warns as --check does, and builds", HEADER + b"P P1 ABC\n", files=FILES, args=["-v"],
         expected=layout(SRC, {1: b"\xAB\x0C"}), programs=BOTH,
         stderr_has=b"warning: Hex string \"ABC\" has an odd number of digits"),
    # A source named as its own destination is changed in place: said under
    # the options that warn; without them, only that a warning was met.
    *[Case(f"the source as its own destination, {' '.join(args) or 'no options'}", b"20 8 src.bin ./src.bin P P1 AA",
           files=FILES, args=args, destination="src.bin", status=status, programs=BOTH,
           expected=SRC if "--check" in args else BUILT, stderr_has=warning,
           stderr=None if args else b"PROGRAM: 1 warning; PROGRAM --check shows them\n")
      for args, status, warning in (
          ([], 0, None),
          *[(args, status, b'conf.txt:1:14: warning: The destination is the source "src.bin": the source itself is '
                           b'changed in place\n20 8 src.bin ./src.bin P P1 AA\n             ^\n')
            for args, status in ((["--check"], 0), (["-v"], 0), (["--strict"], 1))])],
    # Data over two files placed earlier names the first under it by position,
    # in the warning and in the map alike, whether a map is made or not.
    *[Case(f"data over two earlier files, {' '.join(args)}",
           HEADER + b"D abc.bin P30 R\nD four.bin P2C R\nD three.bin P2E R\n", files=FILES, args=args,
           expected=layout(SRC, {0x30: ABC, 0x2C: b"wxyz1", 0x2E: b"xyz"}), programs=BOTH, creates=creates,
           stderr_has=b'warning: Data "three.bin" is placed over data "four.bin" placed earlier')
      for args, creates in ((["-v"], {}), (["-v", "--map", "over.map"], {"over.map": OVER_TWO_MAP}))],
    # The map on standard output starts on a line of its own, after the messages.
    Case("--map - after messages", HEADER + b"O P0 1 A x\nD abc.bin N Z\n", files=FILES, args=["--map", "-"],
         status=1, expected=layout(SRC, {0: b"\x00", 0x20: ABC_STREAM}),
         stdout=b"Archive id expected\n" + b"""\
Placement map of "out.bin"
Positions in hexadecimal, sizes in bytes; first and last are the first and the last byte written, both included.

line  kind  first       last        bytes  file  mode  nextfree    entry  value  marks     name
2     O     0x00000000  0x00000000  1      -     -     -           -      0x00   -         -
3     D     0x00000020  0x00000025  6      12    Z     0x00000026  -      -      past-end  abc.bin

Totals
destination before: 16 bytes (0x10)
destination after: 38 bytes (0x26)
source: 16 bytes (0x10)
growth past the source's end: 22 bytes
data placed: 1 file of 12 bytes, stored in 6 bytes (50.0%)
NextFree: 0x00000026
"""),
    Case("a mistake's argument is shown escaped", BUILD, files=FILES, args=["--x\x1b[2J"], status=2, programs=BOTH,
         stderr=b'PROGRAM: unknown option "--x\\x1B[2J"; see "PROGRAM --help"\n'),
]


# A script that states its source: the build stops before anything is
# written when the source is another file, and --no-source-check builds
# anyway. Older builds read the line as a comment.
def stated(size=len(SRC), crc=None, sha=None):
    crc = zlib.crc32(SRC) if crc is None else crc
    sha = hashlib.sha1(SRC).hexdigest() if sha is None else sha
    return b'#"source size=%d crc32=%08X sha1=%s"\n' % (size, crc, sha.encode())


SOURCE_PATCH = b"P P1 AA\n"
WRONG_SOURCE = stated(crc=zlib.crc32(SRC) ^ 1)
REFUSED = b'Source is not the expected file "src.bin"'
OPTION_CASES += [
    Case("a source line that holds builds", HEADER + stated() + SOURCE_PATCH, files=FILES, expected=BUILT,
         programs=BOTH),
    Case("a source line of size and CRC only", HEADER + b'#"source size=16 crc32=%08X"\n' % zlib.crc32(SRC) +
         SOURCE_PATCH, files=FILES, expected=BUILT),
    Case("a wrong source is refused before anything is written", HEADER + WRONG_SOURCE + SOURCE_PATCH, files=FILES,
         status=1, stdout=REFUSED, expected=None),
    Case("a wrong source leaves the older destination as it was", HEADER + WRONG_SOURCE + SOURCE_PATCH,
         files={**FILES, "out.bin": b"older"}, status=1, stdout=REFUSED, expected=b"older"),
    Case("a missing source is not the expected one", b"20 8 none.bin out.bin\n" + stated() + SOURCE_PATCH,
         files={**FILES, "out.bin": b"older"}, status=1, stdout=b'Source is not the expected file "none.bin"',
         expected=b"older"),
    Case("--no-source-check builds all the same", HEADER + WRONG_SOURCE + SOURCE_PATCH, files=FILES,
         args=["--no-source-check"], expected=BUILT),
    Case("--check tells what was expected and what was found", HEADER + stated(size=17) + SOURCE_PATCH, files=FILES,
         args=["--check"], status=1, programs=BOTH,
         stderr=b"conf.txt:2:2: error: " + REFUSED + b"\n" + stated(size=17) + b" ^\n"
                b"conf.txt:2:2: note: expected 17 bytes, CRC32 %08X, SHA-1 %s\n" % (
                    zlib.crc32(SRC), hashlib.sha1(SRC).hexdigest().encode()) + stated(size=17) + b" ^\n"
                b"conf.txt:2:2: note: found 16 bytes, CRC32 %08X, SHA-1 %s\n" % (
                    zlib.crc32(SRC), hashlib.sha1(SRC).hexdigest().encode()) + stated(size=17) + b" ^\n"
                b"PROGRAM: checked 0 commands, 0 data files placed, 0 bytes to write, 1 error, 0 warnings, T s\n"),
    # A line meant to state the source is read as the script's blanks read:
    # a line break separates fields, and the word may be in any case. One
    # that cannot be read, or a second one, stops the build as a wrong
    # source does: nothing is written, not even the map.
    *[Case(f"source line {label}", HEADER + line + b"\n" + SOURCE_PATCH, files=FILES, args=["--map", "m.txt"],
           status=1, stdout=out, expected=None)
      for label, line, out in (
          ("with fields on two lines is checked", b'#"source\ncrc32=%08X"' % (zlib.crc32(SRC) ^ 1), REFUSED),
          ("with fields apart by CR LF is checked", b'#"source size=16\r\ncrc32=%08X"' % (zlib.crc32(SRC) ^ 1),
           REFUSED),
          ("in capitals is checked", b'#"Source size=17"', REFUSED),
          ("after blanks is checked", b'#" source size=17"', REFUSED),
          ("of another word", b'#"sourcex size=16"', b'Source line not read: "sourcex" is not the word source'),
          ("with a field twice", b'#"source size=16 size=16"', b"Source line not read: size given twice"),
          ("with an unknown field", b'#"source crc=1234"',
           b'Source line not read: "crc=1234" is none of size=, crc32= and sha1='),
          ("with a 7-digit CRC", b'#"source crc32=1234567"',
           b"Source line not read: crc32=1234567 is not 8 hexadecimal digits"),
          ("with 0x before the CRC", b'#"source crc32=0x12345678"',
           b"Source line not read: crc32=0x12345678 is not 8 hexadecimal digits"),
          ("with size=-0", b'#"source size=-0"', b"Source line not read: size=-0 is no decimal number of bytes"),
          ("stating nothing", b'#"source"', b"Source line not read: it states nothing: give size=, crc32= or sha1="),
          ("given twice", stated() + stated(), b"Source line given twice"),
      )],
    Case("a comment that only mentions sources is no source line", HEADER + b'#"sources of the art"\n' + SOURCE_PATCH,
         files=FILES, expected=BUILT),
    Case("--no-source-check builds past a source line that cannot be read, with a warning",
         HEADER + b'#"source size=sixteen"\n' + SOURCE_PATCH, files=FILES, args=["--no-source-check", "--check"],
         stderr_has=b'warning: Source line not read: size=sixteen is no decimal number of bytes; '
                    b'the source is not checked\n'),
    Case("--check of a source line that cannot be read", HEADER + b'#"source size=sixteen"\n' + SOURCE_PATCH,
         files=FILES, args=["--check"], status=1,
         stderr_has=b'error: Source line not read: size=sixteen is no decimal number of bytes\n'),
    Case("a source line after the first command is not checked", HEADER + SOURCE_PATCH + WRONG_SOURCE, files=FILES,
         args=["--check"], stderr_has=b"warning: Source line after the first command is not checked"),
    # The header looks through a bounded run of comments for it: a script of
    # nothing but comments is never held whole.
    *[Case(f"a source line after {count} comments is {'checked' if status else 'not checked'}",
           HEADER + b'#"a comment"\n' * count + WRONG_SOURCE + SOURCE_PATCH, files=FILES, args=["--check"],
           status=status, stderr_has=want)
      for count, status, want in (
          (1023, 1, b'error: Source is not the expected file "src.bin"'),
          (1024, 0, b"warning: Source line after too many comments is not checked; put it right after the two "
                    b"file names"))],
    Case("-v ends with the sums of the source and the destination, and no line to paste when the script has one",
         HEADER + stated() + SOURCE_PATCH, files=FILES, args=["-v"], expected=BUILT,
         stderr=b"PROGRAM: 1 command, 0 data files placed, 1 byte written, 0 errors, 0 warnings, T s\n" +
         sums("source", "src.bin", SRC) + sums("destination", "out.bin", BUILT)),
]

# A name holding a backslash and x01 and one holding the byte 0x01 read apart
# in the map: the backslash is doubled, as the escape's own character.
OPTION_CASES += [
    Case("a backslash in a name is doubled in the map", b'20 8 src.bin out.bin\nD "n\\x01" N R\nD "n\x01" N R\n',
         files={**FILES, "n\\x01": b"ab", "n\x01": b"cd"}, args=["--map", "-"],
         expected=SRC + bytes(16) + b"abcd",
         stdout=b'Placement map of "out.bin"\nPositions in hexadecimal, sizes in bytes; first and last are the first '
                b'and the last byte written, both included.\n\nline  kind  first       last        bytes  file  mode  '
                b'nextfree    entry  value  marks     name\n2     D     0x00000020  0x00000021  2      2     raw   '
                b'0x00000022  -      -      past-end  n\\\\x01\n3     D     0x00000022  0x00000023  2      2     raw   '
                b'0x00000024  -      -      past-end  n\\x01\n\nTotals\ndestination before: 16 bytes (0x10)\n'
                b'destination after: 36 bytes (0x24)\nsource: 16 bytes (0x10)\ngrowth past the source\'s end: 20 bytes\n'
                b'data placed: 2 files of 4 bytes, stored in 4 bytes (100.0%)\nNextFree: 0x00000024\n',
         skip_on={"windows": "a backslash separates folders there, and 0x01 is no character of a name"}),
]

# A message naming a name of megabytes is shown cut on standard error: its
# head, how much was left out, its tail. Standard output keeps it whole.
LONG_NAME = b"n" * 5000
LONG_MESSAGE = b'Data not found "' + LONG_NAME + b'"'
OPTION_CASES += [
    Case("a message with a long name is shown cut", HEADER + b"O P0 4 D" + LONG_NAME + b"\n", files=FILES,
         args=["-v"], status=1, stdout=LONG_MESSAGE, expected=b"\0\0\0\0" + SRC[4:],
         stderr_has=b"error: " + LONG_MESSAGE[:240] + b"...(%d bytes not shown)..." % (len(LONG_MESSAGE) - 280) +
         LONG_MESSAGE[-40:] + b"\n"),
]

# --patch after a build: the patch itself is tried in tests/e2e/patch_test.py;
# here, what the options do around it.
OPTION_CASES += [
    Case("--patch writes a BPS patch", BUILD, files=FILES, args=["--patch", "p.bps"], expected=BUILT,
         creates={"p.bps": None}, programs=BOTH, stderr=b""),
    Case("--check --patch says what it would write and writes nothing", BUILD, files=FILES,
         args=["--check", "--patch", "p.ips"], programs=BOTH,
         stderr_has=b'PROGRAM: would write a IPS patch "p.ips" from "src.bin" to "out.bin"\n'),
    Case("--patch without a source has nothing to patch from; the build is as before",
         b"20 8 none.bin out.bin P P1 AA", files={**FILES, "out.bin": SRC}, args=["--patch", "p.bps"], status=1,
         expected=BUILT, stderr=b'PROGRAM: Patch needs the untouched source "none.bin"\n'
                                b"PROGRAM: 1 warning; PROGRAM --check shows them\n"),
    # A data file named in another case than the file has, as a script
    # written on Windows names it: the note names the file that is there.
    Case("a data file named in another case is named as it is", HEADER + b"D ABC.bin N Z\n", files=FILES,
         args=["--check"], status=1, programs=BOTH, expected=None,
         skip_on={"windows": "Windows finds a file whatever the case of its name"},
         stderr=b"""conf.txt:2:3: error: Can't open "ABC.bin"
D ABC.bin N Z
  ^
conf.txt:2:3: note: there is "abc.bin", whose name differs in case
D ABC.bin N Z
  ^
PROGRAM: checked 1 command, 0 data files placed, 0 bytes to write, 1 error, 0 warnings, T s
"""),
    # Data too long says which limit it met.
    *[Case(f"--check says which limit data too long met: {what}", HEADER + commands, files=files, args=["--check"],
           status=1, expected=None, stderr_has=note)
      for what, commands, files, note in (
          ("mode A's length", b"D big.bin P40 A\n", {**FILES, "big.bin": INCOMPRESSIBLE},
           b"conf.txt:2:3: note: mode A stores at most 65535 bytes, its 2-byte length included; the stream of the "
           b"file's 70000 bytes takes more\n"),
          ("the last position", b"D three.bin P7FFFFFFE R\n", FILES,
           b"conf.txt:2:13: note: the last byte data may take is at 0x7FFFFFFE: 1 byte is left from 0x7FFFFFFE\n"))],
    # A plain build shows no warning but says how many it met; standard
    # output and the status stay as they are, in the box program too (whose
    # box for an error is drawn on standard error here).
    *[Case(f"a plain build that met {what} says so on standard error", HEADER + commands, files=FILES,
           programs=BOTH if status == 0 else ("hackcomp",), stdout=stdout, status=status, stderr=told,
           expected=built)
      for what, commands, stdout, status, told, built in (
          ("two warnings", b"D abc.bin N z\nd three.bin N Z\n", b"", 0,
           b"PROGRAM: 2 warnings; PROGRAM --check shows them\n", layout(SRC, {0x20: ABC})),
          ("a warning and an error", b"D abc.bin N z\nD missing.bin N Z\n", b'Can\'t open "missing.bin"', 1,
           b"PROGRAM: 1 warning; PROGRAM --check shows them\n", layout(SRC, {0x20: ABC})),
          ("no warning", b"D abc.bin N Z\n", b"", 0, b"", layout(SRC, {0x20: ABC_STREAM})))],
    Case("--patch after a build with an error writes none", BUILD + b" D missing.bin N Z", files=FILES,
         args=["--patch", "p.bps"], status=1, stdout=b'Can\'t open "missing.bin"', expected=BUILT,
         stderr=b'PROGRAM: Patch not written after errors "p.bps"\n'),
    Case("--patch over the source is refused", BUILD, files=FILES, args=["--patch", "src.bps"], expected=BUILT,
         links={"src.bps": "src.bin"}, status=1, stderr=b'PROGRAM: Patch is a file the build reads "src.bps"\n'),
    *[mistake(f"--map and --patch naming one file{how}", ["--map", m, "--patch", "p.bps"],
              b'options "--map" and "--patch" name one file "p.bps"')
      for how, m in (("", "p.bps"), (" by another path", "./p.bps"))],
    mistake("--patch of another kind", ["--patch", "p.zip"],
            b'option "--patch" takes a name ending in .bps or .ips, not "p.zip"'),
    mistake("--apply to standard output", ["--apply", "p.bps", "in.bin", "-"],
            b'option "--apply" writes OUT whole: it takes a file, not standard output'),
]
