"""Times a task's wait_on_done() on a task that has ended, from the main
thread (whose call a waiter thread makes, so that Ctrl-C can end the wait)
and from another thread (whose call a waiter makes too, so that no frame of
the CLR's lies on the thread's own stack while it waits), beside a plain call of the task (its is_busy property) for
scale, with the stand-in's call logs switched off.  Goals: at most 30 µs
from the main thread and 5 µs from any other.

Run it against a build:  RUZUVUD_BUILD_DIR=build scripts/pyrun bench/wait_cost.py
(RUZUVUD_PLATFORM=coreclr for the real runtime.)
"""
import argparse
import os
import threading
import timeit

GOALS = {"main thread": 30.0, "another thread": 5.0}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--number", type=int, default=300, help="waits a round")
    parser.add_argument("--repeat", type=int, default=5, help="rounds; the best is shown")
    args = parser.parse_args()

    import quarel.ruzuvud as r
    import quarel_standin_gen as gen
    from quarel.ruzuvud import masking
    from quarel.ruzuvud.masking import options

    gen.set_logging(False)
    gen.script_task(seconds=0)
    raster = gen.instance(r.RasterImage, "Quarel.Ruzuvud.RasterImage")
    task = masking.ImageMasking(raster).decompose_async(options.MaskingOptions())
    task.run_async()
    task.wait_on_done()

    def best(fn):
        return min(timeit.repeat(fn, number=args.number, repeat=args.repeat)) / args.number * 1e6

    rows = [("main thread", best(task.wait_on_done))]
    other = []
    thread = threading.Thread(target=lambda: other.append(best(task.wait_on_done)))
    thread.start()
    thread.join()
    rows.append(("another thread", other[0]))
    rows.append(("is_busy (a plain call)", best(lambda: task.is_busy)))
    print("load average %.2f; best of %d x %d" % (os.getloadavg()[0], args.repeat, args.number))
    for name, micro in rows:
        goal = GOALS.get(name)
        print("%-24s %8.2f us%s" % (name, micro, "" if goal is None else
                                    "   goal <= %.0f us: %s" % (goal, "met" if micro <= goal
                                                                else "MISSED")))


if __name__ == "__main__":
    main()
