"""The CLR side in C# on the real runtime: what the C# forwarders and their
hooks make of the stand-in's native behaviour.  The handles the module holds
are GC handles of the real runtime; an exception of a native entry is made
a real CLR exception of its full type name before it reaches Python; texts are made System.Strings on their way; a task runs on a CLR
thread; the generated classes answer as on the stand-in.

Run by scripts/pyrun with RUZUVUD_PLATFORM=coreclr; each case runs in a child
interpreter (support.run_python), but for the C# side's copies of the
header's structs and numbers, which are read from the sources."""
import os
import re
import sys
import textwrap
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(TOP, "tests", "python"))

import support  # noqa: E402

COLOR_YUV = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_MagicWand.WrpCs_ColorYUV_B09D477A"


def run(testcase, code, env=None):
    res = support.run_python(textwrap.dedent(code), env=env, timeout=120)
    testcase.assertEqual(res.returncode, 0, res)
    return res.stdout.splitlines()


class GcHandleTest(unittest.TestCase):

    def test_each_wrapper_holds_a_gc_handle_until_it_is_released(self):
        out = run(self, """
            import gc
            import quarel.ruzuvud
            import quarel_standin as s
            from quarel.ruzuvud.magicwand import ColorYUV
            gc.collect()
            base, live = s.live_gc_handles(), s.handle_counts()["live"]
            def show():
                print(s.live_gc_handles() - base, s.handle_counts()["live"] - live)
            made = []
            for i in range(3):
                made.append(ColorYUV(i, 0, 0))
                show()
            made.pop()
            gc.collect()
            show()
            del made[:]
            gc.collect()
            show()
        """)
        self.assertEqual(out, ["1 1", "2 2", "3 3", "2 2", "0 0"])


class ExceptionTest(unittest.TestCase):

    def test_an_exception_arrives_with_its_clr_type_name_and_message(self):
        cases = [
            ("System.ArgumentException", "the argument is wrong"),
            ("System.IO.IOException", "the disk is gone"),
            ("System.NotSupportedException", "not here"),
            ("System.IO.FileNotFoundException", "Could not find file '/tmp/missing.png'."),
            # the (string) constructor would take it as the parameter's name
            ("System.ArgumentNullException", "Value cannot be null. (Parameter 'path')"),
            ("System.ArgumentException", "Gr\u00fc\u00dfe, \u4e16\u754c \U0001F600"),
            ("System.ArgumentException", ""),
            # no assembly has these: a type of the name is made, once
            ("Quarel.Tests.NoSuchError", "made up"),
            ("Quarel.Tests.NoSuchError", "made up again"),
            ("Quarel.Tests.Fehler\u00df", "non-ASCII name"),
            # a type that is no exception
            ("System.String", "not an exception type"),
        ]
        code = """
            import quarel.ruzuvud
            import quarel_standin as s
            from quarel.ruzuvud.magicwand import ColorYUV
            for type_name, message in %r:
                s.throw_next(%r, "ctor_000_ColorYUV", type_name, message)
                try:
                    ColorYUV(1, 2, 3)
                except RuntimeError as e:
                    print(ascii(str(e)))
                else:
                    print("no exception")
            print(ColorYUV(1, 2, 3).u)
        """ % (cases, COLOR_YUV)
        out = run(self, code)
        self.assertEqual(out, [ascii("Proxy error(%s): %s" % case) for case in cases] + ["2.0"])

    def test_a_message_with_a_nul_and_astral_characters_arrives_whole(self):
        out = run(self, """
            import sys
            import quarel.ruzuvud
            pkg = sys.modules["quarel.ruzuvud.xmp.schemas"].dublincore.DublinCorePackage()
            key = "k\\0\\u00e9\\U0001F600z"
            pkg.add_value(key, "1")
            try:
                pkg.add_value(key, "2")
            except RuntimeError as e:
                print(ascii(str(e)))
        """)
        self.assertEqual(out, [ascii("Proxy error(System.ArgumentException): An item with the same "
                                     "key has already been added. Key: k\0\u00e9\U0001F600z")])


class TextTest(unittest.TestCase):

    def test_texts_keep_every_unit(self):
        out = run(self, """
            import sys
            import quarel.ruzuvud
            pkg = sys.modules["quarel.ruzuvud.xmp.schemas"].dublincore.DublinCorePackage()
            texts = ["\\u043a\\u043b\\u044e\\u0447 \\U0001F600", "a\\0b", "", "\\U0010FFFF\\uffff"]
            for n, text in enumerate(texts):
                pkg.set_prop_value(text, "v%d " % n + text)
            print(ascii(list(pkg)))
            print(ascii([pkg.get_prop_value(text) for text in texts]))
        """)
        texts = ["\u043a\u043b\u044e\u0447 \U0001F600", "a\0b", "", "\U0010FFFF\uffff"]
        self.assertEqual(out, [ascii(texts),
                               ascii(["v%d " % n + text for n, text in enumerate(texts)])])


class TaskTest(unittest.TestCase):

    def test_a_task_calls_python_from_its_own_thread(self):
        out = run(self, """
            import io, threading
            import quarel.ruzuvud as r
            import quarel_standin_gen as gen
            from quarel.ruzuvud import masking
            from quarel.ruzuvud.masking import options
            readers = []
            class Stream(io.BytesIO):
                def readinto(self, b):
                    readers.append(threading.get_ident())
                    return io.BytesIO.readinto(self, b)
                def read(self, *n):
                    readers.append(threading.get_ident())
                    return io.BytesIO.read(self, *n)
            data = bytes(range(256)) * 8
            image = gen.instance(r.RasterImage, "Quarel.Ruzuvud.RasterImage")
            session = masking.ImageMasking(image).load_session(Stream(data))
            del readers[:]
            tasks = []
            for n, fault in ((700, None), (100, ("System.IO.IOException", "task broke"))):
                gen.script_task(seconds=0, read=n, fault=fault, count=1)
                task = session.improve_decomposition_async(None)
                task.run_async()
                try:
                    task.wait_on_done()
                except RuntimeError as e:
                    print(e)
                serial = gen.object_of(task)[1]
                (entry,) = [e for e in gen.task_log() if e["serial"] == serial]
                print(len(entry["read"]), entry["read"] == data[:n], entry["own_thread"],
                      entry["end"])
                tasks.append(task)
            main = threading.get_ident()
            print(len(readers) > 0, main not in readers)
        """)
        self.assertEqual(out, ["700 True True done",
                               "Proxy error(System.IO.IOException): task broke",
                               "100 False True faulted",
                               "True True"])


GENERATED = """
import quarel.ruzuvud as r
import quarel_standin_gen as gen
from quarel.ruzuvud import exif
from quarel.ruzuvud.fileformats import bmp
from quarel.ruzuvud.fileformats.cdr import objects
from quarel.ruzuvud.magicwand import ColorYUV
rect = r.Rectangle(1, 2, 3, 4)
print(rect.x, rect.y, rect.width, rect.height)
print(rect.contains(2, 3), rect.contains(r.Point(9, 9)))
rect.offset(1, 1)
print(rect.x, rect.y, str(rect) == str(r.Rectangle(2, 3, 3, 4)))
copy = r.Rectangle._cast_to(rect).value
print(type(copy).__name__, copy == rect, r.Rectangle._is_assignable(rect),
      r.Rectangle._is_assignable(ColorYUV()))
member = list(r.CompositingQuality)[2]
print(member, int(member), r.CompositingQuality(3))
print(ColorYUV(1, 2, -3).v, ColorYUV._cast_to(ColorYUV(4, 5, 6)).value.u)
# values of every width through the properties
rf = r.RectangleF(1.5, 2.25, 3.0, -4.75)
print(rf.x, rf.y, rf.width, rf.height)
data = exif.ExifData()
data.focal_length_in_35_mm_film = 65535
data.gps_differential = 40000
print(data.focal_length_in_35_mm_film, data.gps_differential, data.sharpness)
header = gen.instance(bmp.BitmapV5Header, "Quarel.Ruzuvud.FileFormats.Bmp.BitmapV5Header")
for value in (-2 ** 63, 2 ** 63 - 1):
    header.intent = value
    print(header.intent)
shape = gen.instance(objects.CdrGraphicObject,
                     "Quarel.Ruzuvud.FileFormats.Cdr.Objects.CdrGraphicObject")
shape.clip_id = -32768
print(shape.clip_id)
"""


class GeneratedTest(unittest.TestCase):

    def test_generated_members_answer_as_on_the_stand_in(self):
        """A constructor, properties, methods, casts and an enumeration of
        the generated classes, on both platforms."""
        real = support.run_python(GENERATED)
        standin = support.run_python(GENERATED, env={
            "NETCORE_WRAPPER_NETCORE_DIR_quarel": os.path.join(support.BUILD_DIR, "runtime"),
            "NETCORE_WRAPPER_ASSEMBLY_DIR_quarel": os.path.join(support.BUILD_DIR, "assemblies"),
        })
        self.assertEqual(real.returncode, 0, real)
        self.assertEqual(standin.returncode, 0, standin)
        self.assertEqual(real.stdout, standin.stdout)
        self.assertEqual(real.stdout.splitlines()[0], "1 2 3 4")


# The C# side keeps its own copies of managed.h's structs and numbers: each
# struct of the header is a [StructLayout(LayoutKind.Sequential)] struct of
# the C# side (the comment above it names the header's struct), and the
# numbers are constants of the same names in PascalCase (an operation's with
# "Op" after it).
HEADER = os.path.join(TOP, "standin", "include", "standin", "managed.h")
CSHARP = os.path.join(TOP, "coreclr", "assembly")

# the kind of each C and C# field type: as wide and aligned alike
C_KINDS = {"int32_t": "int32", "int64_t": "int64", "void*": "pointer"}
CS_KINDS = {"int": "int32", "long": "int64", "IntPtr": "pointer"}


def pascal(name):
    return "".join(part.capitalize() for part in name.lower().split("_"))


def header_text():
    """The header without its comments."""
    with open(HEADER) as f:
        return re.sub(r"/\*.*?\*/", "", f.read(), flags=re.S)


def header_structs(text):
    """{struct name: [(field name, kind)]} of the header's typedef structs."""
    structs = {}
    for m in re.finditer(r"typedef struct (\w+) \{(.*?)\} \1;", text, re.S):
        fields = []
        for decl in m.group(2).split(";"):
            decl = " ".join(decl.split())
            if not decl:
                continue
            pointer = re.match(r"[^(]*\(\*(\w+)\)\(", decl)
            if pointer:
                fields.append((pointer.group(1), "pointer"))
                continue
            kind, name = re.match(r"(.*?)\s*(\w+)$", decl).groups()
            fields.append((name, C_KINDS[kind.replace(" ", "")]))
        structs[m.group(1)] = fields
    return structs


def header_numbers(text):
    """[(name, value)] of the header's enumerations."""
    return [(name, int(value)) for body in re.findall(r"enum \{(.*?)\};", text, re.S)
            for name, value in re.findall(r"(\w+) = (-?\d+)", body)]


def csharp_sources():
    texts = []
    for name in sorted(os.listdir(CSHARP)):
        if name.endswith(".cs"):
            with open(os.path.join(CSHARP, name)) as f:
                texts.append(f.read())
    return "".join(texts)


def csharp_structs(text):
    """{header struct named in the comment above it: [(field name, kind)]}."""
    structs = {}
    for m in re.finditer(r"//[^\n]*?\b(standin_\w+)\b[^\n]*\n\[StructLayout\(LayoutKind"
                         r"\.Sequential\)\]\nstruct \w+ \{(.*?)\n\}", text, re.S):
        fields = re.findall(r"public (\w+) (\w+);", m.group(2))
        structs[m.group(1)] = [(name, CS_KINDS[kind]) for kind, name in fields]
    return structs


def csharp_numbers(text):
    """{name: value} of the C# side's integer constants."""
    numbers = {}
    for body in re.findall(r"const int ([^;]*);", text):
        for name, value in re.findall(r"(\w+) = (-?\d+)", body):
            numbers[name] = int(value)
    return numbers


# The raw-I/O callbacks that the C# side's streams call: their table's index
# among the static tables (clr_abi.h) and each callback's index in it
# (stream_abi.h), which Streams.cs copies as TableIndex and as the index of
# the entry that fills each field of its table.
CLR_ABI = os.path.join(TOP, "include", "ruzuvud", "clr_abi.h")
STREAM_ABI = os.path.join(TOP, "include", "ruzuvud", "stream_abi.h")
STREAMS_CS = os.path.join(CSHARP, "Streams.cs")


def c_text(path):
    """A C header without its comments."""
    with open(path) as f:
        return re.sub(r"/\*.*?\*/", "", f.read(), flags=re.S)


def c_enum(text, name):
    """{name: value} of the enumeration `name` of a header's text."""
    body = re.search(r"enum %s \{(.*?)\};" % name, text, re.S).group(1)
    return dict((n, int(v)) for n, v in re.findall(r"(\w+) = (-?\d+)", body))


class HeaderCopyTest(unittest.TestCase):

    def test_the_csharp_raw_io_table_is_the_headers(self):
        clr_abi = c_text(CLR_ABI)
        raw_io = c_enum(c_text(STREAM_ABI), "RawIoIndex")
        size = int(re.search(r"#define RZV_RAWIO_TABLE_SIZE (\d+)", clr_abi).group(1))
        self.assertEqual(sorted(raw_io.values()), list(range(size)))
        with open(STREAMS_CS) as f:
            streams = f.read()
        self.assertEqual(csharp_numbers(streams).get("TableIndex"),
                         c_enum(clr_abi, "StaticTableIndex")["RZV_TBL_RAWIO"])
        filled = re.findall(r"\bt\.(\w+) = Entry<\w+>\((\d+)\);", streams)
        self.assertEqual(sorted((field, int(index)) for field, index in filled),
                         sorted((pascal(name[len("RZV_RAWIO_"):]), index)
                                for name, index in raw_io.items()))

    def test_the_csharp_structs_are_the_headers_field_by_field(self):
        header = header_structs(header_text())
        copies = csharp_structs(csharp_sources())
        self.assertEqual(sorted(copies), sorted(header))
        for struct, fields in header.items():
            with self.subTest(struct=struct):
                self.assertEqual(copies[struct], [(pascal(name), kind) for name, kind in fields])

    def test_the_csharp_numbers_are_the_headers(self):
        numbers = header_numbers(header_text())
        self.assertTrue(numbers)
        copies = csharp_numbers(csharp_sources())
        for name, value in numbers:
            with self.subTest(name=name):
                short = pascal(name[len("STANDIN_STREAM_"):])
                found = [copies[n] for n in (short, short + "Op") if n in copies]
                self.assertEqual(found, [value])


if __name__ == "__main__":
    unittest.main()
