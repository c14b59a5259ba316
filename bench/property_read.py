"""Times generated members against a builtin attribute read, side by side in
one run, with the stand-in's call logs switched off:

  - an Int32 property read (Image.width of a stand-in image);
  - a builtin attribute read (complex.real);
  - a static method with one candidate (Image.get_proportional_width);
  - an overload group served by its last candidate (Image.save(path, True):
    seven candidates fail to parse before DataStreamSupporter's overwrite
    overload takes the call) and by its first one (Image.save()).

Run it against a build:  RUZUVUD_BUILD_DIR=build scripts/pyrun bench/property_read.py
"""
import argparse
import sys
import timeit

IMAGE = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_Image_4B725488"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--number", type=int, default=50000, help="calls per timing")
    parser.add_argument("--repeat", type=int, default=30, help="rounds; the best is shown")
    args = parser.parse_args()

    import quarel.ruzuvud as r
    import quarel_standin_gen as gen

    logging = gen.set_logging(False)
    gen.use_overrides(False)  # the generic stand-in behaviour, not the BMP road
    img = gen.instance(r.Image, "Quarel.Ruzuvud.Image")
    number = complex(1.0, 2.0)

    cases = [
        ("builtin attribute: complex.real", lambda: number.real),
        ("Int32 property: Image.width", lambda: img.width),
        ("static method, one candidate", lambda: r.Image.get_proportional_width(1, 2, 3)),
        ("group, first candidate: save()", lambda: img.save()),
        ("group, last of 8 candidates: save(path, True)", lambda: img.save("a.bmp", True)),
    ]
    # Rounds over every case in turn, so that a noisy moment hits them all;
    # each figure is the best round, less the cost of calling a lambda.
    best = dict((label, float("inf")) for label, _ in cases)
    empty = standin = float("inf")
    for _ in range(args.repeat):
        empty = min(empty, timeit.timeit(lambda: None, number=args.number))
        for label, fn in cases:
            best[label] = min(best[label], timeit.timeit(fn, number=args.number))
        # the stand-in's own share of the property read: its delegate called from C
        standin = min(standin, gen.time_int_getter(IMAGE, "get_Width", img, args.number))
    results = [(label, max(best[label] - empty, 0.0) / args.number * 1e9) for label, _ in cases]
    standin = standin / args.number * 1e9
    base = results[0][1]
    print("Python %d.%d, %d calls x %d" % (sys.version_info[:2] + (args.number, args.repeat)))
    for label, ns in results:
        print("  %-48s %8.1f ns  %5.2fx" % (label, ns, ns / base if base else float("nan")))
    module = results[1][1] - standin
    print("  %-48s %8.1f ns" % ("  of which the stand-in's get_Width", standin))
    print("  %-48s %8.1f ns  %5.2fx" % ("  of which the module (read minus stand-in)", module,
                                        module / base if base else float("nan")))
    gen.set_logging(bool(logging))
    gen.use_overrides(True)


if __name__ == "__main__":
    main()
