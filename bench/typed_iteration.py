"""Times iterating a typed CLR collection of Int32 elements against a Python
list of the same ints, side by side in one run, with the stand-in's call
logs switched off:

  - a Python list of N ints: for x in list;
  - the typed array _ArrayWrapper_A4A29720 of N Int32 (its enumerator,
    _IterWrapper_A4A29720: one "MoveNext" per element);
  - the same array read by index (a[i] for i in range(N));
  - the typed enumerable _IterableWrapper_A4A29720 over the same array;
  - the typed list _ListWrapper_A4A29720 of N Int32 (a CLR List<Int32>):
    for x in list (its enumerator), list[i], and list[:] (one
    "SqGetItemNoCheck" per element into a plain list).

Run it against a build:  RUZUVUD_BUILD_DIR=build scripts/pyrun bench/typed_iteration.py
"""
import argparse
import sys
import timeit


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, default=100000, help="elements")
    parser.add_argument("--repeat", type=int, default=10, help="rounds; the best is shown")
    args = parser.parse_args()

    import quarel.ruzuvud  # noqa: F401  (starts the platform)
    import quarel_standin as control
    import quarel_standin_gen as gen
    from quarel.ruzuvud._wrpgen import _generic as g

    gen.set_logging(False)
    values = list(range(args.size))
    source = control.clr_collection("array", contents=values, element_type="System.Int32")
    array = g._ArrayWrapper_A4A29720._cast_to(source).value
    iterable = g._IterableWrapper_A4A29720._cast_to(array).value
    lst = g._ListWrapper_A4A29720._cast_to(
        control.clr_collection("list", contents=values, element_type="System.Int32")).value
    assert list(array) == values and list(iterable) == values and list(lst) == values

    def walk(seq):
        for _ in seq:
            pass

    def by_index(seq=array):
        for i in range(args.size):
            seq[i]

    cases = [
        ("Python list: for x in list", lambda: walk(values)),
        ("typed Int32 array: for x in array", lambda: walk(array)),
        ("typed Int32 array: array[i]", by_index),
        ("typed Int32 enumerable: for x in it", lambda: walk(iterable)),
        ("typed Int32 list: for x in list", lambda: walk(lst)),
        ("typed Int32 list: list[i]", lambda: by_index(lst)),
        ("typed Int32 list: list[:]", lambda: lst[:]),
    ]
    best = dict((label, float("inf")) for label, _ in cases)
    for _ in range(args.repeat):
        for label, fn in cases:
            best[label] = min(best[label], timeit.timeit(fn, number=1))
    base = best[cases[0][0]]
    print("Python %d.%d, %d elements, best of %d" % (sys.version_info[:2] +
                                                     (args.size, args.repeat)))
    for label, _ in cases:
        t = best[label]
        print("  %-40s %9.2f ms  %7.1f ns/element  %6.1fx" % (
            label, t * 1e3, t / args.size * 1e9, t / base if base else float("nan")))
    gen.set_logging(True)


if __name__ == "__main__":
    main()
