"""Times the image road's loads and saves of large PNG and BMP files beside
the floors of their data, on files the bench makes itself (4000 x 3000
pixels, scanlines of every PNG filter type in turn, a third of each one
incompressible like a photograph's detail, truecolour with and without
alpha or a key colour, grayscale and palette; a smoother image; icons):

  - a PNG load against zlib's inflate of its image data (IDAT) into its
    scanlines, a BMP load against reading the file; a load by path, and
    one from a stream of the file's bytes;
  - a PNG load from a stream that gives a byte a read against those reads
    alone (the stream read to its end);
  - a PNG save against the same inflate, and the size of the file it writes;
  - Pillow's load and save of the same files, where an interpreter of the
    machine has Pillow (Debian's python3-pil), else n/a;
  - each against its floor timed beside it, in turn in each round;
  - the peak memory of a load (VmHWM of a child process, its peak set back
    just before the load) over the bytes of the image's pixels as the road
    keeps them, and over 4-byte pixels.

Each platform runs in a child process of its own (scripts/pyrun with
RUZUVUD_PLATFORM), each figure the best of --repeat runs.

Run it against a build:  RUZUVUD_BUILD_DIR=build scripts/pyrun bench/road_loads.py
(--platforms standin to leave out the real runtime.)
"""
import argparse
import io
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import zlib

from child_run import run_child

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)


def scanlines(width, height, channels, noise):
    """Filtered scanlines: the five filters in turn, `noise` of each line
    random bytes, the rest small steps (a smooth gradient once unfiltered)."""
    line = width * channels
    n = int(line * noise)
    random = os.urandom(n * height)
    smooth = bytes((i % 7) // 5 for i in range(line - n))
    return b"".join(bytes([y % 5]) + random[y * n:(y + 1) * n] + smooth for y in range(height))


CHANNELS = {0: 1, 2: 3, 3: 1, 6: 4}


def png_file(width, height, colour_type, noise, extra=b""):
    """A PNG of those scanlines, the chunks `extra` (PLTE, tRNS) before its image data."""
    raw = scanlines(width, height, CHANNELS[colour_type], noise)
    data = zlib.compress(raw, 6)
    body = chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)) + extra
    # image data in chunks of 64 KiB, as Pillow writes them
    body += b"".join(chunk(b"IDAT", data[i:i + 65536]) for i in range(0, len(data), 65536))
    return PNG_SIGNATURE + body + chunk(b"IEND", b"")


def bmp_file(width, height, bits, noise):
    stride = (width * bits + 31) // 32 * 4
    n = int(stride * noise)
    random = os.urandom(n * height)
    smooth = bytes(i % 251 for i in range(stride - n))
    rows = b"".join(random[y * n:(y + 1) * n] + smooth for y in range(height))
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(rows), 2835, 2835, 0, 0)
    offset = 14 + len(header)
    return b"BM" + struct.pack("<IHHI", offset + len(rows), 0, 0, offset) + header + rows


# name, how the file is made, the road's bits per pixel of its image
FILES = (
    ("RGB PNG 4000x3000", lambda: png_file(4000, 3000, 2, 1 / 3), 24),
    ("RGBA PNG 4000x3000", lambda: png_file(4000, 3000, 6, 1 / 3), 32),
    ("smooth RGB PNG 2000x2000", lambda: png_file(2000, 2000, 2, 1 / 24), 24),
    ("grayscale PNG 4000x3000", lambda: png_file(4000, 3000, 0, 1 / 3), 8),
    ("palette PNG 4000x3000", lambda: png_file(4000, 3000, 3, 1 / 3, chunk(b"PLTE", bytes(range(256)) * 3)), 8),
    ("keyed RGB PNG 4000x3000", lambda: png_file(4000, 3000, 2, 1 / 3, chunk(b"tRNS", b"\0\1\0\2\0\3")), 32),
    ("24-bit BMP 4000x3000", lambda: bmp_file(4000, 3000, 24, 1 / 3), 24),
    ("32-bit BMP 4000x3000", lambda: bmp_file(4000, 3000, 32, 1 / 3), 32),
    ("RGBA PNG icon 32x32", lambda: png_file(32, 32, 6, 1 / 3), 32),
    ("24-bit BMP icon 32x32", lambda: bmp_file(32, 32, 24, 1 / 3), 24),
)


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)


def rounds(path, repeat):
    """More rounds for a small file, whose single load takes microseconds."""
    return repeat if os.path.getsize(path) > 1 << 16 else repeat * 200


def image_data(data):
    """The image data of a PNG file and the size of its scanlines; None for a BMP."""
    if not data.startswith(PNG_SIGNATURE):
        return None
    at, parts = 8, []
    while at < len(data):
        length, = struct.unpack_from(">I", data, at)
        if data[at + 4:at + 8] == b"IHDR":
            width, height, _, colour_type = struct.unpack_from(">IIBB", data, at + 8)
        elif data[at + 4:at + 8] == b"IDAT":
            parts.append(data[at + 8:at + 8 + length])
        at += 12 + length
    return b"".join(parts), (width * CHANNELS[colour_type] + 1) * height


def floor_of(path):
    """The floor of a load of the file: the inflate of a PNG's image data, the read of a BMP."""
    with open(path, "rb") as f:
        found = image_data(f.read())
    if found is None:
        def read():
            with open(path, "rb") as f:
                return f.read()
        return "read", read
    data, size = found
    return "inflate", lambda: zlib.decompress(data, bufsize=size)


def side_by_side(fns, n):
    """The best time of each function, run in turn in each of n rounds."""
    times = [[] for _ in fns]
    for _ in range(n):
        for fn, kept in zip(fns, times):
            start = time.perf_counter()
            fn()
            kept.append(time.perf_counter() - start)
    return [min(t) for t in times]


class ByteReads(io.RawIOBase):
    """A stream of `data` that gives a byte a read."""

    def __init__(self, data):
        io.RawIOBase.__init__(self)
        self.data, self.at = data, 0

    def readable(self):
        return True

    def readinto(self, buffer):
        if self.at >= len(self.data):
            return 0
        memoryview(buffer).cast("B")[0] = self.data[self.at]
        self.at += 1
        return 1


def drained(data):
    """Reads a stream of a byte a read to its end, as a load would."""
    stream, buffer = ByteReads(data), bytearray(1 << 16)
    while stream.readinto(buffer):
        pass


# the file a stream of a byte a read is timed on (its many reads take seconds)
BYTE_READS_FILE = "smooth RGB PNG 2000x2000"


def child_times(folder, repeat):
    import quarel.ruzuvud as r
    out = {}
    for name, _, _ in FILES:
        path = os.path.join(folder, name.replace(" ", "_"))
        n = rounds(path, repeat)
        kind, floor = floor_of(path)
        img = r.Image.load(path)
        saved = io.BytesIO()
        img.save(saved)
        with open(path, "rb") as f:
            data = f.read()
        load, stream, floor_time = side_by_side(
            [lambda: r.Image.load(path), lambda: r.Image.load(io.BytesIO(data)), floor], n)
        save, save_floor = side_by_side([lambda: img.save(io.BytesIO()), floor], max(1, n // 2))
        out[name] = {"load": load, "stream": stream, "floor": floor_time, "kind": kind, "save": save,
                     "save_floor": save_floor,
                     "saved": len(saved.getvalue())}
        if name == BYTE_READS_FILE:
            out[name]["byte_reads"], out[name]["reads_alone"] = side_by_side(
                [lambda: r.Image.load(ByteReads(data)), lambda: drained(data)], max(1, min(n, 2)))
            out[name]["size"] = len(data)
    print(json.dumps(out))


def status(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise LookupError(field)


def child_memory(path):
    import quarel.ruzuvud as r
    # a first load, so that what the road allocates once is not counted
    r.Image.load(os.path.join(os.path.dirname(path), "RGBA_PNG_icon_32x32"))
    r.Image.load(os.path.join(os.path.dirname(path), "24-bit_BMP_icon_32x32"))
    before = status("VmRSS")
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")  # the peak set back to what is resident now
    img = r.Image.load(path)
    peak = status("VmHWM")
    print(json.dumps({"peak": peak - before, "width": img.width, "height": img.height}))


def pillow_interpreter():
    for python in (sys.executable, "/usr/bin/python3"):
        if shutil.which(python) and subprocess.run([python, "-c", "import PIL.Image"],
                                                   stderr=subprocess.DEVNULL).returncode == 0:
            return python
    return None


def pillow_child(folder, repeat):
    from PIL import Image

    def load(path):
        with Image.open(path) as im:
            im.load()
            return im.copy()
    out = {}
    for name, _, _ in FILES:
        path = os.path.join(folder, name.replace(" ", "_"))
        n = rounds(path, repeat)
        kind, floor = floor_of(path)
        im = load(path)
        saved = io.BytesIO()
        im.save(saved, "PNG")
        load_time, floor_time = side_by_side([lambda: load(path), floor], n)
        save, save_floor = side_by_side([lambda: im.save(io.BytesIO(), "PNG"), floor], max(1, n // 2))
        out[name] = {"load": load_time, "floor": floor_time, "save": save, "save_floor": save_floor,
                     "saved": len(saved.getvalue())}
    print(json.dumps(out))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=5, help="runs of each timing; the best is kept")
    parser.add_argument("--platforms", default="standin,coreclr", help="platforms, comma-separated")
    parser.add_argument("--child-times", metavar="FOLDER", help=argparse.SUPPRESS)
    parser.add_argument("--child-memory", metavar="FILE", help=argparse.SUPPRESS)
    parser.add_argument("--child-pillow", metavar="FOLDER", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child_times:
        return child_times(args.child_times, args.repeat)
    if args.child_pillow:
        return pillow_child(args.child_pillow, args.repeat)
    if args.child_memory:
        return child_memory(args.child_memory)

    platforms = args.platforms.split(",")
    folder = tempfile.mkdtemp(prefix="road_loads.")
    try:
        for name, make, bits in FILES:
            with open(os.path.join(folder, name.replace(" ", "_")), "wb") as f:
                f.write(make())
        figures = dict((p, run_child(p, __file__, ["--child-times", folder, "--repeat", str(args.repeat)]))
                       for p in platforms)
        memory = dict((name, run_child(platforms[0], __file__,
                                       ["--child-memory", os.path.join(folder, name.replace(" ", "_"))]))
                      for name, _, _ in FILES if "icon" not in name)
        python = pillow_interpreter()
        pillow = None
        if python:
            pillow = json.loads(subprocess.run(
                [python, os.path.abspath(__file__), "--child-pillow", folder, "--repeat", str(args.repeat)],
                stdout=subprocess.PIPE, check=True, universal_newlines=True).stdout)
    finally:
        shutil.rmtree(folder)

    print("Python %d.%d, best of %d runs (%d for an icon), load average %s" % (
        sys.version_info[0], sys.version_info[1], args.repeat, args.repeat * 200,
        " ".join("%.2f" % v for v in os.getloadavg())))
    ms = lambda s: "%8.3f ms" % (s * 1e3)  # noqa: E731
    cell = lambda f, key, floor: "%s %5.2fx" % (ms(f[key]), f[key] / f[floor])  # noqa: E731
    print("\nLoads: the road on each platform and Pillow, each over its floor timed beside it in turn")
    for name, _, bits in FILES:
        first = figures[platforms[0]][name]
        print("  %-26s %s | Pillow %s | %s %s" % (
            name, " | ".join("%s %s" % (p, cell(figures[p][name], "load", "floor")) for p in platforms),
            cell(pillow[name], "load", "floor") if pillow else "n/a", first["kind"], ms(first["floor"])))
    print("\nLoads from a stream (io.BytesIO of the file), over the same floor")
    for name, _, bits in FILES:
        print("  %-26s %s" % (name, " | ".join("%s %s" % (p, cell(figures[p][name], "stream", "floor"))
                                              for p in platforms)))
    print("\nA load from a stream that gives a byte a read, over those reads alone (%s, %d bytes)" % (
        BYTE_READS_FILE, figures[platforms[0]][BYTE_READS_FILE]["size"]))
    print("  %-26s %s | reads alone %s" % (
        BYTE_READS_FILE, " | ".join("%s %s" % (p, cell(figures[p][BYTE_READS_FILE], "byte_reads", "reads_alone"))
                                    for p in platforms), ms(figures[platforms[0]][BYTE_READS_FILE]["reads_alone"])))
    print("\nPNG saves: the road (and its file's size) and Pillow, over the inflate of the file's data")
    for name, _, bits in FILES:
        road = figures[platforms[0]][name]
        if road["kind"] != "inflate":
            continue
        theirs = "%s, %d bytes" % (cell(pillow[name], "save", "save_floor"), pillow[name]["saved"]) if pillow else "n/a"
        print("  %-26s %s, %d bytes | Pillow %s" % (name, cell(road, "save", "save_floor"), road["saved"], theirs))
    print("\nPeak memory of a load (%s), over the road's pixels / over 4-byte pixels" % platforms[0])
    for name, _, bits in FILES:
        if name not in memory:
            continue
        m = memory[name]
        pixels = m["width"] * m["height"]
        print("  %-26s %7.1f MB   %5.2fx / %5.2fx" % (name, m["peak"] / 1e6, m["peak"] / (pixels * bits / 8),
                                                     m["peak"] / (pixels * 4)))


if __name__ == "__main__":
    main()
