#!/usr/bin/env python3
"""The wrapper generator.

    generate.py --api DIR --out DIR [--list-outputs] [--display-root PREFIX]

Reads every description of DIR (codegen/FORMAT.md), checks it, derives the
model and writes the generated C++ of the module, the stand-in CLR side, the
model summary and the report into
--out.  Files whose content is unchanged are not rewritten.  --list-outputs prints the files it would write, one per
line as "<kind> <path>" (kind: header, module, standin, other), and writes
nothing.  --display-root is the prefix that messages show before the names of
the description files (the build gives "api").  Exit code 1 with one line per
error when the description is wrong.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from rzvgen import pipeline  # noqa: E402
from rzvgen.errors import ApiErrors  # noqa: E402


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--api", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--list-outputs", action="store_true")
    parser.add_argument("--display-root", default=None,
                        help="prefix shown for the description files in messages")
    args = parser.parse_args(argv)
    try:
        outputs = pipeline.run(args.api, args.display_root)
    except ApiErrors as e:
        for error in e.errors:
            sys.stderr.write("%s\n" % error)
        return 1
    if args.list_outputs:
        for out in outputs:
            sys.stdout.write("%s %s\n" % (out.kind, os.path.join(args.out, out.path)))
        return 0
    written = pipeline.write(outputs, args.out)
    sys.stdout.write("codegen: %d files, %d rewritten\n" % (len(outputs), written))
    return 0


if __name__ == "__main__":
    sys.exit(main())
