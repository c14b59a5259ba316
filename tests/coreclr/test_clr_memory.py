"""Memory on the real runtime: a million objects made and released (values,
objects that hold a Python object, images made and disposed) and a hundred
thousand images loaded from byte streams leave no GC handle behind, keep the
process's resident size flat, and release every Python object that was
given to the CLR side.  Each kind runs in a fresh interpreter of its own,
the kinds side by side."""
from concurrent import futures
import json
import os
import sys
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tests", "python"))

import support  # noqa: E402
import test_generated_bmp as gbmp  # noqa: E402

UNDER_SANITIZERS = "libasan" in os.environ.get("LD_PRELOAD", "")
SCALE = 10 if UNDER_SANITIZERS else 1

# Runs `cycle` WARM times, then CYCLES times; prints, as JSON, the live GC
# handles and the stand-in's live handles before and after, the bytes grown
# (of the resident size, or under the sanitizers of what the allocator has
# given out), and how many of the Python objects handed over (every
# thousandth, held by weak reference) are still alive at the end.
MEASURE = """
import ctypes, gc, io, json, os, weakref
import quarel.ruzuvud as r
import quarel_standin
from quarel.ruzuvud.fileformats.png import PngImage
from quarel.ruzuvud.fileformats.tiff.tifftagtypes import TiffByteType
from quarel.ruzuvud.magicwand import ColorYUV

DATA = %(data)r
%(used)s
class Thing(object):
    pass

def value(i):
    if ColorYUV(i %% 100, 2, -3).u != 2.0:
        raise AssertionError(i)
    return None

def holder(i):
    thing = Thing()
    tag = TiffByteType(7)
    tag.value = [thing]   # kept as the Python object itself
    if tag.value[0] is not thing:
        raise AssertionError(i)
    return thing

def image(i):
    with PngImage(4 + i %% 3, 3) as img:
        if img.width != 4 + i %% 3:
            raise AssertionError(i)
    if not img.disposed:
        raise AssertionError(i)
    return None

def load(i):
    stream = io.BytesIO(DATA)
    with r.Image.load(stream) as img:
        raster = r.RasterImage._cast_to(img).value
        if (raster.width, raster.get_argb_32_pixel(1, 1)) != %(expect)r:
            raise AssertionError(i)
    if not raster.disposed:
        raise AssertionError(i)
    return stream

cycle = %(kind)s

def counts():
    gc.collect()
    return quarel_standin.live_gc_handles(), quarel_standin.handle_counts()["live"]

for i in range(%(warm)d):
    cycle(i)
handles, live = counts()
before = used()
kept = []
for i in range(%(cycles)d):
    given = cycle(i)
    if given is not None and i %% 1000 == 0:
        kept.append(weakref.ref(given))
given = None
end_handles, end_live = counts()
print(json.dumps({"gc handles": [handles, end_handles], "live": [live, end_live],
                  "grown": used() - before, "sampled": len(kept),
                  "alive": sum(1 for w in kept if w() is not None)}))
"""

# (kind, cycles, objects handed over that each cycle samples)
KINDS = [
    ("value", 1000000 // SCALE, False),
    ("holder", 1000000 // SCALE, True),
    ("image", 1000000 // SCALE, False),
    ("load", 100000 // SCALE, True),
]


class CycleMemoryTest(unittest.TestCase):

    def test_objects_made_and_released_leave_nothing_behind(self):
        data = gbmp.bmp(6, 4, 24)[0]
        pixel = gbmp.bmp(6, 4, 24)[1]
        # pixel (1, 1) of the bottom-up rows: row 2 of the file, bytes 3..5 (BGR)
        stride = (24 * 6 + 31) // 32 * 4
        b, g, red = pixel[2 * stride + 3:2 * stride + 6]
        expect = (6, (255 << 24 | red << 16 | g << 8 | b) - (1 << 32))

        def measure(kind):
            _, cycles, _ = kind
            return support.run_python(MEASURE % {"used": support.USED_BYTES, "data": data,
                                                 "expect": expect, "kind": kind[0],
                                                 "warm": max(cycles // 10, 2000),
                                                 "cycles": cycles}, timeout=600)

        with futures.ThreadPoolExecutor(len(KINDS)) as pool:
            results = list(pool.map(measure, KINDS))
        for (kind, cycles, handed), res in zip(KINDS, results):
            with self.subTest(kind):
                self.assertEqual((res.returncode, res.stderr), (0, ""), res)
                got = json.loads(res.stdout.splitlines()[-1])
                start, end = got["gc handles"]
                self.assertEqual(end, start, "%s: %d cycles left %d GC handles" %
                                 (kind, cycles, end - start))
                self.assertEqual(got["live"][1], got["live"][0], got)
                self.assertLess(got["grown"], 16 << 20, "%s: %d cycles grew the process by %d "
                                "bytes" % (kind, cycles, got["grown"]))
                if handed:
                    self.assertEqual(got["sampled"], cycles // 1000, got)
                    self.assertEqual(got["alive"], 0, got)


if __name__ == "__main__":
    unittest.main()
