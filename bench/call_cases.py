"""The generated calls that call_ratios.py and platform_ratios.py time, with
their builtin references, and the stand-in entry points behind them (their
delegates called from C through the test controls)."""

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
