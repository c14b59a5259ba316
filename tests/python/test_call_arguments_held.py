"""Keyword arguments that reach the module in the caller's own dictionary
(constructors called through PyObject_Call, or with **d before 3.9, and
every method before 3.7) are held for the whole call: a converter that runs
the argument's code, which empties that dictionary, frees none of the values
the call still reads, and the call goes on with its values as they stood
when it began.  The argument parser's reading (the module's test switch
rzv_gen_parser_only) holds them alike."""
import ctypes
import io
import struct
import sys
import unittest

import generated_case as gcase

PyObject_Call = ctypes.pythonapi.PyObject_Call
PyObject_Call.argtypes = (ctypes.py_object, ctypes.py_object, ctypes.py_object)
PyObject_Call.restype = ctypes.py_object


def bmp_file():
    """A 2x2 24-bit BMP file."""
    rows = bytes(range(8)) * 2
    header = struct.pack("<IiiHHIIiiII", 40, 2, 2, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    return b"BM" + struct.pack("<IHHI", 54 + len(rows), 0, 0, 54) + header + rows


class Clearing(io.BytesIO):
    """A binary file object whose class, when asked for (the stream
    converter's instance tests ask), empties the dictionary it is given."""

    def __init__(self, data, target):
        super(Clearing, self).__init__(data)
        self.target = target

    @property
    def __class__(self):
        self.target.clear()
        return Clearing


class Meddling(int):
    """An int whose class, when asked for (the stream converter's instance
    tests ask; the int converter does not), changes the dictionary it is
    given through `change`."""

    def __new__(cls, value, target, change):
        self = int.__new__(cls, value)
        self.target = target
        self.change = change
        return self

    @property
    def __class__(self):
        self.change(self.target)
        return Meddling


def clear(d):
    d.clear()


def add_int_key(d):
    d[1] = "one"


class Key(str):
    """A keyword name that is a str subclass: the module leaves the matching
    of such names to the argument parser."""


class Alias(Key):
    """A keyword name whose hash is not that of its text: the parser does not
    take it for the parameter it spells."""

    def __hash__(self):
        return hash("alias of " + str.__str__(self))


def fresh(value):
    """A float no one else holds, so that emptying a dictionary frees it."""
    return float(repr(value))


class ReadingsCase(gcase.GeneratedTestCase):
    """A generated-types case that runs each call under both readings."""

    @classmethod
    def setUpClass(cls):
        super(ReadingsCase, cls).setUpClass()
        cls.switch = ctypes.c_int.in_dll(ctypes.CDLL(cls.r.__file__), "rzv_gen_parser_only")

    def tearDown(self):
        self.switch.value = 0

    def readings(self):
        """Each reading in turn: the short way's, then the parser's."""
        for parser_only in (0, 1):
            self.switch.value = parser_only
            yield "parser" if parser_only else "short way"
        self.switch.value = 0


class HeldKeywordsTest(ReadingsCase):

    def cases(self):
        """(label, callable, keywords of a call given the dictionary that its
        stream empties): a constructor with a stream and a later parameter,
        the BmpImage constructors (a group), and a method group."""
        r = self.r
        bmp = r.fileformats.bmp
        data = bmp_file()
        img = self.image()
        return [
            ("CdrImage", r.fileformats.cdr.CdrImage,
             lambda d: {"stream": Clearing(b"", d), "load_options": r.LoadOptions()}),
            ("BmpImage", bmp.BmpImage,
             lambda d: {"stream": Clearing(data, d), "bits_per_pixel": 24,
                        "compression": bmp.BitmapCompression.RGB,
                        "horizontal_resolution": fresh(96.5), "vertical_resolution": fresh(72.5)}),
            ("Image.save", img.save,
             lambda d: {"stream": Clearing(b"", d), "options_base": r.imageoptions.BmpOptions()}),
        ]

    @staticmethod
    def outcome(call):
        try:
            result = call()
            return ("ok", type(result).__name__)
        except Exception as e:  # the exception is what is compared
            return (type(e).__name__, e.args)

    def test_a_dictionary_emptied_by_a_converter_frees_nothing_the_call_reads(self):
        ways = [("**d", lambda fn, d: fn(**d)),
                ("PyObject_Call", lambda fn, d: PyObject_Call(fn, (), d))]
        for reading in self.readings():
            for label, fn, keywords in self.cases():
                # the call with its values as they stood: the stream empties
                # another dictionary than the one the call reads
                expected = self.outcome(lambda: fn(**keywords({})))
                for way, call in ways:
                    with self.subTest(label, way=way, reading=reading):
                        d = {}
                        d.update(keywords(d))
                        self.assertEqual(self.outcome(lambda: call(fn, d)), expected)
                        self.assertEqual(d, {})

    def passed_over_cases(self):
        """(label, the positional arguments and keywords of a BmpImage call
        given the dictionary that an argument changes).  The stream
        candidates refuse that argument (ctor_003 converts it, and the
        dictionary changes there); the candidates after them take or refuse
        the call.  The argument parser reads the candidates that are given
        too many arguments, when all are re-read for the list of a refusal,
        and every candidate of a call where a keyword is no exact str."""
        bmp = self.r.fileformats.bmp

        def with_stream(change):
            return lambda d: ((), {
                "stream": Meddling(0, d, change), "bits_per_pixel": 24,
                "compression": bmp.BitmapCompression.RGB,
                "horizontal_resolution": fresh(96.5), "vertical_resolution": fresh(72.5)})

        return [
            # refused: the list holds what every candidate said of the
            # keywords as they stood
            ("emptied, refused", with_stream(clear)),
            ("non-str key added, refused", with_stream(add_int_key)),
            # taken by ctor_006 (width, height) through the parser
            ("emptied, taken", lambda d: ((Meddling(2, d, clear),), {Key("height"): 2})),
            # refused: the parser does not take the alias for `height`, also
            # in the candidates read once the dictionary no longer holds it
            ("emptied, alias refused", lambda d: ((Meddling(2, d, clear),), {Alias("height"): 2})),
            # no keywords at the start: the candidates with too many
            # arguments count none
            ("non-str key added to none, refused", lambda d: ((Meddling(2, d, add_int_key), "x"), {})),
        ]

    def test_a_dictionary_changed_by_a_candidate_passed_over_changes_no_later_reading(self):
        fn = self.r.fileformats.bmp.BmpImage
        ways = [("**d", lambda args, d: fn(*args, **d)),
                ("PyObject_Call", lambda args, d: PyObject_Call(fn, args, d))]
        for reading in self.readings():
            for label, call_of in self.passed_over_cases():
                # the argument changes another dictionary than the one the
                # call reads
                args, keywords = call_of({})
                expected = self.outcome(lambda: fn(*args, **keywords))
                for way, call in ways:
                    with self.subTest(label, way=way, reading=reading):
                        d = {}
                        args, keywords = call_of(d)
                        d.update(keywords)
                        self.assertEqual(self.outcome(lambda: call(args, d)), expected)
                        self.assertNotEqual(d, keywords)

    def test_the_values_held_are_released(self):
        # the call keeps no reference to the values of the dictionary
        fn = self.r.fileformats.cdr.CdrImage
        options = self.r.LoadOptions()
        stream = io.BytesIO()
        before = sys.getrefcount(options), sys.getrefcount(stream)
        for _reading in self.readings():
            for _ in range(3):
                d = {"stream": stream, "load_options": options}
                self.outcome(lambda: PyObject_Call(fn, (), d))
                self.outcome(lambda: fn(**d))
                del d
        self.assertEqual((sys.getrefcount(options), sys.getrefcount(stream)), before)


class HashedAgain(Exception):
    """What a HashedOnce name raises when it is hashed a second time."""


class HashedOnce(str):
    """A keyword name whose hash can be taken once: the caller's dictionary
    takes it, and a dictionary made again of the call's keywords fails."""

    def __new__(cls, text):
        self = str.__new__(cls, text)
        self.hashes = 0
        return self

    def __hash__(self):
        self.hashes += 1
        if self.hashes > 1:
            raise HashedAgain(str.__str__(self))
        return str.__hash__(self)


class FailingKeywordHashTest(ReadingsCase):

    def test_the_keys_own_exception_ends_the_call_before_any_candidate(self):
        r = self.r
        point = r.Point(3, 4)
        size = r.Size(1, 1)
        cases = [
            ("Point(), a constructor group", r.Point, lambda: {HashedOnce("x"): 1, "y": 2}),
            ("Point.offset, a method group", point.offset,
             lambda: {HashedOnce("dx"): 1, "dy": 2}),
            ("Point.add, a group of static methods", r.Point.add,
             lambda: {"point": point, HashedOnce("size"): size}),
            ("Point.subtract, one candidate", r.Point.subtract,
             lambda: {HashedOnce("point"): point, "size": size}),
            # more keywords than any candidate takes
            ("Point(), more keywords than a constructor takes", r.Point,
             lambda: {HashedOnce("x"): 1, "y": 2, "width": 3, "height": 4}),
            ("Point.offset, more keywords than a method takes", point.offset,
             lambda: {HashedOnce("dx"): 1, "dy": 2, "point": point}),
        ]
        for reading in self.readings():
            for label, fn, keywords in cases:
                with self.subTest(label, reading=reading):
                    self.gen.clear_calls()
                    kw = keywords()
                    with self.assertRaises(HashedAgain) as cm:
                        fn(**kw)
                    name = [k for k in kw if isinstance(k, HashedOnce)][0]
                    self.assertEqual(cm.exception.args, (str.__str__(name),))
                    self.assertIsNone(cm.exception.__context__)
                    self.assertEqual(self.entries(), [])
        self.assertEqual((point.x, point.y), (3, 4))


if __name__ == "__main__":
    unittest.main()
