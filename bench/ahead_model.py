#!/usr/bin/env python3
"""What N workers would make of a build, past the cores of this machine: the
writer and the workers of `-j N` played out on each file's measured encoding
time (from `hackcomp_encode_files --each`), counting what the writer waits
for. The rules are the program's: workers take the D commands in modes Z
and A in script order, each as soon as one is free, but never the one the
writer comes to next; the writer goes through every D in order, takes a
stream when it is ready and waits when it is not, and encodes a file itself
when no worker took it before it became the writer's next. The memory budget
is left out (the streams of a build ahead of the writer stay far below it).

    ahead_model.py conf.txt TIMES-FILE WORKERS...
"""
import heapq
import sys


def data_commands(script):
    """The D commands' names and modes, in order (one command a line, as
    bench/make_build.py writes them)."""
    commands = []
    with open(script, "rb") as f:
        for line in f:
            words = line.split()
            if len(words) >= 4 and words[0] == b"D":
                commands.append((words[1].decode(), words[3].decode()))
    return commands


def play(commands, cost, workers):
    """The writer's time to the last D, how often it waited, and how many files it encoded itself."""
    writer = 0.0
    waits = 0
    taken_over = 0
    free = [0.0] * workers  # when each worker is next free
    heapq.heapify(free)
    for name, mode in commands:
        if mode not in ("Z", "A"):
            continue  # raw data: the writer copies it; its time is the same with or without workers
        # A worker takes it only while the writer is still before the D
        # ahead of it: once the writer is done with that, it is the writer's.
        if workers == 0 or free[0] >= writer:
            writer += cost[name]
            taken_over += 1
            continue
        start = heapq.heappop(free)
        ready = start + cost[name]
        heapq.heappush(free, ready)
        if ready > writer:
            waits += 1
            writer = ready
    return writer, waits, taken_over


def main():
    script, times, counts = sys.argv[1], sys.argv[2], [int(n) for n in sys.argv[3:]]
    cost = {}
    with open(times) as f:
        for line in f:
            name, seconds, *_ = line.split()
            cost[name] = float(seconds)
    commands = data_commands(script)
    jobs = sum(1 for _, mode in commands if mode in ("Z", "A"))
    alone, _, _ = play(commands, cost, 0)
    print(f"model of -j N over {jobs} files in modes Z and A, {alone:.2f} s of encoding in all:")
    for workers in counts:
        # -j 1 has no workers at all: the writer encodes every file.
        time, waits, taken_over = play(commands, cost, 0 if workers == 1 else workers)
        print(f"  -j {workers}: {time:6.2f} s, {alone / time:4.2f}x; the writer waited for {waits} of "
              f"{jobs} streams and encoded {taken_over} itself")


if __name__ == "__main__":
    main()
