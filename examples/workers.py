"""Images turned into PNG images by worker processes: each task takes the
path or the bytes of an image and gives back the path or the bytes of the
PNG image it made.

    python workers.py pool [METHOD]  a multiprocessing pool of 2 worker
                                     processes started by METHOD: spawn (the
                                     default), fork or forkserver
    python workers.py dask           a LocalCluster of 2 worker processes of
                                     Dask's distributed scheduler

No Image goes to a worker or comes back from one: an Image does not pickle.
Each worker process imports quarel.ruzuvud and starts a runtime of its own,
loads what it works on from the path or the bytes it is given, and saves
what it makes to a file or to bytes."""
import io
import multiprocessing
import os
import struct
import sys
import tempfile

import quarel.ruzuvud as r
from quarel.ruzuvud.imageoptions import PngOptions

WORKERS = 2


def png_file(source, folder):
    """Loads the image at the path `source`, saves it as a PNG image in
    `folder` and gives back the path of that."""
    name = os.path.splitext(os.path.basename(source))[0] + ".png"
    target = os.path.join(folder, name)
    image = r.Image.load(source)
    with PngOptions() as options:
        image.save(target, options)
    return target


def png_bytes(data):
    """The bytes of an image in, the bytes of it as a PNG image out."""
    image = r.Image.load(io.BytesIO(data))
    out = io.BytesIO()
    with PngOptions() as options:
        image.save(out, options)
    return out.getvalue()


def in_a_pool(sources, folder, method="spawn"):
    # spawn, the default here: each worker is a new interpreter, as a
    # cluster's are
    with multiprocessing.get_context(method).Pool(WORKERS) as pool:
        files = pool.starmap(png_file, [(source, folder) for source in sources])
        made = pool.map(png_bytes, [read(source) for source in sources])
    return files, made


def on_a_cluster(sources, folder):
    from dask.distributed import Client, LocalCluster

    with LocalCluster(n_workers=WORKERS, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        files = client.gather(client.map(png_file, sources, folder=folder))
        made = client.gather(client.map(png_bytes, [read(source) for source in sources]))
    return files, made


def read(path):
    with open(path, "rb") as f:
        return f.read()


def bmp(width, height, shade):
    """An uncompressed 24-bit BMP image of one colour."""
    stride = (24 * width + 31) // 32 * 4
    row = bytes((shade, 255 - shade, 128)) * width + bytes(stride - 3 * width)
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, stride * height,
                         2835, 2835, 0, 0)
    return (b"BM" + struct.pack("<IHHI", 54 + stride * height, 0, 0, 54) + header
            + row * height)


def main(how, *args):
    run = {"pool": in_a_pool, "dask": on_a_cluster}[how]
    folder = tempfile.mkdtemp(prefix="ruzuvud-workers-")
    sources = []
    for i in range(8):
        sources.append(os.path.join(folder, "in%d.bmp" % i))
        with open(sources[-1], "wb") as f:
            f.write(bmp(4 + i, 3, 30 * i))
    files, made = run(sources, folder, *args)
    # what came back, loaded here
    for source, file, data in zip(sources, files, made):
        image = r.Image.load(file)
        again = r.Image.load(io.BytesIO(data))
        print("%s -> %s and %d bytes: %d x %d, %r; %d x %d, %r" % (
            os.path.basename(source), os.path.basename(file), len(data),
            image.width, image.height, image.file_format,
            again.width, again.height, again.file_format))
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    os.rmdir(folder)


if __name__ == "__main__":
    main(*(sys.argv[1:] or ["pool"]))
