"""Times a call served by a candidate that comes after Stream candidates
against a call with one candidate, side by side in one run, on the stand-in's
generic Image (call logs and overrides off, so that neither the logs nor an
image road enter the figures):

  - img.save("a.bmp", True): the save group's 8th candidate,
    Save(filePath, overWrite), reached after its two Stream candidates,
    save(stream, options_base) and save(stream, options_base,
    bounds_rectangle), have each run the stream converter on the str: it
    imports io.RawIOBase, io.BufferedIOBase and quarel.baselib.BytesAsStream
    one at a time and tests the str against each, then refuses it;
  - the file-object tests alone, as the converter runs them once (timed in
    C, through the test build's _StreamWrapper._rzv_probe_file_tests, which
    runs them 100 times a call; n/a on a shipped module, which has no such
    hook): the group's own share of the save is the save less twice this;
  - img.save_with_options("a.bmp", None): the reference, an instance method of
    the same image with one candidate, a str and one more argument, no result;
  - Image.get_proportional_width(1, 2, 3), a static method with one
    candidate (the reference of bench/call_ratios.py), and divmod(7, 3);
  - mm.set_document_id_as_guid(uuid): a Guid parameter, whose converter
    imports uuid.UUID on every call;
  - d.remove(img) and d.remove(None) of the generic NonGenericDictionary:
    an Object parameter given a wrapper of this module, classified after
    the imports and tests of decimal.DecimalTuple, decimal.Decimal,
    uuid.UUID and the datetime C interface, and given None, classified
    first;
  - cmx.get_default_options(ten) of a CmxImage, an Object[] parameter given
    a list of ten wrappers, against the same call given an empty list: the
    CLR side reads each element through the list table and classifies it
    as an Object parameter classifies a wrapper; a tenth of the difference
    is one element's read;
  - the save and the tests again once 10,000 classes of the user's have been
    tested against io.IOBase, which fills the io classes' negative caches:
    the figures should not change.

Each figure is the best of the rounds, less the cost of calling a lambda.

Run it against a build, the test build for the file-object tests' figures:
  RUZUVUD_BUILD_DIR=build scripts/pyrun -V 3.12 bench/stream_candidates.py
  RUZUVUD_BUILD_DIR=build scripts/pyrun -V 3.11-seams bench/stream_candidates.py
"""
import argparse
import io
import sys
import timeit
import uuid


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--number", type=int, default=20000, help="calls per timing")
    parser.add_argument("--repeat", type=int, default=25, help="rounds; the best is kept")
    parser.add_argument("--classes", type=int, default=10000,
                        help="classes tested against io.IOBase before the second figures")
    args = parser.parse_args()

    import quarel.ruzuvud as r
    import quarel_standin_gen as gen

    logging = gen.set_logging(False)
    gen.use_overrides(False)
    img = gen.instance(r.Image, "Quarel.Ruzuvud.Image")
    width = r.Image.get_proportional_width
    mm = r.xmp.schemas.xmpmm.XmpMediaManagementPackage()
    guid = uuid.UUID("00112233-4455-6677-8899-aabbccddeeff")
    d = gen.instance(r.NonGenericDictionary, "Quarel.Ruzuvud.NonGenericDictionary")
    cmx = r.fileformats.cmx.CmxImage(None, None)
    ten = [img] * 10
    none = []
    n = args.number
    loop = 100
    # the test build's hook; the shipped module has none
    tests = getattr(r._wrpgen._interop._StreamWrapper, "_rzv_probe_file_tests", None)

    def file_tests():
        if tests is not None:
            tests("a.bmp", loop)

    cases = (
        ("divmod(7, 3)", lambda: divmod(7, 3), 1),
        ("get_proportional_width(1, 2, 3)", lambda: width(1, 2, 3), 1),
        ('save_with_options("a.bmp", None)', lambda: img.save_with_options("a.bmp", None), 1),
        ('save("a.bmp", True)', lambda: img.save("a.bmp", True), 1),
        ("the file-object tests, in C", file_tests, loop),
        ("set_document_id_as_guid(uuid)", lambda: mm.set_document_id_as_guid(guid), 1),
        ("remove(img), an Object parameter", lambda: d.remove(img), 1),
        ("remove(None)", lambda: d.remove(None), 1),
        ("get_default_options(ten wrappers)", lambda: cmx.get_default_options(ten), 1),
        ("get_default_options([])", lambda: cmx.get_default_options(none), 1),
    )

    def timings():
        # rounds over every case in turn, so that a noisy moment hits them all
        best = [float("inf")] * len(cases)
        empty = float("inf")
        for _ in range(args.repeat):
            empty = min(empty, timeit.timeit(lambda: None, number=n))
            for i, (_, fn, per) in enumerate(cases):
                # a case that loops `per` times itself is called n / per times
                best[i] = min(best[i], timeit.timeit(fn, number=n // per))
        return [max(t - empty * (n // per) / n, 0.0) / (n // per * per) * 1e9
                for t, (_, _, per) in zip(best, cases)]

    def figure(value, form):
        # n/a without the test build's hook
        return "%7s" % "n/a" if value != value else form % value

    def report(ns):
        if tests is None:
            ns[4] = float("nan")
        for (label, _, _), t in zip(cases, ns):
            print("  %-34s %s" % (label, figure(t, "%7.1f ns")))
        share = ns[3] - 2 * ns[4]
        print("  the group's own share of the save  %s" % figure(share, "%7.1f ns"))
        print("  the two candidates' tests / save   %s" % figure(200 * ns[4] / ns[3], "%7.1f %%"))
        print("  8th candidate / one candidate       %7.2fx" % (ns[3] / ns[2]))
        print("  the group's share / one candidate   %s  (goal: <= 5.0x)" % figure(share / ns[2], "%7.2fx"))
        print("  8th candidate / divmod(7, 3)        %7.2fx" % (ns[3] / ns[0]))
        print("  Guid call / one candidate           %7.2fx" % (ns[5] / ns[2]))
        print("  Object given a wrapper / one cand.  %7.2fx" % (ns[6] / ns[2]))
        print("  the wrapper's classification        %7.1f ns" % (ns[6] - ns[7]))
        element = (ns[8] - ns[9]) / 10
        print("  one Object[] element read           %7.1f ns" % element)
        print("  one Object[] element / one cand.    %7.2fx" % (element / ns[2]))

    print("Python %d.%d.%d, %d calls x %d rounds, call logs off" % (
        tuple(sys.version_info[:3]) + (n, args.repeat)))
    report(timings())
    if args.classes:
        kept = [type("C%d" % i, (), {}) for i in range(args.classes)]
        for cls in kept:
            isinstance(cls(), io.IOBase)
        print("after %d classes tested against io.IOBase:" % args.classes)
        report(timings())
    gen.set_logging(bool(logging))
    gen.use_overrides(True)


if __name__ == "__main__":
    main()
