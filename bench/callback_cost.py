"""Times the callbacks through which the CLR side reads Python containers,
per element, with the stand-in's call logs switched off.  Each case builds
a CLR list (NonGenericList) from a Python container of N elements; the time
of an empty container is taken off, so what is left is the elements' reads:

  - list of ints:   the list reader and the integer reader per element;
  - tuple of ints:  the sequence reader, the integer reader and the
                    release of the element's reference;
  - list of bytes:  the list reader and the buffer table (size, record,
                    view read, release) per element;
  - list of str:    the list reader and the string reader.

Every one of these callbacks is a table entry that holds its Python object
arguments for the call; run the script against two builds to compare.

Run it against a build:  RUZUVUD_BUILD_DIR=build scripts/pyrun bench/callback_cost.py
"""
import argparse
import timeit


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, default=100000, help="elements")
    parser.add_argument("--repeat", type=int, default=7, help="rounds; the best is shown")
    args = parser.parse_args()

    import quarel.ruzuvud as r
    import quarel_standin_gen as gen

    gen.set_logging(False)
    n = args.size
    cases = [
        ("list of ints", list(range(n)), []),
        ("tuple of ints", tuple(range(n)), ()),
        ("list of bytes", [b"abcd"] * n, []),
        ("list of str", ["text"] * n, []),
    ]
    print("%d elements, best of %d rounds" % (n, args.repeat))
    for name, full, empty in cases:
        assert len(r.NonGenericList(full)) == n
        base = min(timeit.repeat(lambda: r.NonGenericList(empty), number=1000,
                                 repeat=args.repeat)) / 1000
        best = min(timeit.repeat(lambda: r.NonGenericList(full), number=1, repeat=args.repeat))
        print("%-14s %7.1f ns per element" % (name, (best - base) / n * 1e9))


if __name__ == "__main__":
    main()
