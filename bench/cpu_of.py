#!/usr/bin/env python3
"""cpu_of.py COMMAND...: runs COMMAND and prints "CPU WALL" in seconds, CPU being user + system time
of the command and of every process it started, grandchildren included: this process becomes their
reaper (PR_SET_CHILD_SUBREAPER), so helpers left to finish on their own are still waited for and
counted. Exits with the command's status."""
import ctypes, os, resource, subprocess, sys, time

PR_SET_CHILD_SUBREAPER = 36
ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
before = resource.getrusage(resource.RUSAGE_CHILDREN)
start = time.monotonic()
status = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
wall = time.monotonic() - start
while True:  # orphans of the command, now ours
    try:
        os.wait()
    except ChildProcessError:
        break
after = resource.getrusage(resource.RUSAGE_CHILDREN)
cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
print(f"{cpu:.3f} {wall:.3f}")
sys.exit(status)
