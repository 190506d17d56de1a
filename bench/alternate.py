#!/usr/bin/env python3
"""Runs commands in turn, one run of each after the other, and prints the median wall time and
the largest peak resident size of each: a moment's load then slows every command alike instead
of the few runs that one command's series would have had during it.

    alternate.py [--runs N] [--warmup N] [--prepare CMD] [--ignore-status] NAME=COMMAND...

COMMAND is split as a shell would split it (no other shell features); its output is discarded.
--prepare runs CMD through the shell before every run (say, to drop the page cache). A command
that exits other than 0 stops the run, unless --ignore-status (plocate finding nothing exits 1).
Prints one JSON object: {NAME: {"median_ms": ..., "peak_kib": ..., "runs": N}, ...}.
"""
import argparse
import json
import os
import shlex
import statistics
import subprocess
import sys
import time


def run_once(argv, prepare):
    if prepare:
        subprocess.run(prepare, shell=True, check=True)
    start = time.perf_counter()
    with open(os.devnull, "wb") as null:
        child = subprocess.Popen(argv, stdout=null, stderr=null)
        _, status, usage = os.wait4(child.pid, 0)
    elapsed = (time.perf_counter() - start) * 1000.0
    child.returncode = os.waitstatus_to_exitcode(status)
    return elapsed, usage.ru_maxrss, child.returncode


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=10)
    parser.add_argument("--warmup", type=int, default=2)
    parser.add_argument("--prepare", default="")
    parser.add_argument("--ignore-status", action="store_true")
    parser.add_argument("commands", nargs="+")
    options = parser.parse_args()
    commands = []
    for text in options.commands:
        name, _, command = text.partition("=")
        if not command:
            sys.exit("alternate.py: expected NAME=COMMAND, got " + text)
        commands.append((name, shlex.split(command)))
    for _ in range(options.warmup):
        for _, argv in commands:
            run_once(argv, options.prepare)
    times = {name: [] for name, _ in commands}
    peaks = {name: 0 for name, _ in commands}
    for _ in range(options.runs):
        for name, argv in commands:
            elapsed, peak, code = run_once(argv, options.prepare)
            if code != 0 and not options.ignore_status:
                sys.exit("alternate.py: %s exited %d" % (name, code))
            times[name].append(elapsed)
            peaks[name] = max(peaks[name], peak)
    print(json.dumps({name: {"median_ms": statistics.median(times[name]), "peak_kib": peaks[name],
                             "runs": options.runs} for name, _ in commands}))


if __name__ == "__main__":
    main()
