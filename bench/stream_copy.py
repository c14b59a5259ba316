"""Times the raw I/O callbacks against a pure Python copy, side by side in
one run: 256 MiB in 1 MiB chunks

  - from a Python file object (io.BytesIO) into a CLR memory stream and
    back out into another BytesIO, the CLR side copying as Stream.CopyTo
    does (readinto and write callbacks, each through a buffer view);
  - the same round trip with shutil.copyfileobj between three BytesIO.

The ratio is the speed of the CLR round trip relative to copyfileobj's.

Run it against a build:  RUZUVUD_BUILD_DIR=build scripts/pyrun bench/stream_copy.py
"""
import argparse
import io
import shutil
import sys
import time

MIB = 1 << 20


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--mib", type=int, default=256, help="MiB copied each way")
    parser.add_argument("--chunk", type=int, default=MIB, help="bytes per chunk")
    parser.add_argument("--repeat", type=int, default=5, help="rounds; the best is shown")
    args = parser.parse_args()

    import quarel.ruzuvud  # noqa: F401  (hands the callback tables over)
    import quarel_standin as sc

    size = args.mib * MIB
    data = bytes(range(256)) * (size // 256)

    def clr_round_trip():
        clr = sc.clr_memory_stream()
        try:
            src, dst = io.BytesIO(data), io.BytesIO()
            start = time.perf_counter()
            sc.stream_copy(src, clr, args.chunk)
            sc.stream_ops(clr, [("seek", 0, 0)])
            sc.stream_copy(clr, dst, args.chunk)
            elapsed = time.perf_counter() - start
        finally:
            sc.release(clr)
        assert dst.getbuffer() == data
        return elapsed

    def python_round_trip():
        src, mid, dst = io.BytesIO(data), io.BytesIO(), io.BytesIO()
        start = time.perf_counter()
        shutil.copyfileobj(src, mid, args.chunk)
        mid.seek(0)
        shutil.copyfileobj(mid, dst, args.chunk)
        elapsed = time.perf_counter() - start
        assert dst.getbuffer() == data
        return elapsed

    # Rounds alternate between the two, so that a noisy moment hits both.
    clr = python = float("inf")
    for _ in range(args.repeat):
        clr = min(clr, clr_round_trip())
        python = min(python, python_round_trip())
    moved = 2 * size / MIB
    print("Python %d.%d, %d MiB each way in chunks of %d bytes, best of %d"
          % (sys.version_info[:2] + (args.mib, args.chunk, args.repeat)))
    print("  %-44s %8.1f ms  %8.0f MiB/s" % ("BytesIO -> CLR stream -> BytesIO", clr * 1e3,
                                             moved / clr))
    print("  %-44s %8.1f ms  %8.0f MiB/s" % ("shutil.copyfileobj, BytesIO x 3", python * 1e3,
                                             moved / python))
    print("  speed of the CLR round trip: %.0f%% of copyfileobj's" % (100.0 * python / clr))


if __name__ == "__main__":
    main()
