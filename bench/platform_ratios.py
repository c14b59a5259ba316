"""Times the same generated calls on both platforms, the stand-in and the real
.NET runtime, each against the same builtin calls, side by side in one run:
each platform runs in a child process of its own (scripts/pyrun with
RUZUVUD_PLATFORM), which times its calls and the builtins in turn over the
same rounds, with the stand-in's call logs and overrides off (so that no
road's behaviour enters the figures).  The calls are those of
call_ratios.py:

  - Image.width (an Int32 property read) against complex.real;
  - RasterImage.get_argb_32_pixel(1, 2) (an Int32 result) and
    RasterImage.get_pixel(1, 2) (a Color result) against divmod(7, 3);
  - Color.from_argb(1, 2, 3), served by the 4th candidate of its group,
    against divmod(7, 3);
  - Image.get_proportional_width with keywords against the same call
    positional (a static method with one candidate);
  - Image.save(path, True), served by the 8th candidate, against the same
    one-candidate static.

Each row prints the call's ns on each platform, its reference's ns on each,
and the ratios.  A second table tells where a call's time goes: the
stand-in entry point's own time (its delegate called from C, the same
native code on both platforms), and on the real runtime what the C# method
that forwards to it adds (the reverse P/Invoke into C#, the P/Invoke back
to the native entry and the check for a kept exception): the C# method and
the native entry are each called through ctypes with the same arguments,
and the difference is the forwarder's, ctypes' own cost cancelling out.

Run it against a build with the real-runtime platform:
  RUZUVUD_BUILD_DIR=build scripts/pyrun bench/platform_ratios.py
"""
import argparse
import ctypes
import json
import os
import subprocess
import sys
import timeit

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ASSEMBLY = b"WrpInterop.Quarel.Ruzuvud"
IMAGE = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_Image_4B725488"
RASTER = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_RasterIm_28C14E6B"
COLOR = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_Color_4161C915"
SUPPORTER = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_DataStre_00263B36"
PLATFORMS = ("standin", "coreclr")

# (label, case, reference)
ROWS = [
    ("Int32 property: img.width / complex.real", "width", "complex.real"),
    ("get_argb_32_pixel(1, 2) / divmod(7, 3)", "argb", "divmod"),
    ("get_pixel(1, 2) / divmod(7, 3)", "pixel", "divmod"),
    ("4th candidate: Color.from_argb(1, 2, 3) / divmod", "from_argb", "divmod"),
    ("keywords / positional get_proportional_width", "static_kw", "static"),
    ("8th candidate: save(path, True) / one-candidate", "save", "static"),
]


def handle_of(wrapper):
    # a wrapper holds its CLR handle right after the object header
    return ctypes.c_void_p.from_address(id(wrapper) + ctypes.sizeof(ctypes.c_ssize_t) * 2).value


def boundary_cases(gen, raster, img):
    """(case, native entry, C# forwarder) pairs of ctypes calls of the same
    entry point with the same arguments, on the real runtime; {} on the
    stand-in, where the module calls the native entries themselves."""
    if os.environ.get("RUZUVUD_PLATFORM") != "coreclr":
        return {}
    runtime = os.path.join(os.environ["NETCORE_WRAPPER_NETCORE_DIR_quarel"], "netcore2.0")
    wrap = ctypes.CDLL(os.path.join(runtime, "libquarel.embed.coreclrwrap.so"))
    # the stand-in runtime that the C# side loaded (and the test controls link)
    native = ctypes.CDLL(os.path.realpath(os.path.join(
        os.environ["NETCORE_WRAPPER_ASSEMBLY_DIR_quarel"], "quarel", "native", "libstandin-clr.so")))
    native.standin_managed_find_method.restype = ctypes.c_void_p
    native.standin_managed_find_method.argtypes = (ctypes.c_char_p,) * 3

    def pair(clr_class, entry, prototype):
        found = native.standin_managed_find_method(ASSEMBLY, clr_class.encode(), entry.encode())
        forwarder = ctypes.c_void_p()
        code = wrap.coreclr_wrap_create_delegate(ASSEMBLY, clr_class.encode(), entry.encode(),
                                                 ctypes.byref(forwarder))
        if not found or code != 0:
            raise LookupError("%s.%s: native %r, C# code %#x" % (clr_class, entry, found, code))
        return prototype(found), prototype(forwarder.value)

    int_pair = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_int, ctypes.c_int)
    int_getter = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p)
    raster_handle, img_handle = handle_of(raster), handle_of(img)
    cases = {}
    n_argb, f_argb = pair(RASTER, "call_000_GetArgb32Pixel", int_pair)
    cases["argb"] = (lambda: n_argb(raster_handle, 1, 2), lambda: f_argb(raster_handle, 1, 2))
    n_width, f_width = pair(IMAGE, "get_Width", int_getter)
    cases["width"] = (lambda: n_width(img_handle), lambda: f_width(img_handle))
    return cases


def measure(number, repeat):
    """This platform's figures, in ns per call."""
    import quarel.ruzuvud as r
    import quarel_standin_gen as gen

    gen.set_logging(False)
    gen.use_overrides(False)  # the generic stand-in behaviour, not the BMP road
    img = gen.instance(r.Image, "Quarel.Ruzuvud.Image")
    raster = gen.instance(r.RasterImage, "Quarel.Ruzuvud.RasterImage")
    number_value = complex(1.0, 2.0)
    width = r.Image.get_proportional_width
    from_argb = r.Color.from_argb
    cases = {
        "divmod": lambda: divmod(7, 3),
        "complex.real": lambda: number_value.real,
        "width": lambda: img.width,
        "argb": lambda: raster.get_argb_32_pixel(1, 2),
        "pixel": lambda: raster.get_pixel(1, 2),
        "from_argb": lambda: from_argb(1, 2, 3),
        "static": lambda: width(1, 2, 3),
        "static_kw": lambda: width(width=1, height=2, new_height=3),
        "save": lambda: img.save("a.bmp", True),
    }
    n = number
    # the stand-in entry point's own time, called from C
    entry_cases = {
        "width": lambda: gen.time_int_getter(IMAGE, "get_Width", img, n),
        "argb": lambda: gen.time_pair_call(RASTER, "call_000_GetArgb32Pixel", raster, n),
        "pixel": lambda: gen.time_pair_call(RASTER, "call_000_GetPixel", raster, n, True),
        "from_argb": lambda: gen.time_static_call(COLOR, "call_003_FromArgb", n, True),
        "static": lambda: gen.time_static_call(IMAGE, "call_000_GetProportionalWidth", n),
        "save": lambda: gen.time_path_flag_call(SUPPORTER, "call_003_Save", img, n),
    }
    boundary = boundary_cases(gen, raster, img)
    best = dict((k, float("inf")) for k in cases)
    entry = dict((k, float("inf")) for k in entry_cases)
    crossing = dict((k, [float("inf"), float("inf")]) for k in boundary)
    empty = float("inf")
    # Rounds over every case in turn, so that a noisy moment hits them all;
    # each figure is the best round, less the cost of calling a lambda.
    for _ in range(repeat):
        empty = min(empty, timeit.timeit(lambda: None, number=n))
        for key, fn in cases.items():
            best[key] = min(best[key], timeit.timeit(fn, number=n))
        for key, fn in entry_cases.items():
            entry[key] = min(entry[key], fn())
        for key, fns in boundary.items():
            for i, fn in enumerate(fns):
                crossing[key][i] = min(crossing[key][i], timeit.timeit(fn, number=n))
    gen.use_overrides(True)
    per_call = lambda seconds: seconds / n * 1e9  # noqa: E731
    return {
        "python": "%d.%d" % sys.version_info[:2],
        "calls": dict((k, per_call(max(v - empty, 0.0))) for k, v in best.items()),
        "entry": dict((k, per_call(v)) for k, v in entry.items()),
        # what the C# forwarder adds to a call of its native entry
        "forwarder": dict((k, per_call(max(f - e, 0.0))) for k, (e, f) in crossing.items()),
    }


def run_platform(platform, number, repeat):
    env = dict(os.environ)
    env["RUZUVUD_PLATFORM"] = platform
    for name in ("NETCORE_WRAPPER_NETCORE_DIR_quarel", "NETCORE_WRAPPER_ASSEMBLY_DIR_quarel",
                 "QUAREL_STANDIN_CALL_LOG", "COREHOST_TRACE"):
        env.pop(name, None)
    out = subprocess.run(
        [os.path.join(TOP, "scripts", "pyrun"), "-V", "%d.%d" % sys.version_info[:2],
         os.path.abspath(__file__), "--child", "--number", str(number), "--repeat", str(repeat)],
        env=env, stdout=subprocess.PIPE, check=True, universal_newlines=True).stdout
    return json.loads(out.splitlines()[-1])


def ratio(a, b):
    return a / b if b else float("nan")


def report(figures, number, repeat):
    s, c = (figures[p]["calls"] for p in PLATFORMS)
    print("Python %s, %d calls x %d rounds, each platform in its own process"
          % (figures["standin"]["python"], number, repeat))
    print("  %-50s %16s %16s %15s" % ("", "call (ns)", "reference (ns)", "ratio"))
    print("  %-50s %7s %8s %7s %8s %7s %7s" % ("", "stand-in", "real", "stand-in", "real",
                                              "stand-in", "real"))
    for label, key, ref in ROWS:
        print("  %-50s %7.1f %8.1f %7.1f %8.1f %6.2fx %6.2fx" % (
            label, s[key], c[key], s[ref], c[ref], ratio(s[key], s[ref]), ratio(c[key], c[ref])))
    entry = figures["coreclr"]["entry"]
    forwarder = figures["coreclr"]["forwarder"]
    print("  where the time goes on the real runtime (ns per call):")
    print("  %-14s %9s %9s %11s %10s %9s" % ("", "real", "stand-in", "real - s-i", "C# method",
                                           "entry"))
    for key in ("width", "argb", "pixel", "from_argb", "static", "static_kw", "save"):
        print("  %-14s %9.1f %9.1f %11.1f %10s %9s" % (
            key, c[key], s[key], c[key] - s[key],
            "%.1f" % forwarder[key] if key in forwarder else "",
            "%.1f" % entry[key] if key in entry else ""))
    print("  (C# method: what the C# forwarder adds to its native entry, called through"
          " ctypes; entry: the native entry called from C)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--number", type=int, default=20000, help="calls per timing")
    parser.add_argument("--repeat", type=int, default=25, help="rounds; the best is kept")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        print(json.dumps(measure(args.number, args.repeat)))
        return
    figures = dict((p, run_platform(p, args.number, args.repeat)) for p in PLATFORMS)
    report(figures, args.number, args.repeat)


if __name__ == "__main__":
    main()
