"""Times the same generated calls on both platforms, the stand-in and the real
.NET runtime, each against the same builtin calls, side by side in one run:
each platform runs in a child process of its own (scripts/pyrun with
RUZUVUD_PLATFORM), which times its calls and the builtins in turn over the
same rounds, with the stand-in's call logs and overrides off (so that no
road's behaviour enters the figures).  The calls are those of
call_ratios.py:

  - Image.width (an Int32 property read) against complex.real;
  - RasterImage.get_argb_32_pixel(1, 2) (an Int32 result) and
    RasterImage.get_pixel(1, 2) (a Color result) against divmod(7, 3);
  - Color.from_argb(1, 2, 3), served by the 4th candidate of its group,
    against divmod(7, 3);
  - Image.get_proportional_width with keywords against the same call
    positional (a static method with one candidate);
  - Image.save(path, True), served by the 8th candidate, against the same
    one-candidate static.

Each row prints the call's ns on each platform, its reference's ns on each,
and the ratios.  A second table tells where a call's time goes on the real
runtime: the module and the native CLR side are the same code on both
platforms, so what a call costs more there is the C# side's (the reverse
P/Invoke into the C# method, the P/Invoke back to the native entry, the
check for a kept exception, the native side's look-up of a GC handle it is
given; a call that makes a CLR object gives out the GC handle that its slot
of the native table keeps, and crosses no further).  One reverse P/Invoke
alone is timed as a hook of the C# side that native code calls
(quarel_standin.managed_elements_read(), which on the stand-in crosses nothing),
and the stand-in entry point's own time as its delegate called from C, on
the stand-in.

A small table times a refused load, Image.load of a path whose folder is
missing (a CLR exception, RuntimeError in Python), against open() of that
path (FileNotFoundError), with fewer calls a round: the real runtime adds
its exception's throw and catch in the C# forwarder to the stand-in's work.

A third table times the same pixel and colour calls on an image as a
user's program has it: a 64x64 BMP file that Image.load loaded, with the
stand-in's own behaviours (its overrides, the image road) on, each against
divmod(7, 3), and the loaded image's get_argb_32_pixel against the generic
instance's; with, on the stand-in, the entry point's own time called from C
and what is left of the call, the module's own share, and the loaded
image's get_argb_32_pixel entry point against the generic instance's, with
the goal that tells when its short way has lost what keeps it fast.

Run it against a build with the real-runtime platform:
  RUZUVUD_BUILD_DIR=build scripts/pyrun bench/platform_ratios.py
"""
import argparse
import json
import os
import shutil
import sys
import tempfile
import timeit

from call_cases import (ROAD, bmp_file, calls, entry_calls, loaded_image, objects, road_calls,
                        road_entry_calls)
from child_run import run_child

PLATFORMS = ("standin", "coreclr")
# the calls whose result is a new CLR object (a Color), released at once
HANDLE_RESULTS = ("pixel", "from_argb")

# (label, case, reference)
ROWS = [
    ("Int32 property: img.width / complex.real", "width", "complex.real"),
    ("get_argb_32_pixel(1, 2) / divmod(7, 3)", "argb", "divmod"),
    ("get_pixel(1, 2) / divmod(7, 3)", "pixel", "divmod"),
    ("4th candidate: Color.from_argb(1, 2, 3) / divmod", "from_argb", "divmod"),
    ("keywords / positional get_proportional_width", "static_kw", "static"),
    ("8th candidate: save(path, True) / one-candidate", "save", "static"),
]

# (label, case, reference) of the loaded image, its behaviours on
LOADED_ROWS = [
    ("get_pixel(1, 2) / divmod(7, 3)", "road_pixel", "divmod"),
    ("set_pixel(1, 2, colour) / divmod(7, 3)", "road_set", "divmod"),
    ("get_argb_32_pixel(1, 2) / divmod(7, 3)", "road_argb", "divmod"),
    ("Color.from_argb(1, 2, 3) / divmod(7, 3)", "road_from_argb", "divmod"),
    ("get_argb_32_pixel(1, 2) / the generic instance's", "road_argb", "argb"),
]

# The loaded image's get_argb_32_pixel entry point against the generic
# instance's, called from C on the stand-in, as the best of 8 runs side by
# side on 3.11 and 3.12 at load 15 to 21: 1.74 to 1.78 times; 1.82 to 1.88
# with any one of row_size called out of line, the pixel's bytes stored and
# read back as one word, or the image's reference moved before it is given.
# Single runs on that busy machine spread from 1.6 to 2.0.
LOADED_ENTRY_GOAL = 1.8


def measure(number, repeat):
    """This platform's figures, in ns per call."""
    import quarel.ruzuvud as r
    import quarel_standin
    import quarel_standin_gen as gen

    img, raster, _ = objects(r, gen)
    cases = calls(r, img, raster)
    folder = tempfile.mkdtemp(prefix="platform_ratios.")
    try:
        gen.use_overrides(True)
        loaded = loaded_image(r, bmp_file(folder))
        cases.update(road_calls(r, loaded))
    finally:
        shutil.rmtree(folder)
    # a hook of the C# side called from native code, whose body reads a
    # counter: on the real runtime one reverse P/Invoke, on the stand-in
    # (no hooks) none
    cases["hook"] = lambda: quarel_standin.managed_elements_read()
    n = number
    # the stand-in entry point's own time, called from C: on the stand-in
    # (the test controls bind the entries through the stand-in's own
    # AppDomain, which the real runtime's platform does not start); the
    # real runtime's forwarders call the same native code
    entry_cases = ({} if os.environ.get("RUZUVUD_PLATFORM") == "coreclr"
                   else dict(entry_calls(gen, img, raster, n), **road_entry_calls(gen, loaded, n)))
    best = dict((k, float("inf")) for k in cases)
    entry = dict((k, float("inf")) for k in entry_cases)
    empty = float("inf")
    # Rounds over every case in turn, so that a noisy moment hits them all;
    # each figure is the best round, less the cost of calling a lambda.  The
    # road's calls run with the overrides on, the others with them off.
    for _ in range(repeat):
        empty = min(empty, timeit.timeit(lambda: None, number=n))
        for key, fn in cases.items():
            gen.use_overrides(key in ROAD)
            best[key] = min(best[key], timeit.timeit(fn, number=n))
        for key, fn in entry_cases.items():
            gen.use_overrides(key in ROAD)
            entry[key] = min(entry[key], fn())
    gen.use_overrides(True)
    per_call = lambda seconds: seconds / n * 1e9  # noqa: E731
    return {
        "python": "%d.%d" % sys.version_info[:2],
        "calls": dict((k, per_call(max(v - empty, 0.0))) for k, v in best.items()),
        "entry": dict((k, per_call(v)) for k, v in entry.items()),
        "refused": refused(r, repeat),
    }


REFUSED_NUMBER = 300


def refused(r, repeat):
    """A refused load and open() of the same missing path, in ns per call:
    the best of `repeat` rounds of REFUSED_NUMBER, in turn."""
    missing = os.path.join(tempfile.gettempdir(), "platform_ratios.none", "none.bmp")

    def load():
        try:
            r.Image.load(missing)
        except RuntimeError:
            pass

    def builtin():
        try:
            open(missing, "rb")
        except OSError:
            pass

    load()
    best = {"load": float("inf"), "open": float("inf")}
    for _ in range(repeat):
        for key, fn in (("load", load), ("open", builtin)):
            best[key] = min(best[key], timeit.timeit(fn, number=REFUSED_NUMBER))
    return dict((k, v / REFUSED_NUMBER * 1e9) for k, v in best.items())


def report_refused(figures):
    s, c = (figures[p]["refused"] for p in PLATFORMS)
    print("  a refused load, Image.load of a missing path (%d calls a round):" % REFUSED_NUMBER)
    print("  %-28s %9s %9s %14s" % ("", "stand-in", "real", "real/stand-in"))
    for label, key in (("Image.load(missing) (us)", "load"), ("open(missing) (us)", "open")):
        print("  %-28s %9.2f %9.2f %13.2fx" % (label, s[key] / 1e3, c[key] / 1e3,
                                              ratio(c[key], s[key])))
    print("  %-28s %8.2fx %8.2fx" % ("load / open", ratio(s["load"], s["open"]),
                                    ratio(c["load"], c["open"])))


def run_platform(platform, number, repeat):
    return run_child(platform, __file__, ["--child", "--number", str(number), "--repeat", str(repeat)])


def ratio(a, b):
    return a / b if b else float("nan")


def report(figures, number, repeat):
    s, c = (figures[p]["calls"] for p in PLATFORMS)
    print("Python %s, %d calls x %d rounds, each platform in its own process"
          % (figures["standin"]["python"], number, repeat))
    print("  %-50s %16s %16s %15s" % ("", "call (ns)", "reference (ns)", "ratio"))
    print("  %-50s %7s %8s %7s %8s %7s %7s" % ("", "stand-in", "real", "stand-in", "real",
                                              "stand-in", "real"))
    for label, key, ref in ROWS:
        print("  %-50s %7.1f %8.1f %7.1f %8.1f %6.2fx %6.2fx" % (
            label, s[key], c[key], s[ref], c[ref], ratio(s[key], s[ref]), ratio(c[key], c[ref])))
    entry = figures["standin"]["entry"]
    reverse = c["hook"] - s["hook"]
    print("  where the time goes on the real runtime (ns per call):")
    print("  %-10s %8s %9s %12s %14s %14s" % ("", "real", "stand-in", "C# side adds",
                                             "P/Invoke back", "native entry"))
    for key in ("width", "argb", "static", "static_kw", "save", "pixel", "from_argb"):
        added = c[key] - s[key]
        print("  %-10s %8.1f %9.1f %12.1f %14s %14s" % (
            key, c[key], s[key], added,
            "%.1f" % (added - reverse) if key not in HANDLE_RESULTS else "",
            "%.1f" % entry[key] if key in entry else ""))
    print("  one reverse P/Invoke into C# (a C# hook that reads a counter, called from"
          " native code): %.1f ns" % reverse)
    print("  (C# side adds: real - stand-in, the same module and native code on both;"
          " P/Invoke back:\n   that less one reverse P/Invoke, with the check for a kept"
          " exception, and for an instance\n   member the native side's look-up of the GC"
          " handle it is given; %s also give\n   out a GC handle for their result, the one"
          " its slot of the native table keeps)" % " and ".join(HANDLE_RESULTS))


def report_loaded(figures):
    s, c = (figures[p]["calls"] for p in PLATFORMS)
    entry = figures["standin"]["entry"]
    print("  a 64x64 BMP that Image.load loaded, the stand-in's own behaviours on:")
    print("  %-50s %16s %16s %15s" % ("", "call (ns)", "reference (ns)", "ratio"))
    print("  %-50s %7s %8s %7s %8s %7s %7s" % ("", "stand-in", "real", "stand-in", "real",
                                              "stand-in", "real"))
    for label, key, ref in LOADED_ROWS:
        print("  %-50s %7.1f %8.1f %7.1f %8.1f %6.2fx %6.2fx" % (
            label, s[key], c[key], s[ref], c[ref], ratio(s[key], s[ref]), ratio(c[key], c[ref])))
    print("  where the loaded image's call goes on the stand-in (ns per call):")
    print("  %-16s %8s %14s %14s" % ("", "call", "native entry", "module's own"))
    for key in ROAD:
        if key in entry:
            print("  %-16s %8.1f %14.1f %14.1f" % (key, s[key], entry[key], s[key] - entry[key]))
    print("  (native entry: the stand-in entry point called from C, its handle result released;"
          "\n   module's own: the call less that)")
    # The short way of the loaded image's get_argb_32_pixel is fast by how it
    # is written, which only comments keep (standin/classes/calls.cpp: the
    # image's reference assigned straight into place and given where it was
    # written, the arguments decoded field by field; image_road.h: the pixel
    # built in a register, row_size inline): a move of a whole object, a
    # store read back at once, or a call in its way shows in this ratio of
    # its entry point to the generic instance's, both called from C.
    print("  %-50s %6.2fx  (goal: <= %.1fx)" % (
        "get_argb_32_pixel's entry point, loaded / generic", ratio(entry["road_argb"], entry["argb"]),
        LOADED_ENTRY_GOAL))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--number", type=int, default=20000, help="calls per timing")
    parser.add_argument("--repeat", type=int, default=25, help="rounds; the best is kept")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        print(json.dumps(measure(args.number, args.repeat)))
        return
    figures = dict((p, run_platform(p, args.number, args.repeat)) for p in PLATFORMS)
    report(figures, args.number, args.repeat)
    report_refused(figures)
    report_loaded(figures)


if __name__ == "__main__":
    main()
