"""Times generated calls against builtin calls, side by side in one run, with
the stand-in's call logs and overrides off (so that no road's behaviour enters
the figures), and prints each as a ratio to its reference, for the whole
call and for the module's own share of it (the call less the stand-in entry
point's own time, its delegate timed from C with the same arguments).  Each
generated call is also timed with the call logs on (the test controls'
quarel_standin.set_call_logging(True), or QUAREL_STANDIN_CALL_LOG=1), as the
column "logged" and its ratio to the call without them:

  - RasterImage.get_argb_32_pixel(1, 2) (an Int32 result) and
    RasterImage.get_pixel(1, 2) (a Color result) against divmod(7, 3);
  - Color.from_argb(1, 2, 3), served by the 4th candidate of its group (a
    struct-returning static), against divmod(7, 3);
  - Image.save(path, True), served by the 8th candidate, against a static
    method with one candidate (Image.get_proportional_width(1, 2, 3));
  - get_proportional_width with keywords against the same call positional;
  - Image.width against complex.real.

Run it against a build:  RUZUVUD_BUILD_DIR=build scripts/pyrun -V 3.12 bench/call_ratios.py
"""
import argparse
import sys
import timeit

from call_cases import BUILTIN, calls, entry_calls, objects


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--number", type=int, default=20000, help="calls per timing")
    parser.add_argument("--repeat", type=int, default=25, help="rounds; the best is kept")
    args = parser.parse_args()

    import quarel.ruzuvud as r
    import quarel_standin_gen as gen

    img, raster, logging = objects(r, gen)
    cases = calls(r, img, raster)
    n = args.number
    # the stand-in's own time of each call's entry point, called from C
    standin_cases = entry_calls(gen, img, raster, n)
    standin_cases["static_kw"] = standin_cases["static"]
    builtin = BUILTIN
    # Rounds over every case in turn, so that a noisy moment hits them all;
    # each figure is the best round, less the cost of calling a lambda.
    best = dict((k, float("inf")) for k in cases)
    logged = dict((k, float("inf")) for k in cases if k not in builtin)
    standin = dict((k, float("inf")) for k in standin_cases)
    empty = float("inf")
    for _ in range(args.repeat):
        empty = min(empty, timeit.timeit(lambda: None, number=n))
        for key, fn in cases.items():
            best[key] = min(best[key], timeit.timeit(fn, number=n))
        for key, fn in standin_cases.items():
            standin[key] = min(standin[key], fn())
        gen.set_logging(True)
        for key in logged:
            logged[key] = min(logged[key], timeit.timeit(cases[key], number=n))
        gen.set_logging(False)
    ns = dict((k, max(v - empty, 0.0) / n * 1e9) for k, v in best.items())
    logged_ns = dict((k, max(v - empty, 0.0) / n * 1e9) for k, v in logged.items())
    own = dict((k, v / n * 1e9) for k, v in standin.items())
    module = dict((k, ns[k]) for k in builtin)
    module.update((k, max(ns[k] - v, 0.0)) for k, v in own.items())

    # (label, case, reference, the goal and the figure it is for); the save's
    # call is mostly the file-object tests of the two stream candidates that
    # it passes over, which every call must run: its goal is that of the
    # group's own share, which bench/stream_candidates.py times
    rows = [
        ("get_argb_32_pixel(1, 2) / divmod(7, 3)", "argb", "divmod", (3.0, "call")),
        ("get_pixel(1, 2) / divmod(7, 3)", "pixel", "divmod", (4.0, "call")),
        ("Color.from_argb(1, 2, 3) / divmod(7, 3)", "from_argb", "divmod", (6.0, "call")),
        ("save(path, True) / one-candidate static", "save", "static",
         (None, "the group's own share, bench/stream_candidates.py")),
        ("keyword / positional get_proportional_width", "static_kw", "static", (1.5, "call")),
        ("img.width / complex.real", "width", "complex.real", (1.0, "module")),
    ]
    print("Python %d.%d, %d calls x %d rounds" % (sys.version_info[:2] + (n, args.repeat)))
    print("  %-14s %9s %9s %9s %9s %7s" % ("", "call", "stand-in", "module", "logged",
                                           "logged/call"))
    for key in cases:
        print("  %-14s %6.1f ns %6s    %6.1f ns %9s %7s" % (
            key, ns[key], "%6.1f" % own[key] if key in own else "", module[key],
            "%6.1f ns" % logged_ns[key] if key in logged_ns else "",
            "%6.2fx" % (logged_ns[key] / ns[key]) if key in logged_ns and ns[key] else ""))
    print("  %-46s %7s %8s" % ("", "call", "module"))
    for label, key, ref, (goal, figure) in rows:
        whole = ns[key] / ns[ref] if ns[ref] else float("nan")
        share = module[key] / module[ref] if module[ref] else float("nan")
        aim = "%s <= %.1fx" % (figure, goal) if goal is not None else figure
        print("  %-46s %6.2fx %7.2fx  (goal: %s)" % (label, whole, share, aim))
    gen.set_logging(bool(logging))
    gen.use_overrides(True)


if __name__ == "__main__":
    main()
