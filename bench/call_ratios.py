"""Times generated calls against builtin calls, side by side in one run, with
the stand-in's call log and overrides off, and prints each as a ratio to its
reference:

  - RasterImage.get_argb_32_pixel(1, 2) (an Int32 result) and
    RasterImage.get_pixel(1, 2) (a Color result) against divmod(7, 3);
  - Color.from_argb(1, 2, 3), served by the 4th candidate of its group,
    against divmod(7, 3);
  - Image.save(path, True), served by the 8th candidate, against a static
    method with one candidate (Image.get_proportional_width(1, 2, 3));
  - get_proportional_width with keywords against the same call positional;
  - the module's share of Image.width (the read less the stand-in getter's
    own time, timed from C) against complex.real.

The stand-in's own time of the two pixel calls (their delegates called from
C) is shown too, and the module's share of each (the call less it).

Run it against a build:  RUZUVUD_BUILD_DIR=build scripts/pyrun -V 3.12 bench/call_ratios.py
"""
import argparse
import sys
import timeit

IMAGE = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_Image_4B725488"
RASTER = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_RasterIm_28C14E6B"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--number", type=int, default=20000, help="calls per timing")
    parser.add_argument("--repeat", type=int, default=25, help="rounds; the best is kept")
    args = parser.parse_args()

    import quarel.ruzuvud as r
    import quarel_standin_gen as gen

    gen.set_logging(False)
    gen.use_overrides(False)  # the generic stand-in behaviour, not the BMP road
    img = gen.instance(r.Image, "Quarel.Ruzuvud.Image")
    raster = gen.instance(r.RasterImage, "Quarel.Ruzuvud.RasterImage")
    number = complex(1.0, 2.0)
    width = r.Image.get_proportional_width
    from_argb = r.Color.from_argb

    cases = {
        "divmod": lambda: divmod(7, 3),
        "complex.real": lambda: number.real,
        "argb": lambda: raster.get_argb_32_pixel(1, 2),
        "pixel": lambda: raster.get_pixel(1, 2),
        "from_argb": lambda: from_argb(1, 2, 3),
        "static": lambda: width(1, 2, 3),
        "static_kw": lambda: width(width=1, height=2, new_height=3),
        "save": lambda: img.save("a.bmp", True),
        "width": lambda: img.width,
    }
    # Rounds over every case in turn, so that a noisy moment hits them all;
    # each figure is the best round, less the cost of calling a lambda.
    best = dict((k, float("inf")) for k in cases)
    empty = standin = standin_argb = standin_pixel = float("inf")
    for _ in range(args.repeat):
        empty = min(empty, timeit.timeit(lambda: None, number=args.number))
        for key, fn in cases.items():
            best[key] = min(best[key], timeit.timeit(fn, number=args.number))
        standin = min(standin, gen.time_int_getter(IMAGE, "get_Width", img, args.number))
        standin_argb = min(standin_argb, gen.time_pair_call(RASTER, "call_000_GetArgb32Pixel",
                                                            raster, args.number))
        standin_pixel = min(standin_pixel, gen.time_pair_call(RASTER, "call_000_GetPixel",
                                                              raster, args.number, True))
    ns = dict((k, max(v - empty, 0.0) / args.number * 1e9) for k, v in best.items())
    ns["module_width"] = max(ns["width"] - standin / args.number * 1e9, 0.0)
    ns["standin_argb"] = standin_argb / args.number * 1e9
    ns["standin_pixel"] = standin_pixel / args.number * 1e9
    ns["module_argb"] = max(ns["argb"] - ns["standin_argb"], 0.0)
    ns["module_pixel"] = max(ns["pixel"] - ns["standin_pixel"], 0.0)

    rows = [
        ("get_argb_32_pixel(1, 2) / divmod(7, 3)", "argb", "divmod", 3.0),
        ("get_pixel(1, 2) / divmod(7, 3)", "pixel", "divmod", 4.0),
        ("Color.from_argb(1, 2, 3) / divmod(7, 3)", "from_argb", "divmod", 6.0),
        ("save(path, True) / one-candidate static", "save", "static", 6.0),
        ("keyword / positional get_proportional_width", "static_kw", "static", 1.5),
        ("module's img.width / complex.real", "module_width", "complex.real", 1.0),
        ("module's get_argb_32_pixel / divmod(7, 3)", "module_argb", "divmod", None),
        ("module's get_pixel / divmod(7, 3)", "module_pixel", "divmod", None),
    ]
    print("Python %d.%d, %d calls x %d rounds" % (sys.version_info[:2] + (args.number, args.repeat)))
    for key in ("divmod", "complex.real", "argb", "pixel", "from_argb", "static", "static_kw",
                "save", "width", "module_width", "standin_argb", "module_argb",
                "standin_pixel", "module_pixel"):
        print("  %-14s %8.1f ns" % (key, ns[key]))
    for label, key, ref, goal in rows:
        ratio = ns[key] / ns[ref] if ns[ref] else float("nan")
        goal = "  (goal <= %.1fx)" % goal if goal else ""
        print("  %-46s %6.2fx%s" % (label, ratio, goal))
    gen.set_logging(True)
    gen.use_overrides(True)


if __name__ == "__main__":
    main()
