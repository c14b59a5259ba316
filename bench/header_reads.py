"""Times Image.can_load and Image.get_file_format of the stand-in's image road
on a large file that is no image, on /dev/zero, on a large PNG, and on files
whose header already tells that they are not loaded (pixel data past the
1 GiB the road reads, a chunk longer than that, a first chunk that is no
IHDR, an unknown critical chunk, an image too large) by path and through a
pipe, with the memory each call takes: every call runs in a child
interpreter of its own, which prints the call's time and how much its peak
memory grew.

Run it against a build:  RUZUVUD_BUILD_DIR=build scripts/pyrun bench/header_reads.py
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import zlib

CHILD = r"""
import resource, sys, time
import quarel.ruzuvud as r
call, source = sys.argv[1], sys.argv[2]
fn = getattr(r.Image, call)
try:
    fn("/nonexistent")  # the call's own first use, before the figures
except RuntimeError:
    pass
if source.startswith("pipe:"):
    # the file through a pipe, named as /dev/fd/N, that a child writes
    import subprocess
    writer = subprocess.Popen(["cat", source[5:]], stdout=subprocess.PIPE)
    source = "/dev/fd/%d" % writer.stdout.fileno()
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
start = time.perf_counter()
answer = fn(source)
took = time.perf_counter() - start
grew = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before
print("%.4f %d %s" % (took, grew, answer))
"""


def png_of(width, height):
    """A truecolour PNG whose rows are every byte value in turn."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    row = b"\0" + bytes(i % 256 for i in range(width * 3))
    data = zlib.compress(row * height, 1)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", data) + chunk(b"IEND", b""))


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def header_cases(size):
    """(name, first bytes) of files whose header tells that the road does
    not load them, each padded to `size` bytes."""
    signature = b"\x89PNG\r\n\x1a\n"
    ihdr = chunk(b"IHDR", struct.pack(">IIBBBBB", 3, 2, 8, 2, 0, 0, 0))
    huge = chunk(b"IHDR", struct.pack(">IIBBBBB", 100000, 100000, 8, 2, 0, 0, 0))
    bmp = b"BM" + struct.pack("<IHHIIiiHHIIiiII", 0, 0, 0, 0xFFFFFF00, 40, 3, 2, 1, 24, 0, 0, 0, 0, 0, 0)
    return [("BMP pixels at 4 GiB", bmp),
            ("PNG chunk of 2^31-1", signature + ihdr + struct.pack(">I", 0x7FFFFFFF) + b"tEXt"),
            ("first chunk 1 GiB IDAT", signature + struct.pack(">I", 1 << 30) + b"IDAT"),
            ("first chunk no IHDR", signature + struct.pack(">I", 0x7FFFFFFF) + b"tEXt"),
            ("unknown critical chunk", signature + ihdr + struct.pack(">I", size - 64) + b"ABCD"),
            ("100000x100000 IHDR", signature + huge + chunk(b"tEXt", bytes(5000000)))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", type=int, default=600, help="MB of the file that is no image")
    parser.add_argument("--folder", default=None, help="where the files are made")
    parser.add_argument("--header-size", type=int, default=900, help="MB of each file whose header refuses it")
    args = parser.parse_args()
    folder = tempfile.mkdtemp(prefix="rzv-bench-", dir=args.folder)
    try:
        other = os.path.join(folder, "other.bin")
        block = bytes(range(256)) * 4096
        with open(other, "wb") as f:
            for _ in range(args.size * 1000000 // len(block)):
                f.write(block)
        big_png = os.path.join(folder, "big.png")
        with open(big_png, "wb") as f:
            f.write(png_of(4000, 4000))
        sources = [("%d MB of no image" % args.size, other), ("/dev/zero", "/dev/zero"),
                   ("a 4000x4000 PNG (%d kB)" % (os.path.getsize(big_png) // 1000), big_png)]
        for n, (name, start) in enumerate(header_cases(args.header_size * 1000000)):
            path = os.path.join(folder, "header%d" % n)
            with open(path, "wb") as f:
                f.write(start)
                for _ in range((args.header_size * 1000000 - len(start)) // len(block)):
                    f.write(block)
            sources += [(name, path), (name + ", pipe", "pipe:" + path)]
        print("%-30s %-16s %9s %12s  %s" % ("file", "call", "seconds", "memory (kB)", "answer"))
        for name, path in sources:
            for call in ("can_load", "get_file_format"):
                out = subprocess.run([sys.executable, "-c", CHILD, call, path], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, universal_newlines=True)
                if out.returncode != 0:
                    print("%-30s %-16s failed: %s" % (name, call, out.stderr.strip().splitlines()[-1]))
                    continue
                took, grew, answer = out.stdout.split(None, 2)
                print("%-30s %-16s %9s %12s  %s" % (name, call, took, grew, answer.strip()))
    finally:
        for leaf in os.listdir(folder):
            os.unlink(os.path.join(folder, leaf))
        os.rmdir(folder)


if __name__ == "__main__":
    main()
