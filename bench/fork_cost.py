"""Times os.fork() in a process that has imported the module, with no
thread inside the runtime: the fork, and the child's exit and reaping, beside
the same in a process that has not imported it (a child interpreter, timed
in the same run).  Run it against two builds in turn to see what the fork's
hold costs, and with wait_cost.py for what it costs a wait.

Run it against a build:  RUZUVUD_BUILD_DIR=build scripts/pyrun bench/fork_cost.py
(RUZUVUD_PLATFORM=coreclr for the real runtime.)
"""
import argparse
import os
import subprocess
import sys
import time

TIMING = """
import os, sys, time
def fork_once():
    started = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        os._exit(0)
    forked = time.perf_counter()
    os.waitpid(pid, 0)
    return forked - started, time.perf_counter() - started
def best(number, repeat):
    rounds = []
    for _ in range(repeat):
        taken = [fork_once() for _ in range(number)]
        rounds.append((sum(t[0] for t in taken) / number, sum(t[1] for t in taken) / number))
    return min(r[0] for r in rounds) * 1e6, min(r[1] for r in rounds) * 1e6
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--number", type=int, default=200, help="forks a round")
    parser.add_argument("--repeat", type=int, default=5, help="rounds; the best is shown")
    args = parser.parse_args()

    namespace = {}
    exec(TIMING, namespace)
    plain = subprocess.run([sys.executable, "-c", TIMING + "print(*best(%d, %d))"
                            % (args.number, args.repeat)],
                           stdout=subprocess.PIPE, universal_newlines=True, check=True)
    import quarel.ruzuvud  # noqa: F401
    imported = namespace["best"](args.number, args.repeat)
    rows = [("without the module", [float(x) for x in plain.stdout.split()]),
            ("with the module", imported)]
    print("load average %.2f; best of %d x %d" % (os.getloadavg()[0], args.repeat, args.number))
    print("%-20s %12s %14s" % ("", "fork (us)", "and reaped (us)"))
    for name, (fork, reaped) in rows:
        print("%-20s %12.1f %14.1f" % (name, fork, reaped))


if __name__ == "__main__":
    main()
