"""Times a call served by a candidate that comes after Stream candidates
against a call with one candidate, side by side in one run, on the stand-in's
generic Image (call logs and overrides off, so that neither the logs nor an
image road enter the figures):

  - img.save("a.bmp", True): the save group's 8th candidate,
    Save(filePath, overWrite), reached after its two Stream candidates,
    save(stream, options_base) and save(stream, options_base,
    bounds_rectangle), have refused the str (the refusal the module
    remembers);
  - img.save(Name("a.bmp"), True), Name a str subclass: the same candidate,
    reached after the io classes' instance tests refused an instance of a
    class of the user's (which is never known);
  - img.save_with_options("a.bmp", None): the reference, an instance method of
    the same image with one candidate, a str and one more argument, no result;
  - Image.get_proportional_width(1, 2, 3), a static method with one
    candidate (the reference of bench/call_ratios.py), and divmod(7, 3).

Each figure is the best of the rounds, less the cost of calling a lambda.

Run it against a build:
  RUZUVUD_BUILD_DIR=build scripts/pyrun -V 3.12 bench/stream_candidates.py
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
    width = r.Image.get_proportional_width

    class Name(str):
        pass

    name = Name("a.bmp")
    cases = (
        ("divmod(7, 3)", lambda: divmod(7, 3)),
        ("get_proportional_width(1, 2, 3)", lambda: width(1, 2, 3)),
        ('save_with_options("a.bmp", None)', lambda: img.save_with_options("a.bmp", None)),
        ('save("a.bmp", True)', lambda: img.save("a.bmp", True)),
        ('save(Name("a.bmp"), True)', lambda: img.save(name, True)),
    )
    n = args.number
    # rounds over every case in turn, so that a noisy moment hits them all
    best = [float("inf")] * len(cases)
    empty = float("inf")
    for _ in range(args.repeat):
        empty = min(empty, timeit.timeit(lambda: None, number=n))
        for i, (_, fn) in enumerate(cases):
            best[i] = min(best[i], timeit.timeit(fn, number=n))
    gen.set_logging(bool(logging))
    gen.use_overrides(True)
    ns = [max(t - empty, 0.0) / n * 1e9 for t in best]

    def ratio(a, b):
        return ns[a] / ns[b] if ns[b] else float("nan")

    print("Python %d.%d.%d, %d calls x %d rounds, call logs off" % (
        tuple(sys.version_info[:3]) + (n, args.repeat)))
    for (label, _), t in zip(cases, ns):
        print("  %-34s %7.1f ns" % (label, t))
    print("  8th candidate / one candidate       %7.2fx  (goal: <= 4.0x)" % ratio(3, 2))
    print("  8th candidate / one-candidate static%7.2fx" % ratio(3, 1))
    print("  8th candidate / divmod(7, 3)        %7.2fx" % ratio(3, 0))
    print("  a str subclass's / one candidate    %7.2fx" % ratio(4, 2))


if __name__ == "__main__":
    main()
