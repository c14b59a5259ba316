"""The checker: a wrong description gives clear errors, each naming the file,
the line and the type or module."""
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

CODEGEN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "codegen")
sys.path.insert(0, CODEGEN)

from rzvgen import pipeline  # noqa: E402
from rzvgen.errors import ApiErrors  # noqa: E402

ROOT = """\
module Quarel.Ruzuvud EA2A999D

class Base 11111111
  clr 22222222
  ctor_000_Base()
  call_000_Save()                  export
  call_001_Save(path: String)
"""


# The typed arrays of the fixtures (a few builtin element types).
ARRAYS = """\
array A4A29720 Int32 full _IterableWrapper_A4A29720
array CBE911FC String full
array FCB07591 Single full
array F25B175D Single[] full
array F372CE9B Object param
readers A4A29720 CBE911FC FCB07591 F25B175D F372CE9B
"""


def run(files):
    """Runs the pipeline over a folder holding `files` {name: text} (and the
    fixture's typed arrays unless `files` has its own)."""
    folder = tempfile.mkdtemp(prefix="rzv-api-")
    if not any(name.endswith(".arrays") for name in files):
        files = dict(files, **{"generic.arrays": ARRAYS})
    try:
        for name, text in files.items():
            with open(os.path.join(folder, name), "w") as f:
                f.write(textwrap.dedent(text))
        return pipeline.run(folder, "api")
    finally:
        shutil.rmtree(folder)


def errors(files):
    try:
        run(files)
    except ApiErrors as e:
        return [str(x) for x in e.errors]
    raise AssertionError("the description was accepted")


class CheckTest(unittest.TestCase):

    def test_the_fixture_is_valid(self):
        outputs = run({"ruzuvud.api": ROOT})
        self.assertIn("ruzuvud/types_11111111_Base.cpp", [o.path for o in outputs])

    def test_each_error_names_file_line_and_type(self):
        cases = [
            ("unknown type",
             ROOT + "  call_000_Do(x: Nothing)\n",
             "api/ruzuvud.api:8: type Base: unknown type 'Nothing' in call_000_Do"),
            ("unknown base",
             ROOT + "\nclass Derived 33333333 : Missing\n  clr 44444444\n",
             "api/ruzuvud.api:9: type Derived: unknown base class 'Missing'"),
            ("duplicate identifier",
             ROOT + "\nclass Other 11111111\n  clr 44444444\n",
             "api/ruzuvud.api:9: type Other: duplicate identifier 11111111 (also type Base in "
             "api/ruzuvud.api:3)"),
            ("number out of order",
             ROOT.replace("call_001_Save", "call_002_Save"),
             "api/ruzuvud.api:7: type Base: call_002_Save out of binding order: expected "
             "call_001_Save"),
            ("overloads apart",
             ROOT.replace("  call_001_Save(path: String)\n",
                          "  call_000_Load()\n  call_001_Save(path: String)\n"),
             "api/ruzuvud.api:8: type Base: call_001_Save out of binding order: the overloads of "
             "Save must be written together"),
            ("constructor after a method",
             ROOT + "  ctor_001_Base(x: Int32)\n",
             "api/ruzuvud.api:8: type Base: ctor_001_Base out of binding order: constructors "
             "come after methods"),
            ("method after a property",
             ROOT + "  prop Width: Int32 set\n  call_000_Load()\n",
             "api/ruzuvud.api:9: type Base: call_000_Load out of binding order: methods come "
             "after instance properties"),
            ("property after a static member",
             ROOT + "  static field Empty: Int32\n  prop Height: Int32\n",
             "api/ruzuvud.api:9: type Base: get_Height out of binding order: instance "
             "properties come after static members"),
            ("redundant exception",
             ROOT + "  call_000_DoIt() python=do_it\n",
             "api/ruzuvud.api:8: type Base: python=do_it repeats the derived name of DoIt"),
            ("one Python name for two CLR names",
             ROOT + "  call_000_GetRGB()\n  call_000_GetRgb()\n",
             "api/ruzuvud.api:9: type Base: method GetRGB and method GetRgb both become 'get_rgb'"),
            ("inherited candidate not exported",
             ROOT + "\nclass Derived 33333333 : Base\n  clr 44444444\n"
                    "  call_000_Save(path: String, x: Int32)\n",
             "api/ruzuvud.api:11: type Derived: the group Save inherits call_001_Save of Base, "
             "which Base does not export"),
            ("reserved type",
             ROOT + "  call_000_At(when: DateTimeOffset)\n",
             "api/ruzuvud.api:8: type Base: 'DateTimeOffset' is not supported yet (in "
             "call_000_At)"),
            ("nullable reference type",
             ROOT + "  prop Owner: Base? set\n",
             "api/ruzuvud.api:8: type Base: 'Base?' in get_Owner: only value types can be "
             "nullable"),
            ("nullable record result",
             ROOT + "  call_000_Amount() -> Decimal?\n",
             "api/ruzuvud.api:8: type Base: results of type 'Decimal?' are not supported yet "
             "(in call_000_Amount)"),
            ("nullable by reference",
             ROOT + "  call_000_Read(count: out Int32?)\n",
             "api/ruzuvud.api:8: type Base: 'out Int32?' in call_000_Read: by-reference "
             "parameters of this type are not supported yet"),
            ("own member named as a list slot member",
             ROOT.replace("  ctor_000_Base()\n", "  slots list\n  ctor_000_Base()\n") +
             "  call_000_Append(x: Int32)\n",
             "api/ruzuvud.api:9: type Base: method append of the list slots and method Append "
             "both become 'append'"),
            ("no wrapper class",
             ROOT + "\nclass Other 33333333\n",
             "api/ruzuvud.api:9: type Other: no 'clr' line (the wrapper class identifier)"),
            ("exported static overload",
             ROOT + "  static call_000_Make() export\n",
             "api/ruzuvud.api:8: type Base: static overloads are not exported (call_000_Make)"),
            ("nogil method with a parameter",
             ROOT + "  call_000_Wait(timeout: Int32) nogil\n",
             "api/ruzuvud.api:8: type Base: nogil is for an instance method without "
             "parameters, result, export or other overloads (call_000_Wait)"),
            ("nogil overload among others",
             ROOT.replace("call_000_Save()                  export", "call_000_Save() nogil"),
             "api/ruzuvud.api:6: type Base: nogil is for an instance method without "
             "parameters, result, export or other overloads (call_000_Save)"),
            ("writable non-bytes",
             ROOT + "  call_000_Read(count: writable Int32)\n",
             "api/ruzuvud.api:8: type Base: 'writable Int32' in call_000_Read: only Byte[] "
             "parameters are writable buffers"),
            ("struct without the parameterless constructor last",
             ROOT + "\nstruct Point 33333333\n  clr 44444444\n  ctor_000_Point(x: Int32)\n",
             "api/ruzuvud.api:11: type Point: the last constructor of a struct is the one "
             "without parameters"),
            ("root out of order",
             ROOT + "\nclass Alpha 33333333\n  clr 44444444\n",
             "api/ruzuvud.api:9: type Alpha: out of order in Quarel.Ruzuvud: the root module "
             "lists its types and enumerations by name (Alpha comes before Base)"),
            ("enumeration value out of range",
             ROOT + "\nenum Mode 33333333 : Int32\n  clr 44444444\n  Big = 2147483648\n",
             "api/ruzuvud.api:11: enum Mode: value 2147483648 of Big is out of the Int32 range"),
            ("undeclared Python-to-CLR converter of an enumeration",
             ROOT + "  call_000_Turn(mode: Mode)\n\nenum Mode 33333333 : Int32\n  clr 44444444\n"
                    "  converters to-py\n  Left = 0\n",
             "api/ruzuvud.api:8: type Base: call_000_Turn needs the Python-to-CLR converter of "
             "enumeration Mode, which its block does not declare ('converters to-clr')"),
            ("undeclared CLR-to-Python converter of an enumeration",
             ROOT + "  prop Mode: Mode set\n\nenum Mode 33333333 : Int32\n  clr 44444444\n"
                    "  converters to-clr\n  Left = 0\n",
             "api/ruzuvud.api:8: type Base: get_Mode needs the CLR-to-Python converter of "
             "enumeration Mode, which its block does not declare ('converters to-py')"),
            ("enumeration without converters taken by reference",
             ROOT + "  call_000_Next(mode: ref Mode)\n\nenum Mode 33333333 : Int32\n"
                    "  clr 44444444\n  Left = 0\n",
             "api/ruzuvud.api:8: type Base: call_000_Next needs the CLR-to-Python converter of "
             "enumeration Mode, which its block does not declare ('converters to-py')"),
            ("writable property of a parent interface",
             ROOT + "\ninterface IChild 33333333\n  clr 44444444\n  interfaces IParent\n"
                    "\ninterface IParent 55555555\n  clr 66666666\n  prop Name: String set\n",
             "api/ruzuvud.api:9: type IChild: repeating the writable property Name of IParent "
             "is not supported yet"),
            ("writable property of a grandparent that no nearer interface hides",
             ROOT + "\ninterface IChild 33333333\n  clr 44444444\n  interfaces IParent\n"
                    "  prop Name: String set\n"
                    "\ninterface IParent 55555555\n  clr 66666666\n  interfaces IRoot\n"
                    "  prop Size: Int32\n"
                    "\ninterface IRoot 77777777\n  clr 88888888\n  prop Size: Int32 set\n"
                    "  prop Mode: Int32 set\n",
             "api/ruzuvud.api:9: type IChild: repeating the writable property Mode of IRoot "
             "is not supported yet"),
            ("elements of a class",
             ROOT.replace("  ctor_000_Base()\n", "  items Base\n  ctor_000_Base()\n"),
             "api/ruzuvud.api:5: type Base: items of 'Base': the elements are a wrapped "
             "interface"),
            ("elements without a count",
             ROOT.replace("  ctor_000_Base()\n", "  items ILayer\n  ctor_000_Base()\n") +
             "\ninterface ILayer 33333333\n  clr 44444444\n",
             "api/ruzuvud.api:5: type Base: items of 'ILayer': the element count is the "
             "property Length, which the type does not describe"),
            ("unreadable line",
             ROOT + "  call_000_Save path\n",
             "api/ruzuvud.api:8: type Base: cannot read the line 'call_000_Save path'"),
        ]
        for label, text, expected in cases:
            with self.subTest(label):
                self.assertIn(expected, errors({"ruzuvud.api": text}))

    def test_a_parent_property_that_the_interface_hides_is_not_repeated(self):
        # the own exif_data of IHasJpegExifData hides the writable one of
        # IHasExifData: nothing to repeat, so nothing to refuse
        text = ROOT + textwrap.dedent("""
            interface IChild 33333333
              clr 44444444
              interfaces IParent
              prop Name: Int32 set

            interface IParent 55555555
              clr 66666666
              prop Name: String set
              prop Size: Int32
            """)
        outputs = run({"ruzuvud.api": text})
        text = [o.text for o in outputs if o.path == "ruzuvud/types_11111111_Base.cpp"][0]
        table = text.split("wrpPy_typd_33333333_IChild[] = {")[1].split("};")[0]
        rows = [line.split(",")[1].strip() for line in table.strip().splitlines()[:-1]]
        self.assertEqual(rows, ["wrpPy_pafn_33333333_IChild_000_get_name",
                                "wrpPy_phfn_55555555_IParent_000_get_size"])

    def test_a_typed_iterable_slot(self):
        text = ROOT + "\nclass Box 33333333\n  clr 44444444\n  interfaces _IterableWrapper\n" \
                      "  slots iterable_CBE911FC\n  ctor_000_Box()\n"
        outputs = run({"ruzuvud.api": text})
        code = [o.text for o in outputs if o.path == "ruzuvud/types_11111111_Base.cpp"][0]
        box = code.split("// ==== quarel.ruzuvud.Box")[1]
        self.assertIn("t.tp_iter = guarded_33333333_Box_wrpPygn_bltp_CBE911FC_iterable_iter;", box)
        self.assertIn("{wrpPygn_bltp_CBE911FC_iterable_is_not_valid}", box)
        self.assertIn('#include "rzvgen/arrays.h"', code)
        self.assertNotIn("wrpPye_bltp_iterable", box)
        cases = [("iterable_F372CE9B", "api/ruzuvud.api:12: type Box: slot 'iterable_F372CE9B': "
                  "the generic module has no typed iterator _IterWrapper_F372CE9B"),
                 ("iterable iterable_CBE911FC", "api/ruzuvud.api:12: type Box: only one "
                  "iteration slot can be written ('iterable_CBE911FC')"),
                 ("iterable_cbe911fc", "api/ruzuvud.api:12: type Box: unknown slot "
                  "'iterable_cbe911fc'")]
        for slots, expected in cases:
            with self.subTest(slots):
                self.assertIn(expected, errors({"ruzuvud.api": text.replace(
                    "slots iterable_CBE911FC", "slots " + slots)}))

    def test_the_typed_iterable_stands_where_its_slot_is_written(self):
        # the base comes first; then the kinds of the slots in written order
        text = ROOT + "\nclass Box 33333333 : Base\n  clr 44444444\n" \
                      "  interfaces _IDisposableWrapper _IterableWrapper\n  slots %s\n" \
                      "  ctor_000_Box()\n"
        base = "wrpPy_bltp_11111111_Base_is_not_valid"
        typed = "wrpPygn_bltp_CBE911FC_iterable_is_not_valid"
        disposable = "wrpPye_bltp_idisposable_is_not_valid"
        cases = [("iterable_CBE911FC disposable", [base, typed, disposable]),
                 ("disposable iterable_CBE911FC", [base, disposable, typed])]
        for slots, expected in cases:
            with self.subTest(slots):
                outputs = run({"ruzuvud.api": text % slots})
                code = [o.text for o in outputs if o.path == "ruzuvud/types_11111111_Base.cpp"][0]
                box = code.split("// ==== quarel.ruzuvud.Box")[1]
                self.assertIn("{%s});" % ", ".join(expected), box)
                self.assertEqual(box.count("t.tp_iter = "), 1)
                self.assertIn("__enter__", box)

    def test_modules(self):
        child = "module Quarel.Ruzuvud.ImageOptions 2BE2C667\n"
        cases = [
            ("file name", {"ruzuvud.api": ROOT, "ruzuvud.options.api": child},
             "api/ruzuvud.options.api:1: module Quarel.Ruzuvud.ImageOptions: the file of this "
             "module must be named ruzuvud.imageoptions.api"),
            ("unlisted child", {"ruzuvud.api": ROOT, "ruzuvud.imageoptions.api": child},
             "api/ruzuvud.imageoptions.api:1: module Quarel.Ruzuvud.ImageOptions: no parent "
             "module lists it in its children"),
            ("unknown child", {"ruzuvud.api": ROOT.replace("EA2A999D\n", "EA2A999D\n  children png\n")},
             "api/ruzuvud.api:2: module Quarel.Ruzuvud: unknown child module 'png'"),
        ]
        for label, files, expected in cases:
            with self.subTest(label):
                self.assertIn(expected, errors(files))

    def test_every_error_is_reported_at_once(self):
        text = ROOT + "  call_000_A(x: Nope)\n  call_000_B(y: Nada)\n"
        self.assertEqual(len(errors({"ruzuvud.api": text})), 2)

    def test_the_command_line_exits_with_the_errors(self):
        folder = tempfile.mkdtemp(prefix="rzv-api-")
        self.addCleanup(shutil.rmtree, folder)
        with open(os.path.join(folder, "ruzuvud.api"), "w") as f:
            f.write(ROOT + "  call_000_Do(x: Nothing)\n")
        proc = subprocess.run([sys.executable, os.path.join(CODEGEN, "generate.py"), "--api", folder,
                               "--out", os.path.join(folder, "out"), "--display-root", "api"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stderr.decode(),
                         "api/ruzuvud.api:8: type Base: unknown type 'Nothing' in call_000_Do\n")
        self.assertFalse(os.path.exists(os.path.join(folder, "out")))


class ReadyingTest(unittest.TestCase):
    """The module line `readying`: the order of the foreign interfaces."""

    ROOT = ROOT.replace("EA2A999D\n", "EA2A999D\n  children imageoptions\n") + \
        "\ninterface IMark 33333333\n  clr 44444444\n"
    CHILD = ("module Quarel.Ruzuvud.ImageOptions 2BE2C667\n%s"
             "\nclass Opt 55555555\n  clr 66666666\n  interfaces IMark _IDisposableWrapper\n")

    def files(self, line):
        return {"ruzuvud.api": self.ROOT, "ruzuvud.imageoptions.api": self.CHILD % line}

    def foreign(self, line):
        out = [o for o in run(self.files(line)) if o.path.endswith("imageoptions/module.cpp")][0]
        return [l for l in out.text.splitlines() if "const foreign[]" in l][0]

    def test_the_written_order_replaces_the_order_of_first_mention(self):
        self.assertEqual(self.foreign(""), "PyTypeObject* const foreign[] = "
                         "{&wrpPy_tyds_33333333_IMark, &wrpPye_tyds_IDisposableWrapper};")
        self.assertEqual(self.foreign("  readying _IDisposableWrapper IMark\n"),
                         "PyTypeObject* const foreign[] = "
                         "{&wrpPye_tyds_IDisposableWrapper, &wrpPy_tyds_33333333_IMark};")

    def test_the_line_must_name_each_foreign_interface_once(self):
        where = "api/ruzuvud.imageoptions.api:2: module Quarel.Ruzuvud.ImageOptions: "
        cases = [("  readying IMark\n", where + "readying misses _IDisposableWrapper"),
                 ("  readying IMark IMark _IDisposableWrapper\n",
                  where + "'IMark' listed twice in readying"),
                 ("  readying IMark _IDisposableWrapper Base\n",
                  where + "'Base' is no foreign interface of the module's interface sets")]
        for line, expected in cases:
            with self.subTest(line):
                self.assertIn(expected, errors(self.files(line)))


class ReportTest(unittest.TestCase):

    def test_an_integer_candidate_before_an_enumeration_candidate_is_reported(self):
        text = ROOT + "  call_000_Turn(angle: Int32)\n  call_001_Turn(mode: Mode)\n" \
                      "\nenum Mode 33333333 : Int32\n  clr 44444444\n  converters to-clr\n  Left = 0\n"
        report = [o for o in run({"ruzuvud.api": text}) if o.path == "report.txt"][0].text
        self.assertIn("api/ruzuvud.api:9: quarel.ruzuvud.Base.turn: candidate call_000_Turn "
                      "(Int32 angle) comes before call_001_Turn (Mode mode) at parameter 0", report)
        quiet = [o for o in run({"ruzuvud.api": ROOT}) if o.path == "report.txt"][0].text
        self.assertIn("(nothing to report)", quiet)


if __name__ == "__main__":
    unittest.main()
