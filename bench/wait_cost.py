"""Times a task's wait_on_done() on a task that has ended, from the main
thread and from another thread (each hands its call to a waiter thread, so
that Ctrl-C can end the main thread's wait and no frame of the CLR's lies on
a thread's own stack while it waits), beside a plain call of the task (its
is_busy property) and a round trip of a Python lock to another thread, for
scale, with the stand-in's call logs switched off.  Then the same waits with
the waiter and the waiting thread held on one processor, and on two.  The
goals, in the same run: no wait dearer than the lock's round trip, and
another thread's no dearer than the main thread's held alike (within a
quarter).

Run it against a build:  RUZUVUD_BUILD_DIR=build scripts/pyrun bench/wait_cost.py
(RUZUVUD_PLATFORM=coreclr for the real runtime; --busy 8 beside eight busy
loops.)
"""
import argparse
import os
import subprocess
import sys
import threading
import timeit


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--number", type=int, default=300, help="waits a round")
    parser.add_argument("--repeat", type=int, default=5, help="rounds; the best is shown")
    parser.add_argument("--busy", type=int, default=0, help="busy loops beside the run")
    args = parser.parse_args()

    loops = [subprocess.Popen([sys.executable, "-c", "while True: pass"])
             for _ in range(args.busy)]
    try:
        run(args)
    finally:
        for loop in loops:
            loop.kill()
            loop.wait()


def run(args):
    import quarel.ruzuvud as r
    import quarel_standin_gen as gen
    from quarel.ruzuvud import masking
    from quarel.ruzuvud.masking import options

    gen.set_logging(False)
    gen.script_task(seconds=0)
    raster = gen.instance(r.RasterImage, "Quarel.Ruzuvud.RasterImage")
    task = masking.ImageMasking(raster).decompose_async(options.MaskingOptions())
    task.run_async()
    while task.is_busy:
        pass
    before = set(os.listdir("/proc/self/task"))
    task.wait_on_done()
    waiters = set(os.listdir("/proc/self/task")) - before

    def best(fn):
        return min(timeit.repeat(fn, number=args.number, repeat=args.repeat)) / args.number * 1e6

    def on_another_thread(fn):
        got = []
        thread = threading.Thread(target=lambda: got.append(fn()))
        thread.start()
        thread.join()
        return got[0]

    def lock_round_trip():
        there, back = threading.Lock(), threading.Lock()
        there.acquire()
        back.acquire()
        stop = []

        def echo():
            while True:
                there.acquire()
                if stop:
                    return
                back.release()

        thread = threading.Thread(target=echo)
        thread.start()

        def once():
            there.release()
            back.acquire()

        cost = best(once)
        stop.append(True)
        there.release()
        thread.join()
        return cost

    rows = [("main thread", best(task.wait_on_done)),
            ("another thread", on_another_thread(lambda: best(task.wait_on_done))),
            ("is_busy (a plain call)", best(lambda: task.is_busy)),
            ("a lock's round trip", lock_round_trip())]

    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) >= 2:
        def held(waiter_cpu, caller_cpu):
            for tid in waiters:
                os.sched_setaffinity(int(tid), {waiter_cpu})
            os.sched_setaffinity(0, {caller_cpu})
            try:
                return best(task.wait_on_done)
            finally:
                os.sched_setaffinity(0, cpus)
                for tid in waiters:
                    os.sched_setaffinity(int(tid), cpus)

        for name, on in (("main thread", lambda fn: fn()), ("another thread", on_another_thread)):
            rows.append((name + ", one processor", on(lambda: held(cpus[0], cpus[0]))))
            rows.append((name + ", two", on(lambda: held(cpus[0], cpus[-1]))))

    costs = dict(rows)
    waits = [name for name, _ in rows if name.startswith(("main thread", "another thread"))]
    print("load average %.2f; best of %d x %d; %d busy loops beside"
          % (os.getloadavg()[0], args.repeat, args.number, args.busy))
    for name, micro in rows:
        print("%-30s %8.2f us" % (name, micro))
    dearest = max(waits, key=costs.get)
    print("goal: every wait <= the lock's round trip: %s (dearest: %s)" % (
        "met" if costs[dearest] <= costs["a lock's round trip"] else "MISSED", dearest))
    # the threads held alike, where the scheduler's placing of the two
    # unheld (on one processor or two) does not tell them apart
    alike = [name for name in waits if name.startswith("another thread,")]
    if alike:
        slower = [name for name in alike
                  if costs[name] > 1.25 * costs[name.replace("another", "main")]]
        print("goal: another thread within a quarter of the main thread, held alike: %s" % (
            "MISSED (%s)" % ", ".join(slower) if slower else "met"))

if __name__ == "__main__":
    main()
