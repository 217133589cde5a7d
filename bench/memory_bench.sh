#!/usr/bin/env bash
# Peak memory of builds with workers beside the same builds without: what is
# held ahead of the writer (streams ready, streams being encoded, the window
# of commands read ahead) stays within the budget, so a build's peak is at
# most its peak with -j 1, plus the budget (64 MiB), plus a fixed amount per
# worker (its encoder, a block of input, one block of a stream being
# finished, its thread). Peak memory, not time, is what this reports: each
# build's largest resident set, by /usr/bin/time.
#     bash bench/memory_bench.sh [WORK-FOLDER]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-$top/build/bench-memory}
cmake --preset bench -S "$top" >/dev/null
cmake --build --preset bench >/dev/null
bin=$top/build/bench/bin
budget_kb=$((64 << 10))
per_worker_kb=512  # the encoder (145 KB), input and stream blocks (64 KiB each), the thread's stack in use

peak_kb() {  # peak_kb ARGUMENT...: runs hackcomp in the current folder, prints its peak in KB
    rm -f out.bin
    /usr/bin/time -f '%M' -o peak.txt "$bin/hackcomp" "$@" >/dev/null || true
    cat peak.txt
    rm -f peak.txt out.bin
}

report() {  # report LABEL: every worker count beside -j 1, and the bound
    local label=$1 alone peak workers bound
    alone=$(peak_kb -j 1)
    printf '%s\n  -j 1: peak %6d KB\n' "$label" "$alone"
    for workers in 2 3 8; do
        peak=$(peak_kb -j "$workers")
        bound=$((alone + budget_kb + workers * per_worker_kb))
        printf '  -j %d: peak %6d KB, bound %6d KB (%s)\n' "$workers" "$peak" "$bound" \
            "$([ "$peak" -le "$bound" ] && echo within || echo OVER)"
    done
}

mkdir -p "$work"

mkdir -p "$work/many"
(cd "$work/many"
 head -c 1024 /dev/zero >src.bin
 head -c $((60 << 20)) /dev/urandom >big.bin
 head -c $((1 << 20)) /dev/zero >zero.bin
 { echo "100 0 src.bin out.bin"; echo "D big.bin N Z"
   for i in $(seq 1 500); do echo "D zero.bin N Z"; done; } >conf.txt
 report "one 60 MiB random file, then 500 files of 1 MiB of zeros, all in mode Z")

mkdir -p "$work/larger"
(cd "$work/larger"
 head -c 1024 /dev/zero >src.bin
 python3 -c "
import random, sys
sys.path.insert(0, '$top/bench')
from make_build import text_pool
r = random.Random(3)
open('big.bin', 'wb').write(text_pool(r, 96 << 20))
open('small.bin', 'wb').write(text_pool(r, 4 << 20))
"
 { echo "100 0 src.bin out.bin"; echo "D big.bin N Z"
   for i in $(seq 1 12); do echo "D small.bin N Z"; done; } >conf.txt
 report "a 96 MiB file whose stream could outgrow the budget, then 12 files of 4 MiB")

mkdir -p "$work/one"
(cd "$work/one"
 head -c 1024 /dev/zero >src.bin
 python3 -c "
import random, sys
sys.path.insert(0, '$top/bench')
from make_build import text_pool
open('one.bin', 'wb').write(text_pool(random.Random(5), 16 << 20))
"
 echo "100 0 src.bin out.bin D one.bin N Z" >conf.txt
 report "one 16 MB file, which the writer encodes itself, in pieces")

# One file encoded in pieces on every core, a round of pieces at a time
# within what the budget has left.
mkdir -p "$work/huge"
(cd "$work/huge"
 head -c 1024 /dev/zero >src.bin
 "$bin/hackcomp_make_corpus" text $((200 << 20)) huge.bin
 echo "100 0 src.bin out.bin D huge.bin N Z" >conf.txt
 report "one 200 MiB text file, encoded in pieces")

mkdir -p "$work/comments"
(cd "$work/comments"
 head -c 1024 /dev/zero >src.bin
 python3 -c "
import sys
sys.stdout.write('100 0 src.bin out.bin\\n' + '#skipped ' * ((10 << 20) // 9) + 'P P1 AA\\n')" >conf.txt
 report "a script of 10 MB of comments before its one command (none is held: a few MB at -j 1)")

# The map of a million writes: its rows (56 bytes a write, names kept once)
# beside the build, and each form written a block at a time.
mkdir -p "$work/map"
(cd "$work/map"
 head -c 1024 /dev/zero >src.bin
 python3 -c "
import sys
sys.stdout.write('100 0 src.bin out.bin\\n' + ''.join('P P%X \"01 02\"\\n' % (2 * i) for i in range(1000000)))" >conf.txt
 printf 'a million P commands, and their map\n  no map: peak %6d KB\n' "$(peak_kb -j 1)"
 for form in txt json html; do
     printf '  --map m.%-4s: peak %6d KB\n' "$form" "$(peak_kb -j 1 --map "m.$form")"
 done)

# --watch keeps the streams it wrote for the next build, 32 MiB of them at
# most, and a build copies the stream it writes before it keeps it: its
# peak is a build's, plus 32 MiB kept, plus 32 MiB being copied.
mkdir -p "$work/watch"
(cd "$work/watch"
 head -c 1024 /dev/zero >src.bin
 for i in $(seq 1 10); do head -c $((5 << 20)) /dev/urandom >"r$i.bin"; done
 { echo "100 0 src.bin out.bin"; for i in $(seq 1 10); do echo "D r$i.bin N Z"; done; } >conf.txt
 alone=$(peak_kb -j 1)
 builds() { grep -c "bytes written" watch.log || true; }
 /usr/bin/time -f '%M' -o peak.txt "$bin/hackcomp" --watch -j 1 2>watch.log >/dev/null &
 timed=$!
 until grep -q "watching" watch.log 2>/dev/null; do sleep 0.1; done
 head -c $((5 << 20)) /dev/urandom >r3.bin  # one file changed: the others' streams are written from memory
 until [ "$(builds)" -ge 2 ]; do sleep 0.1; done
 pkill -INT -P "$timed" hackcomp
 wait "$timed" || true
 peak=$(cat peak.txt)
 bound=$((alone + 2 * (32 << 10)))
 printf -- '--watch over 10 random files of 5 MiB (56 MiB of streams), one changed\n'
 printf '  -j 1 build: peak %6d KB\n  --watch -j 1, two builds: peak %6d KB, bound %6d KB (%s)\n' \
     "$alone" "$peak" "$bound" "$([ "$peak" -le "$bound" ] && echo within || echo OVER)")

rm -rf "$work"
