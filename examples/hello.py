"""Imports the module (with COREHOST_TRACE=1 the host's trace lines appear
on standard output), prints its version, then loads, inspects and saves a
small BMP image through it, once as it is, once through BmpOptions at 32
bits per pixel and once as a PNG through PngOptions, which it loads again:
it reads a pixel of the PNG, writes one back, saves it and reads that pixel
from the reloaded file."""
import os
import struct
import sys
import tempfile

import quarel.ruzuvud as r
from quarel.ruzuvud.fileformats.png import PngImage
from quarel.ruzuvud.imageoptions import BmpOptions, PngOptions


def small_bmp(width, height):
    """An uncompressed 24-bit BMP with a colour gradient."""
    stride = (24 * width + 31) // 32 * 4
    rows = b"".join(
        bytes(v for x in range(width) for v in (x * 40 % 256, y * 60 % 256, 128))
        + bytes(stride - 3 * width)
        for y in range(height))
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 54 + len(rows), 0, 0, 54) + header + rows


def main():
    sys.stdout.write("quarel.ruzuvud %s\n" % r.VERSION)
    folder = tempfile.mkdtemp(prefix="ruzuvud-example-")
    source = os.path.join(folder, "in.bmp")
    target = os.path.join(folder, "out.bmp")
    with open(source, "wb") as f:
        f.write(small_bmp(7, 5))

    print("can load:", r.Image.can_load(source))
    print("format: %r" % (r.Image.get_file_format(source),))
    image = r.Image.load(source)
    bounds = image.bounds
    print("loaded: %d x %d, %d bits per pixel, bounds (%d, %d, %d, %d)" % (
        image.width, image.height, image.bits_per_pixel,
        bounds.x, bounds.y, bounds.width, bounds.height))
    image.save(target)
    with open(target, "rb") as f:
        data = f.read()
    print("saved %s: %d bytes, starts with %r" % (os.path.basename(target), len(data), data[:2]))
    deep = os.path.join(folder, "out32.bmp")
    with BmpOptions() as options:
        options.bits_per_pixel = 32
        image.save(deep, options)
    again = r.Image.load(deep)
    print("saved %s through BmpOptions: %d x %d, %d bits per pixel" % (
        os.path.basename(deep), again.width, again.height, again.bits_per_pixel))
    png = os.path.join(folder, "out.png")
    with PngOptions() as options:
        image.save(png, options)
    with open(png, "rb") as f:
        data = f.read()
    again = r.Image.load(png)
    print("saved %s through PngOptions: %d bytes, starts with %r; loaded again: %d x %d, %r" % (
        os.path.basename(png), len(data), data[1:4], again.width, again.height, again.file_format))
    picture = PngImage(png)
    pixel = picture.get_pixel(3, 2)
    print("pixel (3, 2) of %s: a=%d r=%d g=%d b=%d" % (
        os.path.basename(png), pixel.a, pixel.r, pixel.g, pixel.b))
    picture.set_pixel(3, 2, r.Color.from_argb(255, 255, pixel.g, 0))
    edited = os.path.join(folder, "edited.png")
    picture.save(edited)
    written = PngImage(edited).get_pixel(3, 2)
    print("written back, saved as %s and reloaded: a=%d r=%d g=%d b=%d (argb %#010x)" % (
        os.path.basename(edited), written.a, written.r, written.g, written.b,
        written.to_argb() & 0xFFFFFFFF))
    for path in (source, target, deep, png, edited):
        os.remove(path)
    os.rmdir(folder)
    sys.stdout.flush()


if __name__ == "__main__":
    main()
