"""The short ways of generated calls against the argument parser: for a
table of call shapes, every method, group and constructor gives the same
result or exception (type and text), the same calls into user code and the
same entry-point calls whether it takes the short way (reads its arguments
without the parser and passes over candidates that cannot fit), or runs
the parser for every candidate
(the module's test switch rzv_gen_parser_only, set through ctypes)."""
import abc
import ctypes
import io
import itertools
import sys
import unittest

import generated_case as gcase
import interop_helpers as ih

LOG = []


class Index(object):
    def __init__(self, n):
        self.n = n

    def __index__(self):
        LOG.append(("__index__", self.n))
        return self.n


class BadIndex(object):
    def __index__(self):
        LOG.append(("__index__", "raise"))
        raise ValueError("no index")


class Float(object):
    def __float__(self):
        LOG.append(("__float__",))
        return 1.5


class Sized(object):
    def __len__(self):
        LOG.append(("__len__",))
        return 2


class Shifty(object):
    """Reads of __class__ (the stream converter's isinstance checks ask
    for it) are user code."""

    @property
    def __class__(self):
        LOG.append(("__class__",))
        return Shifty


class LoggingMeta(abc.ABCMeta):
    def __subclasscheck__(cls, sub):
        LOG.append(("__subclasscheck__", sub.__name__))
        return super(LoggingMeta, cls).__subclasscheck__(sub)


class UserRaw(io.RawIOBase, metaclass=LoggingMeta):
    """A subclass of an io ABC whose metaclass logs: the stream checks of
    other objects call it."""


class UserBuffered(io.BufferedIOBase):
    pass


def clear_caches(cls):
    """Empties an ABC's caches (3.6 has no _abc_caches_clear)."""
    if hasattr(cls, "_abc_caches_clear"):
        cls._abc_caches_clear()
    else:
        cls._abc_cache.clear()
        cls._abc_negative_cache.clear()


class FlagRaw(io.RawIOBase):
    """A subclass of an io ABC whose hook claims the types it is told to:
    once the ABCs' caches are cleared, io.RawIOBase counts them as its own
    without any class or the ABC cache token changing."""
    claimed = []

    @classmethod
    def __subclasshook__(cls, sub):
        return True if cls is FlagRaw and sub in FlagRaw.claimed else NotImplemented


class Posing(object):
    """Claims the class it is told to: a stream's converter must ask it
    every time."""

    def __init__(self, cls):
        self.cls = cls

    @property
    def __class__(self):
        LOG.append(("__class__", self.cls.__name__))
        return self.cls


class IntSub(int):
    pass


class FloatSub(float):
    pass


class StrSub(str):
    pass


def values(r, gen):
    """Arguments of every kind the converters meet."""
    return [1, -7, 2 ** 40, True, None, 2.5, "a.bmp", StrSub("x"), IntSub(3), FloatSub(0.5),
            Index(4), BadIndex(), Float(), Sized(), Shifty(), [1], (1, 2), io.BytesIO(),
            UserRaw(), UserBuffered(), Posing(io.BytesIO), Posing(str),
            r.Color(), r.Point(1, 2), r.Rectangle(), gen.instance(r.Image, "Quarel.Ruzuvud.Image"),
            r.ResizeType.NEAREST_NEIGHBOUR_RESAMPLE if hasattr(r, "ResizeType") else 0]


def shapes(names, sample):
    """Call shapes over parameters `names`: (args, kwargs)."""
    n = len(names)
    first = sample[0]
    out = [((), {})]
    for k in range(1, n + 2):
        out.append((tuple(sample[:k]), {}))
    if n:
        out.append(((), dict(zip(names, sample))))                      # keywords only
        out.append((tuple(sample[:1]), dict(zip(names[1:], sample[1:n]))))  # mixed
        out.append((tuple(sample[:n]), {"bogus": first}))               # unknown keyword
        out.append((tuple(sample[:1]), {names[0]: first}))              # by position and name
        out.append((tuple(sample[:max(n - 1, 0)]), {"bogus": first}))    # too few and unknown
        out.append(((), dict(zip(reversed(names), reversed(sample[:n])))))  # keywords reversed
        out.append(((), {StrSub(names[0]): first}))                     # a keyword that is a str subclass
        for near in (names[0][:-1], names[0] + "\0", names[0] + "x", names[0][:-1] + "\xe9"):
            out.append(((), dict(zip(names[1:], sample[1:n]), **{near: first})))  # a near name
        out.append(((), dict(zip(names[1:], sample[1:n]))))             # keywords, the first left out
        out.append(((), dict(zip(names[:-1], sample[:n - 1]))))         # keywords, the last left out
    if n >= 3 and len(sample) >= 3:
        out.append((tuple(sample[:1]), {names[2]: sample[2]}))          # the second left out
    return out


class FastCallTest(gcase.GeneratedTestCase):

    @classmethod
    def setUpClass(cls):
        super(FastCallTest, cls).setUpClass()
        cls.switch = ctypes.c_int.in_dll(ctypes.CDLL(cls.r.__file__), "rzv_gen_parser_only")
        UserRaw()  # a subclass known to the io ABCs from the start

    def tearDown(self):
        self.switch.value = 0

    def outcome(self, fn, args, kwargs, parser_only):
        self.switch.value = 1 if parser_only else 0
        del LOG[:]
        self.gen.clear_calls()
        try:
            result = fn(*args, **kwargs)
            out = ("ok", type(result).__name__,
                   result if isinstance(result, (int, float, str, type(None))) else None)
        except Exception as e:  # the exception is what is compared
            out = (type(e).__name__, e.args)
        finally:
            self.switch.value = 0
        return out, list(LOG), [c[1] for c in self.gen.calls()]

    def compare(self, label, fn, names, samples):
        seen_ok = False
        for sample in samples:
            for args, kwargs in shapes(names, sample):
                with self.subTest(member=label, args=args, kwargs=kwargs):
                    # a first call fills the io ABCs' caches, whose misses run
                    # __subclasscheck__ once per new type on either path
                    self.outcome(fn, args, kwargs, True)
                    short_way = self.outcome(fn, args, kwargs, False)
                    parsed = self.outcome(fn, args, kwargs, True)
                    self.assertEqual(short_way, parsed)
                    if short_way[0][0] == "ok":
                        seen_ok = True
                        # one entry point per successful call (and the
                        # assignability questions of foreign wrappers)
                        entries = [e for e in short_way[2] if e != "btp_IsAssignable"]
                        self.assertEqual(len(entries), 1, short_way[2])
        self.assertTrue(seen_ok, label)

    def members(self):
        r, gen = self.r, self.gen
        img = gen.instance(r.Image, "Quarel.Ruzuvud.Image")
        raster = gen.instance(r.RasterImage, "Quarel.Ruzuvud.RasterImage")
        point = r.Point(1, 2)
        return [
            ("Image.get_proportional_width", r.Image.get_proportional_width,
             ["width", "height", "new_height"]),
            ("RasterImage.get_pixel", raster.get_pixel, ["x", "y"]),
            ("Color.from_argb", r.Color.from_argb, ["alpha", "red", "green", "blue"]),
            ("Image.save", img.save, ["file_path", "over_write", "bounds_rectangle"]),
            ("RasterImage.crop", raster.crop, ["left_shift", "right_shift", "top_shift",
                                               "bottom_shift"]),
            ("RasterImage.resize", raster.resize, ["new_width", "new_height", "resize_type"]),
            # groups of candidates whose every parameter is a number, some
            # of them floating-point
            ("RasterImage.adjust_gamma", raster.adjust_gamma,
             ["gamma_red", "gamma_green", "gamma_blue"]),
            ("RasterImage.binarize_bradley", raster.binarize_bradley,
             ["brightness_difference", "window_size"]),
            ("Point.offset", point.offset, ["dx", "dy"]),
            ("Point", r.Point, ["x", "y"]),
            ("Font", r.Font, ["font_name", "em_size", "style", "unit"]),
            ("Font.create_with_size", r.Font.create_with_size, ["font_name", "em_size"]),
        ]

    def samples(self):
        vals = values(self.r, self.gen)
        rows = [[1, 2, 3, 4], ["a.bmp", True, self.r.Rectangle()], ["Arial", 2.5, 0, 0]]
        # every value in every position of a short row, so that each
        # converter meets each kind of argument
        for v in vals:
            rows.append([v, 2, 3, 4])
            rows.append([1, v, 3, 4])
            rows.append(["a.bmp", v, 3])
        rows.append([Index(1), Float(), Sized(), Shifty()])
        rows.append([Shifty(), True])
        rows.append([io.BytesIO(), self.r.Color()])
        # stream candidates: taken, refused after the stream was read, or
        # short of an argument after it
        for stream in (io.BytesIO(), UserRaw(), UserBuffered(), Posing(io.BytesIO), Posing(str),
                       "a.bmp", 7):
            rows.append([stream, None, self.r.Rectangle()])
            rows.append([stream, True, None])
        return rows

    def test_short_ways_equal_the_parser_for_every_call_shape(self):
        self.gen.set_logging(True)
        samples = self.samples()
        for label, fn, names in self.members():
            self.compare(label, fn, names, samples)

    def test_a_group_that_fails_lists_every_candidate_in_order(self):
        # the passed-over candidates are read again for the list
        for parser_only in (False, True):
            out, log, calls = self.outcome(self.r.Color.from_argb, ("x", Index(1)), {},
                                           parser_only)
            self.assertEqual(out[0], "TypeError")
            self.assertEqual(len(out[1][0]), 4)
            self.assertEqual(calls, [])

    def test_a_group_given_more_keywords_than_any_candidate_takes_is_refused_as_the_parser_refuses(self):
        many = {"k%d" % i: 0 for i in range(25)}
        for args in ((), (1,), (1, 2)):
            with self.subTest(args=args):
                direct = self.outcome(self.r.Color.from_argb, args, many, False)
                self.assertEqual(direct, self.outcome(self.r.Color.from_argb, args, many, True))
                self.assertEqual(direct[0][0], "TypeError")
                self.assertEqual(direct[2], [])

    def test_streams_follow_registrations_and_claimed_classes(self):
        # save(x, None) is taken by the (stream, options) candidate once x
        # counts as a stream: a type refused before and registered with the
        # io classes afterwards, an object that changes the class it claims
        self.gen.set_logging(True)
        img = self.gen.instance(self.r.Image, "Quarel.Ruzuvud.Image")
        posing = Posing(str)
        cases = [("range", range(3), lambda: io.RawIOBase.register(range)),
                 ("posing", posing, lambda: setattr(posing, "cls", io.BytesIO))]
        for label, arg, make_stream in cases:
            with self.subTest(label):
                # the first call fills the io ABCs' caches (see compare)
                before = [self.outcome(img.save, (arg, None), {}, p) for p in (True, False, True)]
                before = before[1:]
                self.assertEqual(before[0], before[1])
                self.assertEqual(before[0][0][0], "TypeError")
                make_stream()
                after = [self.outcome(img.save, (arg, None), {}, p) for p in (True, False, True)]
                after = after[1:]
                self.assertEqual(after[0], after[1])
                self.assertEqual(after[0][0][0], "ok")
                self.assertEqual(after[0][2], ["call_004_Save"])

    def test_a_remembered_refusal_lasts_while_the_io_classes_would_refuse(self):
        # save(x, None) is refused, and the refusal of x's type remembered;
        # then a change of the io classes that leaves abc.get_cache_token()
        # alone makes x a stream, and the call is taken by the (stream,
        # options) candidate, read by the short way as by the parser
        img = self.image()
        raw = io.RawIOBase
        original = abc.ABCMeta.__dict__["__instancecheck__"]

        def claiming(kind):
            def __instancecheck__(cls, instance):
                return (cls is raw and type(instance) is kind) or original(cls, instance)
            return __instancecheck__

        def replace_instancecheck():
            abc.ABCMeta.__instancecheck__ = claiming(complex)
            return lambda: setattr(abc.ABCMeta, "__instancecheck__", original)

        def hook_then_clear():
            raw.__subclasshook__ = classmethod(
                lambda cls, sub: True if cls is raw and sub is slice else NotImplemented)
            clear_caches(raw)

            def undo():
                del raw.__subclasshook__
                clear_caches(raw)
            return undo

        def change_metaclass():
            raw.__class__ = type("ClaimingMeta", (abc.ABCMeta,),
                                 {"__instancecheck__": claiming(memoryview)})
            return lambda: setattr(raw, "__class__", abc.ABCMeta)

        def subclass_hook_then_clear():
            FlagRaw.claimed.append(bytearray)
            clear_caches(raw)
            clear_caches(FlagRaw)

            def undo():
                del FlagRaw.claimed[:]
                clear_caches(raw)
                clear_caches(FlagRaw)
            return undo

        cases = [("__instancecheck__ replaced", complex(1, 2), replace_instancecheck),
                 ("__subclasshook__, caches cleared", slice(1), hook_then_clear),
                 ("metaclass changed", memoryview(b"ab"), change_metaclass),
                 ("a subclass's hook, caches cleared", bytearray(b"ab"), subclass_hook_then_clear)]
        token = abc.get_cache_token()
        for label, arg, change in cases:
            with self.subTest(label):
                before = [self.outcome(img.save, (arg, None), {}, p) for p in (True, False, True)]
                self.assertEqual(before[1], before[2])
                self.assertEqual(before[1][0][0], "TypeError")
                undo = change()
                try:
                    self.assertTrue(isinstance(arg, raw))
                    direct = self.outcome(img.save, (arg, None), {}, False)
                    parsed = self.outcome(img.save, (arg, None), {}, True)
                finally:
                    undo()
                self.assertFalse(isinstance(arg, raw))
                self.assertEqual(direct, parsed)
                self.assertEqual(direct[0][0], "ok")
                self.assertEqual(direct[2], ["call_004_Save"])
        self.assertEqual(abc.get_cache_token(), token)

    def test_short_calls_raise_the_parsers_text(self):
        # a method with one overload, left without its last argument: the
        # arguments given are converted first, in order
        raster = self.gen.instance(self.r.RasterImage, "Quarel.Ruzuvud.RasterImage")
        cases = [((1,), {}, "'y' (pos 2)"), ((), {"x": 1}, "'y' (pos 2)"),
                 ((), {"y": 2}, "'x' (pos 1)"), (("s",), {}, "got 'str'"),
                 ((), {"y": "s"}, "'x' (pos 1)")]
        for args, kwargs, text in cases:
            with self.subTest(args=args, kwargs=kwargs):
                direct = self.outcome(raster.get_pixel, args, kwargs, False)
                self.assertEqual(direct, self.outcome(raster.get_pixel, args, kwargs, True))
                self.assertEqual(direct[0][0], "TypeError")
                self.assertIn(text, direct[0][1][0])
                self.assertEqual(direct[2], [])

    def test_keywords_reach_the_parameters_they_name_in_every_order(self):
        # each call names its keywords in a tuple of its own, made for it
        # and freed after it, so that the next one may be made where it was
        width = self.r.Image.get_proportional_width
        names = ("width", "height", "new_height")
        orders = list(itertools.permutations(names))
        self.gen.set_logging(True)
        for _ in range(3):
            for k, order in enumerate(orders):
                for given in (0, 1):
                    kwargs = dict((name, 10 * k + names.index(name) + 1)
                                  for name in order if names.index(name) >= given)
                    args = (10 * k + 1,) if given else ()
                    with self.subTest(args=args, order=order):
                        self.gen.clear_calls()
                        width(*args, **kwargs)
                        self.assertEqual([c[2] for c in self.gen.calls()],
                                         [(10 * k + 1, 10 * k + 2, 10 * k + 3)])

    def test_a_group_lists_the_refusal_of_each_number_a_candidate_passed_over_could_not_take(self):
        big = 2 ** 40
        shape = "function takes at most %d argument%s (%d given)"
        out_of_range = "value '%d' is out of the INT32 range" % big
        # the interpreter's own text for a parameter not given, as its
        # argument parser words it
        missing = ("Required argument '%s' (pos %d) not found" if sys.version_info < (3, 7)
                   else "function missing required argument '%s' (pos %d)")
        cases = [
            ((big, 2, 3), [shape % (1, "", 3), out_of_range, shape % (2, "s", 3), out_of_range]),
            ((1, 2, big), [shape % (1, "", 3), out_of_range, shape % (2, "s", 3), out_of_range]),
            ((1, big), [shape % (1, "", 2), out_of_range, "can't build Color value from 'int'",
                        out_of_range]),
            ((1, 2), [shape % (1, "", 2), missing % ("green", 3),
                      "can't build Color value from 'int'", missing % ("blue", 3)]),
            ((1, 2, 2.5), [shape % (1, "", 3), "integer argument expected, got 'float'",
                           shape % (2, "s", 3), "integer argument expected, got 'float'"]),
            # a number out of range before an argument refused: the range's
            # text, the conversions before a refusal being made first
            ((big, 2, 2.5), [shape % (1, "", 3), out_of_range, shape % (2, "s", 3), out_of_range]),
        ]
        for args, texts in cases:
            with self.subTest(args=args):
                direct = self.outcome(self.r.Color.from_argb, args, {}, False)
                self.assertEqual(direct, self.outcome(self.r.Color.from_argb, args, {}, True))
                self.assertEqual(direct[0], ("TypeError", (texts,)))
                self.assertEqual(direct[2], [])

    def test_candidates_whose_converter_runs_user_code_are_still_read(self):
        # Shifty's __class__ is read by the stream candidates of save only:
        # they cannot be passed over
        direct = self.outcome(self.gen.instance(self.r.Image, "Quarel.Ruzuvud.Image").save,
                              (Shifty(), True), {}, False)
        self.assertEqual(direct[0][0], "TypeError")
        self.assertIn(("__class__",), direct[1])


@unittest.skipUnless(ih.HAVE_SEAMS, "no test build with test hooks")
class RefusalForgottenTest(unittest.TestCase):
    """A group's remembered refusal of a stream argument lasts only until a
    candidate's converters run: their code may make the argument a stream.
    No group of the wrapped API runs code between two stream candidates that
    read the same argument, so the test build's probe group does: A (stream,
    int), B (anything, a hook called then refused), C (stream, anything)."""

    def test_a_stream_candidate_after_a_converter_that_registers_the_type_takes_the_call(self):
        out = ih.run_child(self, """
            import ctypes, io
            switch = ctypes.c_int.in_dll(ctypes.CDLL(quarel.ruzuvud.__file__),
                                         "rzv_gen_parser_only")
            group = I._StreamWrapper._rzv_probe_group
            def outcome(*args):
                try:
                    return group(*args)
                except TypeError as e:
                    return "TypeError %d" % len(e.args[0])
            for parser_only, arg in ((0, frozenset()), (1, bytearray())):
                switch.value = parser_only
                # refused by every candidate; the refusal of the type is
                # remembered, and A's reading passes over by it next time
                print(outcome(arg, lambda: None))
                print(outcome(arg, lambda: io.RawIOBase.register(type(arg))))
        """, seams=True)
        self.assertEqual(out, ["TypeError 3", "C"] * 2)


if __name__ == "__main__":
    unittest.main()
