#!/usr/bin/env python3
"""The C# forwarders of the real runtime's wrapper assembly.

    forwarders.py --dump FILE --out DIR

Reads the method list that the build dumps from the built stand-in (one line
a method: assembly, class, method and signature letters, tab-separated) and
writes into DIR the C# class of every class listed (rzvgen/emit_forwarders.py).
Files whose content is unchanged are not rewritten; any other .cs file of DIR
is removed, so that DIR holds exactly the forwarders of the list.  Exit code
1 with one line per fault when the list cannot be written as C#.
"""
import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from rzvgen import emit_forwarders, pipeline  # noqa: E402


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dump", required=True)
    parser.add_argument("--out", required=True)
    args = parser.parse_args(argv)
    with open(args.dump, encoding="utf-8") as f:
        text = f.read()
    try:
        classes = emit_forwarders.parse(text, args.dump)
    except emit_forwarders.DumpError as e:
        for error in e.errors:
            sys.stderr.write("forwarders: %s\n" % error)
        return 1
    if not classes:
        sys.stderr.write("forwarders: %s lists no method\n" % args.dump)
        return 1
    outputs = [pipeline.Output("other", name, text) for name, text in emit_forwarders.emit(classes)]
    os.makedirs(args.out, exist_ok=True)
    rewritten = pipeline.write(outputs, args.out, (".cs",))
    methods = sum(len(c.methods) for c in classes)
    sys.stdout.write("forwarders: %d classes, %d methods, %d files, %d rewritten\n"
                     % (len(classes), methods, len(outputs), rewritten))
    return 0


if __name__ == "__main__":
    sys.exit(main())
