"""Times a save by path of the stand-in's image road, side by side in one
run with Python's own open(path, "wb").write of the same bytes followed by
os.fsync (what it takes to have them on the disk), for:

  - a new file (each save to a name that is free, in a folder of its own);
  - a replaced file (the saver's own file, saved over again and again);
  - a file written in place (another user's file the saver may write).

Run as root, it makes the other user's file and then saves as uid 65534
(so that the in-place case is one); as another user it times the first
two only.  The folder is made in --folder (default: the system's
temporary folder), so give one on the file system you care about.

Then it times saves of different files of one folder side by side: 4
processes (--workers) each saving a large BMP (--big, 27 MB by default)
--big-saves times, all into one folder and then each into a folder of its
own, and prints the ratio of the two (the folder's turn covers a save's
look-up, access and exchanges, not its write and sync, so the ratio stays
near 1).  Beside it, the calls the turn adds to a save (the folder opened
for reading, locked, unlocked and closed), timed as Python makes them: more
than the save pays for them.

Run it against a build:  RUZUVUD_BUILD_DIR=build scripts/pyrun bench/save_paths.py
"""
import argparse
import fcntl
import os
import shutil
import subprocess
import sys
import tempfile
import time

# Saves a `width` x `height` BMP to each path given on a line (a save, or
# with "python" first, Python's open, write and fsync of its bytes), and
# says "done" after each batch.
WORKER = """
import os, sys
from quarel.ruzuvud.fileformats.bmp import BmpImage
img = BmpImage({width}, {height})
probe = os.path.join({top!r}, "probe-%d.bmp" % os.getpid())
img.save(probe)
with open(probe, "rb") as f:
    data = f.read()
os.unlink(probe)
print("ready", flush=True)
for line in sys.stdin:
    way, paths = line.split(None, 1)
    for path in paths.split():
        if way == "save":
            img.save(path)
        else:
            with open(path, "wb") as f:
                f.write(data)
                f.flush()
                os.fsync(f.fileno())
    print("done", flush=True)
"""


def best(call, number, repeat):
    """The least time of `repeat` rounds of `number` calls, per call."""
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        for i in range(number):
            call(i)
        times.append((time.perf_counter() - start) / number)
    return min(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--number", type=int, default=200, help="saves per timing")
    parser.add_argument("--repeat", type=int, default=7, help="rounds; the best is kept")
    parser.add_argument("--folder", default=None, help="where the files are made")
    parser.add_argument("--size", type=int, default=64, help="the image's width and height")
    parser.add_argument("--workers", type=int, default=4, help="processes saving side by side")
    parser.add_argument("--big", default="3000x3000", help="the side-by-side image's width x height")
    parser.add_argument("--big-saves", type=int, default=5, help="saves per process per round")
    parser.add_argument("--big-repeat", type=int, default=5, help="side-by-side rounds; the best is kept")
    args = parser.parse_args()

    from quarel.ruzuvud.fileformats.bmp import BmpImage

    top = tempfile.mkdtemp(prefix="rzv-save-bench-", dir=args.folder)
    try:
        os.chmod(top, 0o777)
        img = BmpImage(args.size, args.size)
        probe = os.path.join(top, "probe.bmp")
        img.save(probe)
        with open(probe, "rb") as f:
            data = f.read()
        os.unlink(probe)
        in_place = None
        if os.geteuid() == 0:
            in_place = os.path.join(top, "theirs.bmp")
            with open(in_place, "wb") as f:
                f.write(data)
            os.chown(in_place, 1234, 1234)
            os.chmod(in_place, 0o666)
            child = os.fork()
            if child != 0:
                os.waitpid(child, 0)
                side_by_side(args, top)
                return
            try:
                os.setgid(65534)
                os.setgroups([])
                os.setuid(65534)
                run(args, img, data, top, in_place)
            finally:
                sys.stdout.flush()
                os._exit(0)
        run(args, img, data, top, in_place)
        side_by_side(args, top)
    finally:
        shutil.rmtree(top, ignore_errors=True)


def run(args, img, data, top, in_place):
    """Times the saves as the user the process is."""
    rounds = [0]

    def fresh_folder():
        rounds[0] += 1
        folder = os.path.join(top, "new%d" % rounds[0])
        os.mkdir(folder)
        return folder

    def python_write(path):
        with open(path, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())

    def timed_new(write):
        folder = [None]

        def call(i):
            if i == 0:
                folder[0] = fresh_folder()
            write(os.path.join(folder[0], "%d.bmp" % i))
        return best(call, args.number, args.repeat)

    mine = os.path.join(top, "mine.bmp")
    python_write(mine)
    cases = [("a new file", timed_new(img.save), timed_new(python_write)),
             ("a replaced file", best(lambda i: img.save(mine), args.number, args.repeat),
              best(lambda i: python_write(mine), args.number, args.repeat))]
    if in_place is not None:
        cases.append(("written in place", best(lambda i: img.save(in_place), args.number, args.repeat),
                      best(lambda i: python_write(in_place), args.number, args.repeat)))
    print("Python %s, %d-byte BMP, in %s (best of %d rounds of %d)"
          % (sys.version.split()[0], len(data), top, args.repeat, args.number))
    print("%-18s %12s %14s %7s" % ("", "save (us)", "open+fsync (us)", "ratio"))
    for name, save, python in cases:
        print("%-18s %12.1f %14.1f %7.2f" % (name, save * 1e6, python * 1e6, save / python))


def turn_calls(folder, number, repeat):
    """The calls of a folder's turn, as Python makes them."""
    def call(i):
        fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_NONBLOCK | os.O_CLOEXEC)
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        fcntl.flock(fd, fcntl.LOCK_UN)
        os.close(fd)
    return best(call, number, repeat)


def side_by_side(args, top):
    """Saves of different files, by `args.workers` processes at once, in one
    folder and in one folder each."""
    width, height = (int(n) for n in args.big.split("x"))
    workers = [subprocess.Popen([sys.executable, "-c", WORKER.format(width=width, height=height, top=top)],
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE, universal_newlines=True)
               for _ in range(args.workers)]
    try:
        for w in workers:
            assert w.stdout.readline() == "ready\n"
        one = os.path.join(top, "one")
        own = [os.path.join(top, "own%d" % i) for i in range(args.workers)]
        for folder in [one] + own:
            os.mkdir(folder)

        size = [0]

        def run(way, folder_of):
            """The time of the new files' saves, and of the same saves
            again over them."""
            paths = [[os.path.join(folder_of(i), "w%d-%d.bmp" % (i, k)) for k in range(args.big_saves)]
                     for i in range(len(workers))]
            took = []
            for _ in ("new", "replaced"):
                start = time.perf_counter()
                for w, batch in zip(workers, paths):
                    w.stdin.write(way + " " + " ".join(batch) + "\n")
                    w.stdin.flush()
                for w in workers:
                    assert w.stdout.readline() == "done\n"
                took.append(time.perf_counter() - start)
            size[0] = os.path.getsize(paths[0][0])
            for path in sum(paths, []):
                os.unlink(path)
            return took

        times = dict(((way, where), []) for way in ("save", "python") for where in ("one", "own"))
        for _ in range(args.big_repeat):
            # the ways in turn, so that a change in the machine's load falls
            # on each
            for way in ("save", "python"):
                times[way, "one"].append(run(way, lambda i: one))
                times[way, "own"].append(run(way, lambda i: own[i]))
    finally:
        for w in workers:
            w.stdin.close()
            w.wait()
    print()
    print("%d processes, %d saves each of a %.1f MB BMP (best of %d rounds)"
          % (args.workers, args.big_saves, size[0] / 1e6, args.big_repeat))
    print("%-30s %12s %14s" % ("", "save (s)", "open+fsync (s)"))
    for n, files in enumerate(("new files", "replaced files")):
        best_of = dict((key, min(t[n] for t in runs)) for key, runs in times.items())
        print("%-30s %12.3f %14.3f" % (files + ", one folder", best_of["save", "one"], best_of["python", "one"]))
        print("%-30s %12.3f %14.3f" % (files + ", a folder each", best_of["save", "own"],
                                       best_of["python", "own"]))
        print("%-30s %12.2f %14.2f" % (files + ", ratio", best_of["save", "one"] / best_of["save", "own"],
                                       best_of["python", "one"] / best_of["python", "own"]))
    print("the turn's calls, as Python makes them: %.1f us a save"
          % (turn_calls(top, args.number, args.repeat) * 1e6))
    print("load average: %.1f %.1f %.1f" % os.getloadavg())


if __name__ == "__main__":
    main()
