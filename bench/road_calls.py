"""Times what a user's program pays per call on an image of the stand-in's
image road, in a process that imports only quarel.ruzuvud (no test control
module, so the stand-in runs as it starts: call logs as the environment
says), side by side with builtin calls in one run:

  - PngImage.width against complex.real;
  - get_argb_32_pixel(1, 2) and get_pixel(1, 2) against divmod(7, 3);
  - a failing call (get_pixel out of the image, its RuntimeError caught)
    against a caught ZeroDivisionError of divmod(7, 0).

Run it against a build:  RUZUVUD_BUILD_DIR=build scripts/pyrun bench/road_calls.py
(QUAREL_STANDIN_CALL_LOG=1 in front shows the cost with the call logs on.)
"""
import argparse
import os
import sys
import timeit


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--number", type=int, default=20000, help="calls per timing")
    parser.add_argument("--repeat", type=int, default=15, help="rounds; the best is kept")
    args = parser.parse_args()

    import quarel.ruzuvud as r
    from quarel.ruzuvud.fileformats.png import PngImage

    img = PngImage(4, 3)
    number = complex(1, 2)

    def failing():
        try:
            img.get_pixel(9, 9)
        except RuntimeError:
            pass

    def zero():
        try:
            divmod(7, 0)
        except ZeroDivisionError:
            pass

    rows = (
        ("width", lambda: img.width, "complex.real", lambda: number.real),
        ("get_argb_32_pixel", lambda: img.get_argb_32_pixel(1, 2), "divmod(7, 3)", lambda: divmod(7, 3)),
        ("get_pixel", lambda: img.get_pixel(1, 2), "divmod(7, 3)", lambda: divmod(7, 3)),
        ("failing get_pixel", failing, "divmod(7, 0) caught", zero),
    )
    # each figure includes the timing loop's call of a lambda, alike on both sides
    def best(fn):
        return min(timeit.repeat(fn, number=args.number, repeat=args.repeat)) / args.number

    print("Python %d.%d, %d calls x %d rounds, QUAREL_STANDIN_CALL_LOG=%r" % (
        tuple(sys.version_info[:2]) + (args.number, args.repeat, os.environ.get("QUAREL_STANDIN_CALL_LOG"))))
    for label, fn, ref_label, ref in rows:
        call, base = best(fn), best(ref)
        print("  %-18s %8.1f ns   %-20s %6.1f ns   %6.2fx" % (label, call * 1e9, ref_label, base * 1e9,
                                                               call / base))


if __name__ == "__main__":
    main()
