"""Times an Object parameter given each kind of value against a call with one
candidate, side by side in one run, on the stand-in's generic
NonGenericDictionary (call logs and overrides off, so that neither the logs
nor a road enter the figures):

  - d.remove(wrapper): a wrapper of this module (an Image), classified after
    the imports and instance tests of decimal.DecimalTuple, decimal.Decimal
    and uuid.UUID and the datetime C interface's tests, which every value
    that is no None, bool, int or float passes through;
  - d.remove(1), d.remove(None), d.remove("a"): values classified before or
    after those tests, for scale;
  - img.save_with_options("a.bmp", None): the reference, an instance method
    with one candidate, a str and one more argument, no result;
  - divmod(7, 3).

Each figure is the best of the rounds, less the cost of calling a lambda.

Run it against a build:
  RUZUVUD_BUILD_DIR=build scripts/pyrun -V 3.12 bench/object_parameter.py
"""
import argparse
import sys
import timeit


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--number", type=int, default=20000, help="calls per timing")
    parser.add_argument("--repeat", type=int, default=25, help="rounds; the best is kept")
    args = parser.parse_args()

    import quarel.ruzuvud as r
    import quarel_standin_gen as gen

    logging = gen.set_logging(False)
    gen.use_overrides(False)
    img = gen.instance(r.Image, "Quarel.Ruzuvud.Image")
    d = gen.instance(r.NonGenericDictionary, "Quarel.Ruzuvud.NonGenericDictionary")
    n = args.number
    cases = (
        ("divmod(7, 3)", lambda: divmod(7, 3)),
        ('save_with_options("a.bmp", None)', lambda: img.save_with_options("a.bmp", None)),
        ("remove(None)", lambda: d.remove(None)),
        ("remove(1)", lambda: d.remove(1)),
        ('remove("a")', lambda: d.remove("a")),
        ("remove(wrapper)", lambda: d.remove(img)),
    )
    best = [float("inf")] * len(cases)
    empty = float("inf")
    for _ in range(args.repeat):
        empty = min(empty, timeit.timeit(lambda: None, number=n))
        for i, (_, fn) in enumerate(cases):
            best[i] = min(best[i], timeit.timeit(fn, number=n))
    ns = [max(t - empty, 0.0) / n * 1e9 for t in best]
    print("Python %d.%d.%d, %d calls x %d rounds, call logs off" % (
        tuple(sys.version_info[:3]) + (n, args.repeat)))
    for (label, _), t in zip(cases, ns):
        print("  %-34s %7.1f ns  %6.2fx one candidate" % (label, t, t / ns[1]))
    print("  the wrapper's classification, less remove(None)  %7.1f ns" % (ns[5] - ns[2]))
    gen.set_logging(bool(logging))
    gen.use_overrides(True)


if __name__ == "__main__":
    main()
