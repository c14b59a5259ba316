"""Times a failure that comes up through nested loads: a Python stream
whose readinto loads an image from another one, DEPTH levels down, where
the innermost raises OSError, each level passing the failure on as it is,
raising another from it, or raising another while handling it.  Each level's
text holds the one below it, so the text made in all grows as the square of
the depth; beside each load, the failure's whole text made once (the
failure raised again by a stream, after another failure, so that no text
made before stands for any of it).  Wall time and this thread's processor
time, each the best of its rounds.

Run it against a build:  RUZUVUD_BUILD_DIR=build scripts/pyrun bench/failure_text.py
(RUZUVUD_PLATFORM=coreclr for the real runtime.)
"""
import argparse
import gc
import io
import time


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--depths", default="20,50,100,200", help="comma-separated depths")
    parser.add_argument("--repeat", type=int, default=5, help="rounds; the best is shown")
    args = parser.parse_args()

    import quarel.ruzuvud as r

    class Raising(io.RawIOBase):
        def __init__(self, exc):
            super().__init__()
            self.exc = exc

        def readable(self):
            return True

        def readinto(self, b):
            raise self.exc

    class Nested(io.RawIOBase):
        def __init__(self, depth, wrap):
            super().__init__()
            self.depth, self.wrap = depth, wrap

        def readable(self):
            return True

        def readinto(self, b):
            if self.depth == 0:
                raise OSError("innermost at the bottom")
            self.wrap(self.depth, lambda: r.Image.load(Nested(self.depth - 1, self.wrap)))

    def as_is(depth, load):
        load()

    def caused(depth, load):
        try:
            load()
        except RuntimeError as e:
            raise ValueError("level %d" % depth) from e

    def while_handling(depth, load):
        try:
            load()
        except RuntimeError:
            raise ValueError("level %d" % depth)

    def failure(stream):
        try:
            r.Image.load(stream)
        except RuntimeError as e:
            return e
        raise AssertionError("the load did not fail")

    def timed(call):
        gc.collect()
        wall, cpu = time.perf_counter(), time.clock_gettime(time.CLOCK_THREAD_CPUTIME_ID)
        result = call()
        return (time.perf_counter() - wall, time.clock_gettime(time.CLOCK_THREAD_CPUTIME_ID) - cpu,
                result)

    depths = [int(d) for d in args.depths.split(",")]
    print("best of %d rounds; ms of wall time / of this thread's processor time" % args.repeat)
    print("%-22s %6s %9s %17s %17s %6s" % ("each level", "depth", "text kB", "nested loads",
                                           "text made once", "ratio"))
    for name, wrap in (("as is", as_is), ("raised from", caused),
                       ("raised while handling", while_handling)):
        failure(Nested(20, wrap))  # what a first load does once
        for depth in depths:
            deep, once = [], []
            for _ in range(args.repeat):
                wall, cpu, error = timed(lambda: failure(Nested(depth, wrap)))
                deep.append((wall, cpu))
                failure(Raising(OSError("another")))
                wall, cpu, _ = timed(lambda: failure(Raising(error)))
                once.append((wall, cpu))
                size = len(str(error))
                del error
            d = (min(w for w, _ in deep), min(c for _, c in deep))
            o = (min(w for w, _ in once), min(c for _, c in once))
            print("%-22s %6d %9.0f %8.1f / %6.1f %8.1f / %6.1f %6.1f" % (
                name, depth, size / 1000.0, d[0] * 1e3, d[1] * 1e3, o[0] * 1e3, o[1] * 1e3,
                d[1] / o[1]))


if __name__ == "__main__":
    main()
