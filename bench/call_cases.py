"""The generated calls that call_ratios.py and platform_ratios.py time, with
their builtin references, and the stand-in entry points behind them (their
delegates called from C through the test controls); and the same pixel and
colour calls on an image that the stand-in's image road loaded from a BMP
file, with its own behaviours on, as a user's program meets them."""
import os
import struct

IMAGE = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_Image_4B725488"
RASTER = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_RasterIm_28C14E6B"
COLOR = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_Color_4161C915"
SUPPORTER = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_DataStre_00263B36"
BUILTIN = ("divmod", "complex.real")


def objects(r, gen):
    """A generic Image and RasterImage of the stand-in, with the stand-in's
    call logs and overrides off (the generic behaviour, not the BMP road's);
    gives the logging switch as it was."""
    logging = gen.set_logging(False)
    gen.use_overrides(False)
    img = gen.instance(r.Image, "Quarel.Ruzuvud.Image")
    raster = gen.instance(r.RasterImage, "Quarel.Ruzuvud.RasterImage")
    return img, raster, logging


def calls(r, img, raster):
    """Each timed call, by its key."""
    number = complex(1.0, 2.0)
    width = r.Image.get_proportional_width
    from_argb = r.Color.from_argb
    return {
        "divmod": lambda: divmod(7, 3),
        "complex.real": lambda: number.real,
        "width": lambda: img.width,
        "argb": lambda: raster.get_argb_32_pixel(1, 2),
        "pixel": lambda: raster.get_pixel(1, 2),
        "from_argb": lambda: from_argb(1, 2, 3),
        "static": lambda: width(1, 2, 3),
        "static_kw": lambda: width(width=1, height=2, new_height=3),
        "save": lambda: img.save("a.bmp", True),
    }


def bmp_file(folder, width=64, height=64):
    """A 24-bit BMP file of width x height pixels, of many colours, written
    in `folder`: its path."""
    stride = (width * 3 + 3) // 4 * 4
    rows = bytearray()
    for y in range(height):
        row = bytearray()
        for x in range(width):
            row += bytes((x * 4 & 255, y * 4 & 255, (x + y) * 2 & 255))
        rows += row + bytes(stride - len(row))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    path = os.path.join(folder, "loaded.bmp")
    with open(path, "wb") as f:
        f.write(header + info + bytes(rows))
    return path


def loaded_image(r, path):
    """The image Image.load gives of the file, as the RasterImage it is."""
    return r.RasterImage._cast_as(r.Image.load(path)).value


# the calls of road_calls, which run with the stand-in's overrides on
ROAD = ("road_pixel", "road_set", "road_argb", "road_from_argb")


def road_calls(r, loaded):
    """Each timed call of the loaded image and of the road's Color, by its
    key (ROAD): call with the stand-in's overrides on."""
    colour = r.Color.from_argb(1, 2, 3)
    from_argb = r.Color.from_argb
    return {
        "road_pixel": lambda: loaded.get_pixel(1, 2),
        "road_set": lambda: loaded.set_pixel(1, 2, colour),
        "road_argb": lambda: loaded.get_argb_32_pixel(1, 2),
        "road_from_argb": lambda: from_argb(1, 2, 3),
    }


def road_entry_calls(gen, loaded, n):
    """The stand-in entry point of each road call but set_pixel, n times
    from C: each gives its seconds (with the overrides on)."""
    return {
        "road_pixel": lambda: gen.time_pair_call(RASTER, "call_000_GetPixel", loaded, n, True),
        "road_argb": lambda: gen.time_pair_call(RASTER, "call_000_GetArgb32Pixel", loaded, n),
        "road_from_argb": lambda: gen.time_static_call(COLOR, "call_003_FromArgb", n, True),
    }


def entry_calls(gen, img, raster, n):
    """The stand-in entry point of each generated call, n times from C:
    each gives its seconds."""
    return {
        "width": lambda: gen.time_int_getter(IMAGE, "get_Width", img, n),
        "argb": lambda: gen.time_pair_call(RASTER, "call_000_GetArgb32Pixel", raster, n),
        "pixel": lambda: gen.time_pair_call(RASTER, "call_000_GetPixel", raster, n, True),
        "from_argb": lambda: gen.time_static_call(COLOR, "call_003_FromArgb", n, True),
        "static": lambda: gen.time_static_call(IMAGE, "call_000_GetProportionalWidth", n),
        "save": lambda: gen.time_path_flag_call(SUPPORTER, "call_003_Save", img, n),
    }
