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

Run it against a build:  RUZUVUD_BUILD_DIR=build scripts/pyrun bench/save_paths.py
"""
import argparse
import os
import shutil
import sys
import tempfile
import time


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


if __name__ == "__main__":
    main()
