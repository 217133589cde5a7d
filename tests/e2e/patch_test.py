#!/usr/bin/env python3
"""Patches from builds, applied by appliers of this file's own, written from
the formats' public descriptions and sharing no code with the program; and
the program's own --apply on the same patches and on wrong inputs.

Every row of the table is a build. For each, `hackcomp --patch` writes a BPS
and an IPS patch; applied to the source, each must give the destination bit
for bit, and `hackcomp --apply` must give it too. Then: a wrong source is
refused by --apply, a damaged patch is refused, and neither leaves an OUT.

    python3 tests/e2e/patch_test.py --program build/default/bin/hackcomp [--launcher wine64]
"""
import argparse
import os
import random
import shlex
import shutil
import subprocess
import sys
import tempfile
import zlib


# --- The appliers, from the formats' descriptions.

def bps_number(data, at):
    """A BPS variable-length number: 7 bits a byte, low first; the high bit
    ends it; each further byte adds one to what came before."""
    value, shift = 0, 1
    while True:
        byte = data[at]
        at += 1
        value += (byte & 0x7F) * shift
        if byte & 0x80:
            return value, at
        shift <<= 7
        value += shift


def apply_bps(patch, source):
    if patch[:4] != b"BPS1":
        raise ValueError("not BPS")
    if zlib.crc32(patch[:-4]) != int.from_bytes(patch[-4:], "little"):
        raise ValueError("the patch's own CRC32 does not match")
    source_crc, target_crc = int.from_bytes(patch[-12:-8], "little"), int.from_bytes(patch[-8:-4], "little")
    at = 4
    source_size, at = bps_number(patch, at)
    target_size, at = bps_number(patch, at)
    metadata, at = bps_number(patch, at)
    at += metadata
    if len(source) != source_size or zlib.crc32(source) != source_crc:
        raise ValueError("wrong source")
    target = bytearray()
    source_relative = target_relative = 0
    while at < len(patch) - 12:
        data, at = bps_number(patch, at)
        kind, length = data & 3, (data >> 2) + 1
        if kind == 0:  # SourceRead
            target += source[len(target):len(target) + length]
        elif kind == 1:  # TargetRead
            target += patch[at:at + length]
            at += length
        else:
            offset, at = bps_number(patch, at)
            delta = -(offset >> 1) if offset & 1 else offset >> 1
            if kind == 2:  # SourceCopy
                source_relative += delta
                target += source[source_relative:source_relative + length]
                source_relative += length
            else:  # TargetCopy, a byte at a time: it may overlap what it makes
                target_relative += delta
                for _ in range(length):
                    target.append(target[target_relative])
                    target_relative += 1
    if len(target) != target_size or zlib.crc32(target) != target_crc:
        raise ValueError("the result is not the target")
    return bytes(target)


def apply_ips(patch, source):
    if patch[:5] != b"PATCH":
        raise ValueError("not IPS")
    target = bytearray(source)
    at = 5
    while True:
        offset = int.from_bytes(patch[at:at + 3], "big")
        at += 3
        if offset == 0x454F46:  # "EOF", then perhaps the size to cut to
            if len(patch) - at == 3:
                del target[int.from_bytes(patch[at:at + 3], "big"):]
            elif len(patch) != at:
                raise ValueError("bytes after EOF")
            return bytes(target)
        size = int.from_bytes(patch[at:at + 2], "big")
        at += 2
        if size == 0:  # a run
            size = int.from_bytes(patch[at:at + 2], "big")
            data = patch[at + 2:at + 3] * size
            at += 3
        else:
            data = patch[at:at + size]
            at += size
        if len(target) < offset:
            target += bytes(offset - len(target))
        target[offset:offset + size] = data


# --- The builds.

def noise(size, seed):
    return random.Random(seed).randbytes(size)


def text(size, seed):
    r = random.Random(seed)
    words = [bytes(r.choice(b"abcdefghijklmnop") for _ in range(r.randrange(2, 9))) for _ in range(500)]
    out = bytearray()
    while len(out) < size:
        out += r.choice(words) + b" "
    return bytes(out[:size])


def hundred_changes():
    """A 16 MiB source with 1 MiB changed in 100 places of 10,486 bytes."""
    patches = "".join('D c%d.bin P%X R\n' % (i, 0x10000 + i * 0x28000) for i in range(100))
    files = {"src.bin": noise(16 << 20, 1), **{"c%d.bin" % i: noise(10486, 100 + i) for i in range(100)}}
    return files, "100 0 src.bin out.bin\n" + patches


BUILDS = [
    # name, files, script, what the IPS patch must do
    ("data placed past the source's end, a gap of zeros before it",
     {"src.bin": noise(5000, 1), "t.bin": text(3000, 2)},
     "100 0 src.bin out.bin\nD t.bin P2000 Z\nD t.bin +N 100 R\nO A0 4 Dt.bin\n", "made"),
    ("nothing changed", {"src.bin": noise(5000, 1)}, "100 0 src.bin out.bin\n", "made"),
    ("changes at the start and at the end", {"src.bin": noise(5000, 1)},
     "100 0 src.bin out.bin\nP P0 \"01 02 03\"\nP P1385 \"FF FE FD\"\n", "made"),
    ("a write at 0x454F46 (\"EOF\") and a run across it", {"src.bin": noise(0x460000, 3)},
     '100 0 src.bin out.bin\nP P454F46 "11 22 33"\nP P454F30 "' + "00" * 64 + '"\n', "made"),
    ("a run of one byte that starts at 0x454F46", {"src.bin": noise(0x460000, 4)},
     '100 0 src.bin out.bin\nP P454F46 "' + "AB" * 300 + '"\n', "made"),
    ("long runs and changes over 64 KiB in one piece", {"src.bin": noise(300000, 5), "z.bin": bytes(150000)},
     "100 0 src.bin out.bin\nD z.bin P100 R\nP P30000 \"" + "5A" * 70000 + "\"\n", "made"),
    ("a destination over 16 MiB", {"src.bin": noise(1000, 6), "t.bin": text(2000, 7)},
     "100 0 src.bin out.bin\nD t.bin P1000000 R\n", "refused"),
    ("16 MiB with 1 MiB changed in 100 places", *hundred_changes(), "made"),
]


def run(command, folder):
    return subprocess.run(command, cwd=folder, capture_output=True, timeout=600)


def read(folder, name):
    with open(os.path.join(folder, name), "rb") as f:
        return f.read()


def check_build(program, launcher, folder, name, files, script, ips):
    failures = []
    for file_name, data in files.items():
        with open(os.path.join(folder, file_name), "wb") as f:
            f.write(data)
    with open(os.path.join(folder, "conf.txt"), "w") as f:
        f.write(script)
    for kind in ("bps", "ips"):
        patch = "p." + kind
        built = run(launcher + [program, "-v", "--patch", patch], folder)
        destination = read(folder, "out.bin")
        if kind == "ips" and ips == "refused":
            want = b'Destination too large for an IPS patch "out.bin"'
            if built.returncode != 1 or want not in built.stderr or os.path.exists(os.path.join(folder, patch)):
                failures.append(f"ips: status {built.returncode}, {built.stderr!r}; want {want!r} and no patch")
            continue
        if built.returncode != 0:
            failures.append(f"{kind}: the build with --patch gave {built.returncode}: {built.stderr!r}")
            continue
        data = read(folder, patch)
        source = files["src.bin"]
        # -v names the CRC a BPS stores (of all but its last 4 bytes), and
        # the whole file's for an IPS, which stores none.
        told = (b"%d bytes, stored CRC32 %08X (of all but its last 4 bytes)" % (len(data), zlib.crc32(data[:-4]))
                if kind == "bps" else b"%d bytes, CRC32 %08X" % (len(data), zlib.crc32(data)))
        if b'patch "%s" (%s): ' % (patch.encode(), kind.upper().encode()) + told not in built.stderr:
            failures.append(f"{kind}: -v does not say {told!r}: {built.stderr!r}")
        try:
            applied = apply_bps(data, source) if kind == "bps" else apply_ips(data, source)
            if applied != destination:
                failures.append(f"{kind}: applied, it is not the destination")
        except (ValueError, IndexError) as error:
            failures.append(f"{kind}: the patch does not apply: {error}")
        # A patch costs little more than the bytes that changed.
        if len(source) == 16 << 20 and len(data) > 1.05 * (1 << 20):
            failures.append(f"{kind}: {len(data)} bytes for 1 MiB changed")
        result = "applied." + kind
        applied_by_program = run(launcher + [program, "--apply", patch, "src.bin", result, "-v"], folder)
        if applied_by_program.returncode != 0 or read(folder, result) != destination:
            failures.append(f"{kind}: --apply gave {applied_by_program.returncode}: {applied_by_program.stderr!r}")
        # -v names what was written as release notes name files.
        told = b'wrote "%s": %d bytes, CRC32 %08X\n' % (result.encode(), len(destination), zlib.crc32(destination))
        if not applied_by_program.stderr.endswith(told):
            failures.append(f"{kind}: --apply -v does not say {told!r}: {applied_by_program.stderr!r}")
        os.remove(os.path.join(folder, result))
    return failures


def bps_encode(value):
    """The inverse of bps_number."""
    out = bytearray()
    while True:
        low, value = value & 0x7F, value >> 7
        if value == 0:
            return bytes(out + bytes([0x80 | low]))
        out.append(low)
        value -= 1


def crafted_bps(source, target_size, actions):
    """A BPS patch whose checksums all hold, around actions written by hand;
    the target's CRC is of nothing, as no such patch gives a target."""
    patch = b"BPS1" + bps_encode(len(source)) + bps_encode(target_size) + bps_encode(0) + actions
    patch += zlib.crc32(source).to_bytes(4, "little") + zlib.crc32(b"").to_bytes(4, "little")
    return patch + zlib.crc32(patch).to_bytes(4, "little")


def wrapped_size_bps(source):
    """A patch for a source of 2^64 + its size bytes, all else right."""
    patch = b"BPS1" + bps_encode(2**64 + len(source)) + bps_encode(0) + bps_encode(0)
    patch += zlib.crc32(source).to_bytes(4, "little") + zlib.crc32(b"").to_bytes(4, "little")
    return patch + zlib.crc32(patch).to_bytes(4, "little")


def check_truncation(program, launcher, folder):
    """An IPS size after EOF cuts the result, and never grows it."""
    failures = []
    source = read(folder, "src.bin")
    for name, size in (("shorter.ips", len(source) - 3), ("longer.ips", 0xFFFFFF)):
        patch = b"PATCH\x00\x00\x01\x00\x01\xAAEOF" + size.to_bytes(3, "big")
        with open(os.path.join(folder, name), "wb") as f:
            f.write(patch)
        result = run(launcher + [program, "--apply", name, "src.bin", "res.bin"], folder)
        want = apply_ips(patch, source)
        if result.returncode != 0 or read(folder, "res.bin") != want:
            failures.append(f"--apply {name}: status {result.returncode}, {result.stderr!r}, "
                            f"{len(read(folder, 'res.bin'))} bytes where {len(want)} were wanted")
        os.remove(os.path.join(folder, "res.bin"))
    return failures


def check_refusals(program, launcher, folder):
    """A wrong input and a damaged patch are refused, and no OUT is made."""
    failures = []
    source = read(folder, "src.bin")
    with open(os.path.join(folder, "other.bin"), "wb") as f:
        f.write(source[:-1] + b"\x00")
    patch = bytearray(read(folder, "p.bps"))
    patch[len(patch) // 2] ^= 0xFF
    far = (2**63 - 1) << 1  # the largest forward distance a copy can give
    crafted = {
        "damaged.bps": bytes(patch),
        # Checksums right, but a copy from one byte on jumps past any file.
        "far-source.bps": crafted_bps(source, 2, bps_encode(2) + bps_encode(2) + bps_encode(2) + bps_encode(far)),
        "far-target.bps": crafted_bps(source, 4, bps_encode(4) + bps_encode(3) + bps_encode(2) + bps_encode(3) + bps_encode(far)),
        # After "EOF" only the three bytes of a size may follow.
        "tail.ips": b"PATCH\x00\x00\x00\x00\x01AEOF\x00\x01",
        # Numbers of 2^64 or more are refused, not wrapped: a source size of
        # 2^64 + its size, a copy's distance of 2^63 (encoded as 2^64).
        "wrapped-size.bps": wrapped_size_bps(source),
        "wrapped-copy.bps": crafted_bps(source, 2, bps_encode(6) + bps_encode(2**64)),
    }
    for name, data in crafted.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    cases = [
        (["p.bps", "other.bin", "res.bin"], b'Input is not the patch\'s source "other.bin": '),
        # The file the patch made already, given as its input again.
        (["p.bps", "out.bin", "res.bin"], b'Input is already the patched file "out.bin": '),
        (["damaged.bps", "src.bin", "res.bin"], b'Patch is damaged "damaged.bps"'),
        (["far-source.bps", "src.bin", "res.bin"], b'Patch is damaged "far-source.bps"'),
        (["far-target.bps", "src.bin", "res.bin"], b'Patch is damaged "far-target.bps"'),
        (["tail.ips", "src.bin", "res.bin"], b'Patch is damaged "tail.ips"'),
        (["wrapped-size.bps", "src.bin", "res.bin"], b'Patch is damaged "wrapped-size.bps"'),
        (["wrapped-copy.bps", "src.bin", "res.bin"], b'Patch is damaged "wrapped-copy.bps"'),
        (["conf.txt", "src.bin", "res.bin"], b'Not a BPS or IPS patch "conf.txt"'),
        (["p.bps", "src.bin", "src.bin"], b'Output is the input file "src.bin"'),
    ]
    for args, want in cases:
        result = run(launcher + [program, "--apply"] + args, folder)
        made = args[2] != "src.bin" and os.path.exists(os.path.join(folder, args[2]))
        leftovers = [n for n in os.listdir(folder)
                     if n.startswith(".hackcomp-")]
        if result.returncode != 1 or want not in result.stderr or made or leftovers:
            failures.append(f"--apply {' '.join(args)}: status {result.returncode}, {result.stderr!r}, "
                            f"OUT made: {made}, left: {leftovers}")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--launcher", default="")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    launcher = shlex.split(args.launcher)
    failed = 0
    folder = tempfile.mkdtemp(prefix="hackcomp-patch-")
    try:
        for name, files, script, ips in BUILDS:
            for entry in os.listdir(folder):
                os.remove(os.path.join(folder, entry))
            failures = check_build(program, launcher, folder, name, files, script, ips)
            if name == "changes at the start and at the end":
                failures += check_refusals(program, launcher, folder)
                failures += check_truncation(program, launcher, folder)
            print(("FAIL " if failures else "ok   ") + name)
            for failure in failures:
                print("     " + failure)
            failed += bool(failures)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print(f"{len(BUILDS) - failed} of {len(BUILDS)} builds passed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
