"""Every generated member, driven by the description: the model that the
generator wrote into the build tree (generated/model.json) is walked, and each
constructor, method candidate and property is called through the stand-in.

The module-level helpers are shared with the other test_generated_* files.
"""
import datetime as dt
import decimal
import enum
import io
import json
import os
import unittest
import uuid

import support

BUILD_DIR = os.environ.get("RUZUVUD_BUILD_DIR", "")
MODEL_PATH = os.path.join(BUILD_DIR, "generated", "model.json")

INTEGERS = ("SByte", "Byte", "Int16", "UInt16", "Int32", "UInt32", "Int64", "UInt64")
# Interop parameter types that take a Python list, and the names in their refusals.
INTEROP = {"IEnumerator": "IEnumerator", "IEnumerable": "IEnumerable", "ICollection": "List",
           "IList": "List", "Array": "Array", "ArrayList": "ArrayList",
           "CollectionBase": "CollectionBase", "ReadOnlyCollectionBase": "ReadOnlyCollectionBase"}


def load_model():
    with open(MODEL_PATH) as f:
        return json.load(f)


def resolve(dotted):
    """The Python object of a dotted name below quarel.ruzuvud."""
    import quarel.ruzuvud as root
    obj = root
    for part in dotted.split(".")[2:]:
        obj = getattr(obj, part)
    return obj


def gen():
    import quarel_standin_gen
    return quarel_standin_gen


def instance(type_info):
    """A wrapper around a new stand-in object of a described type."""
    return gen().instance(resolve(type_info["python"]), type_info["clr"])


def logged_object(wrapper):
    type_name, serial = gen().object_of(wrapper)
    return ("object", type_name, serial)


class Sample(object):
    """A valid value of a parameter, what the CLR side receives of it, and a
    wrong value with the converter's refusal."""

    def __init__(self, value, logged, wrong, message):
        self.value = value
        self.logged = logged
        self.wrong = wrong
        self.message = message


# Samples of the date, time, decimal, GUID and character types: the value,
# what the CLR side decodes of it, and the declared type's default.
RECORD_SAMPLES = {
    "DateTime": (dt.datetime(2020, 1, 2, 3, 4, 5), ("DateTime", 637135310450000000, 0),
                 dt.datetime(1, 1, 1)),
    "TimeSpan": (dt.timedelta(seconds=1), ("TimeSpan", 10000000), dt.timedelta(0)),
    "Decimal": (decimal.Decimal("-1.50"), ("Decimal", "-1.50"), decimal.Decimal(0)),
    "Guid": (uuid.UUID("00112233-4455-6677-8899-aabbccddeeff"),
             ("Guid", "00112233-4455-6677-8899-aabbccddeeff"), uuid.UUID(int=0)),
    "Char": ("c", "c", "\x00"),
}


def sample(param):
    t = param["type"]
    if t.get("nullable"):
        # None is as valid; the value converts as the inner type's
        return sample(dict(param, type=dict(t, nullable=False)))
    if param["byref"]:
        inner = sample(dict(param, byref=None))
        return Sample([inner.value], inner.logged, (inner.value,),
                      "argument should be empty list or list contains default value, not 'tuple'")
    if t["array"]:
        value = []
        return Sample(value, ("python", 2, id(value)), 1, "can't build Array value from 'int'")
    if t["kind"] == "builtin":
        name = t["name"]
        if name == "Boolean":
            return Sample(True, True, 1, "can't build bool from 'int'")
        if name in INTEGERS:
            return Sample(7, 7, "x", "integer argument expected, got 'str'")
        if name in ("Single", "Double"):
            return Sample(1.5, 1.5, "x", "numeric argument expected, got 'str'")
        if name == "String":
            return Sample("text", "text", 1, "can't build String from 'int'")
        if name == "Byte[]":
            return Sample(bytearray(b"ab"), b"ab", 1, "can't build byte[] from 'int'")
        if name == "Object":
            return Sample("obj", ("python", 3, None), object(), "unknown variant type")
        if name == "Stream":
            value = io.BytesIO(b"data")
            return Sample(value, ("python", 2, id(value)), 1, "can't build Stream from 'int'")
        if name in RECORD_SAMPLES:
            value, logged, _ = RECORD_SAMPLES[name]
            return Sample(value, logged, 1, "can't build %s from 'int'" % name)
        if t.get("category") == "typed_list":
            value = []
            return Sample(value, ("python", 2, id(value)), 1, "can't build List value from 'int'")
        if name == "FileMode":
            import quarel.streamlib
            member = list(quarel.streamlib.FileMode)[0]
            return Sample(member, int(member), 1, "can't build FileMode value from 'int'")
        if name == "IEnumerable<Point>":
            value = []
            return Sample(value, ("python", 2, id(value)), 1,
                          "can't build IEnumerable value from 'int'")
        if name in INTEROP:
            value = iter([]) if name == "IEnumerator" else []
            return Sample(value, ("python", 2, id(value)), 1,
                          "can't build %s value from 'int'" % INTEROP[name])
        raise AssertionError("no sample for %s" % name)
    message = "can't build %s value from 'int'" % t["name"]
    if t["kind"] == "enum":
        member = list(resolve(t["python"]))[0]
        return Sample(member, int(member), 1, message)
    value = instance(t)
    return Sample(value, logged_object(value), 1, message)


def fix_python_ids(expected, call_args):
    """Object parameters cross as the str itself: its id is only known now."""
    out = []
    for want, got in zip(expected, call_args):
        if isinstance(want, tuple) and want[:2] == ("python", 3) and want[2] is None:
            want = got if isinstance(got, tuple) and got[:2] == ("python", 3) else want
        out.append(want)
    return tuple(out)


def typed_array(info):
    from quarel.ruzuvud._wrpgen import _generic
    return getattr(_generic, "_ArrayWrapper_" + info["array_id"])


def default_of(test, result, info, category):
    """The declared result type's default, as the generic stand-in gives it."""
    if category in ("void", "object", "ifc", "stream", "collection", "nullable",
                    "nullable_record", "iterable"):
        test.assertIsNone(result)
    elif category in ("record", "timespan", "char"):
        test.assertEqual(result, RECORD_SAMPLES[info["name"]][2])
    elif category == "handle":
        if info.get("category") == "typed_list":
            # an empty typed list of the generic module
            test.assertTrue(type(result).__name__.startswith("_ListWrapper_"))
            test.assertEqual(type(result).__module__, "quarel.ruzuvud._wrpgen._generic")
            test.assertEqual(list(result), [])
        elif info["array"]:
            # an empty array of exactly the declared typed array type
            test.assertIs(type(result), typed_array(info))
            test.assertEqual(list(result), [])
        elif info["kind"] == "struct":
            test.assertIs(type(result), resolve(info["python"]))
        else:
            test.assertIsNone(result)
    elif category == "enum":
        enum_type = resolve(info["python"])
        test.assertIs(type(result), enum_type)
        # 0, unless 0 is no value of the enumeration: then its first member
        values = [int(m) for m in enum_type]
        flags = issubclass(enum_type, enum.IntFlag)
        test.assertEqual(int(result), 0 if flags or not values or 0 in values else values[0])
    elif category == "bool":
        test.assertIs(result, False)
    else:
        test.assertEqual(result, 0)


def assert_reads_back(test, info, back, s):
    """A property of type `info` stored from the sample `s` reads back as
    that value."""
    if info.get("category") == "typed_list":
        # the CLR list read from the Python list
        test.assertTrue(type(back).__name__.startswith("_ListWrapper_"))
        test.assertEqual(list(back), list(s.value))
    elif info["array"]:
        # the stand-in keeps the array it read from the list
        test.assertIs(type(back), typed_array(info))
        test.assertEqual(list(back), list(s.value))
    elif info["kind"] in ("class", "interface"):
        test.assertEqual(logged_object(back), s.logged)
    elif info["kind"] == "struct":
        test.assertIs(type(back), type(s.value))
    else:
        test.assertEqual(back, s.value)


def candidates(type_model):
    """(method model, candidate index, candidate) of every method and mixed part."""
    methods = list(type_model["methods"])
    for pair in type_model["mixed"]:
        methods += [pair["static"], pair["instance"]]
    for m in methods:
        for i, c in enumerate(m["candidates"]):
            yield m, i, c


@support.logs_calls
class EveryMemberTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud  # noqa: F401
        cls.model = load_model()
        cls.gen = gen()
        cls.gen.use_overrides(False)  # the generic behaviour of every entry point

    @classmethod
    def tearDownClass(cls):
        cls.gen.use_overrides(True)

    def setUp(self):
        self.gen.clear_calls()
        self.gen.clear_scripts()

    def target(self, t, static):
        return resolve(t["python"]) if static else instance(t)

    def last_call(self, expected_count=1):
        calls = self.gen.calls()
        self.assertEqual(len(calls), expected_count, calls)
        return calls[-1]

    def test_every_constructor_reaches_its_entry_point(self):
        for t in self.model["types"]:
            for i, c in enumerate(t["ctors"]):
                with self.subTest(type=t["python"], entry=c["entry"]):
                    samples = [sample(p) for p in c["params"]]
                    self.gen.clear_calls()
                    obj = resolve(t["python"])(**dict((p["python"], s.value)
                                                      for p, s in zip(c["params"], samples)))
                    clr_class, entry, args, result = self.last_call()
                    earlier = [x["entry"] for x in t["ctors"][:t["ctors"].index(c)]]
                    if clr_class == t["clr_class"] and entry in earlier:
                        # an earlier candidate takes these values (members pass as ints,
                        # an int64 before an int32, lists of any element)
                        continue
                    self.assertEqual((clr_class, entry), (t["clr_class"], c["entry"]))
                    self.assertEqual(args, tuple(s.logged for s in samples))
                    self.assertEqual(result, logged_object(obj))

    def test_every_constructor_stores_the_parameters_that_name_a_property(self):
        # A parameter names a property of the type by its CLR name ignoring
        # case (pageCount: PageCount) or by its Python name (fromAddress:
        # From, whose Python name is from_address); only those are stored.
        for t in self.model["types"]:
            own = [p for p in t["properties"] if p["owner"] == t["python"] and not p["static"]]
            for c in t["ctors"]:
                if not c["params"]:
                    continue
                with self.subTest(type=t["python"], entry=c["entry"]):
                    samples = dict((p["python"], sample(p)) for p in c["params"])
                    self.gen.clear_calls()
                    obj = resolve(t["python"])(**dict((k, s.value) for k, s in samples.items()))
                    # the candidate that took the values (an earlier one may)
                    entry = self.last_call()[1]
                    taken = next(x for x in t["ctors"] if x["entry"] == entry)
                    named = dict((p["clr"], (p, q)) for q in taken["params"] for p in own
                                 if p["clr"].lower() == q["clr"].lower() or
                                 p["python"] == q["python"])
                    self.assertEqual(sorted(self.gen.properties(obj)), sorted(named))
                    for p, q in named.values():
                        if p["type"] == q["type"]:
                            # (a value of another type, XmpInteger(value="1") for its
                            # Int64 value, is stored as given)
                            assert_reads_back(self, p["type"], getattr(obj, p["python"]),
                                              samples[q["python"]])
        interval = resolve("quarel.ruzuvud.imageoptions.TimeInterval")(to=5, from_address=1)
        self.assertEqual((interval.from_address, interval.to), (1, 5))

    def test_every_candidate_reaches_its_entry_point_with_the_native_arguments(self):
        for t in self.model["types"]:
            for m, i, c in candidates(t):
                with self.subTest(type=t["python"], method=m["python"], entry=c["entry"]):
                    target = self.target(t, c["static"])
                    samples = [sample(p) for p in c["params"]]
                    kwargs = dict((p["python"], s.value) for p, s in zip(c["params"], samples))
                    self.gen.clear_calls()
                    result = getattr(target, m["python"])(**kwargs)
                    clr_class, entry, args, _ = self.last_call()
                    earlier = [(x["owner_clr_class"], x["entry"]) for x in m["candidates"][:i]]
                    if (clr_class, entry) in earlier:
                        continue  # an earlier candidate takes these values (ints pass as floats)
                    self.assertEqual((clr_class, entry), (c["owner_clr_class"], c["entry"]))
                    expected = tuple(s.logged for s in samples)
                    if not c["static"]:
                        expected = (logged_object(target),) + expected
                    self.assertEqual(args, fix_python_ids(expected, args))
                    default_of(self, result, c["result"], c["result_category"])
                    for p, s in zip(c["params"], samples):
                        if p["byref"]:
                            # the output stored at index 0 (a struct's is a null handle)
                            self.assertEqual(s.value, [None] if p["type"]["kind"] == "struct"
                                             else [0])

    def test_every_parameter_refuses_a_value_of_the_wrong_kind(self):
        for t in self.model["types"]:
            for m, i, c in candidates(t):
                for k, param in enumerate(c["params"]):
                    with self.subTest(type=t["python"], entry=c["entry"], param=param["python"]):
                        target = self.target(t, c["static"])
                        samples = [sample(p) for p in c["params"]]
                        kwargs = dict((p["python"], s.value) for p, s in zip(c["params"], samples))
                        kwargs[param["python"]] = samples[k].wrong
                        self.gen.clear_calls()
                        try:
                            getattr(target, m["python"])(**kwargs)
                        except TypeError as e:
                            if m["group"] and not isinstance(e.args[0], list):
                                # another candidate took it (a sequence for an array) and
                                # its call refused it
                                self.assertNotEqual(self.gen.calls()[-1][1], c["entry"])
                                continue
                            message = e.args[0][i] if m["group"] else str(e)
                            self.assertEqual(message, samples[k].message)
                            self.assertEqual(self.gen.calls(), [])
                        else:
                            # another candidate took it: never this one
                            self.assertTrue(m["group"])
                            self.assertNotEqual(self.gen.calls()[-1][1], c["entry"])

    def test_every_constructor_parameter_refuses_a_value_of_the_wrong_kind(self):
        for t in self.model["types"]:
            for i, c in enumerate(t["ctors"]):
                for k, param in enumerate(c["params"]):
                    with self.subTest(type=t["python"], entry=c["entry"], param=param["python"]):
                        samples = [sample(p) for p in c["params"]]
                        kwargs = dict((p["python"], s.value) for p, s in zip(c["params"], samples))
                        kwargs[param["python"]] = samples[k].wrong
                        self.gen.clear_calls()
                        try:
                            resolve(t["python"])(**kwargs)
                        except TypeError as e:
                            message = e.args[0][i] if len(t["ctors"]) > 1 else str(e)
                            self.assertEqual(message, samples[k].message)
                        else:
                            # another constructor took it: never this one
                            self.assertGreater(len(t["ctors"]), 1)
                            self.assertNotEqual(self.gen.calls()[-1][1], c["entry"])

    def test_every_property_reads_and_round_trips(self):
        for t in self.model["types"]:
            for p in t["properties"]:
                with self.subTest(type=t["python"], property=p["python"]):
                    obj = instance(t)
                    self.gen.clear_calls()
                    value = getattr(obj, p["python"])
                    clr_class, entry, args, _ = self.last_call()
                    # a parent interface's property repeated by an interface calls the
                    # parent's binding class with the object's own handle
                    self.assertEqual((clr_class, entry, args),
                                     (p["owner_clr_class"], p["getter"], (logged_object(obj),)))
                    default_of(self, value, p["type"], p["category"])
                    if not p["settable"]:
                        continue
                    s = sample({"type": p["type"], "byref": None})
                    setattr(obj, p["python"], s.value)
                    clr_class, entry, args, _ = self.gen.calls()[-1]
                    self.assertEqual((entry, args), (p["setter"], fix_python_ids(
                        (logged_object(obj), s.logged), args)))
                    assert_reads_back(self, p["type"], getattr(obj, p["python"]), s)
                    with self.assertRaises(TypeError) as cm:
                        setattr(obj, p["python"], s.wrong)
                    self.assertEqual(str(cm.exception), s.message)

    def test_every_static_member_reads_and_round_trips(self):
        for t in self.model["types"]:
            for p in t["statics"]:
                with self.subTest(type=t["python"], member=p["python"]):
                    cls = resolve(t["python"])
                    self.gen.clear_calls()
                    value = getattr(cls, p["python"])
                    self.assertEqual(self.last_call()[:3], (t["clr_class"], p["getter"], ()))
                    default_of(self, value, p["type"], p["category"])
                    again = getattr(instance(t), p["python"])
                    if p["type"]["array"]:
                        self.assertEqual(list(again), list(value))
                    else:
                        self.assertEqual(again, value)
                    if p["settable"]:
                        s = sample({"type": p["type"], "byref": None})
                        getattr(cls, "set_" + p["python"])(s.value)
                        self.assertEqual(getattr(cls, p["python"]), s.value)

    def test_method_tables_follow_the_description(self):
        for t in self.model["types"]:
            with self.subTest(type=t["python"]):
                cls = resolve(t["python"])
                own = [name for name in cls.__dict__ if name in t["method_table"]]
                self.assertEqual(sorted(own), sorted(t["method_table"]))
                for name in t["method_table"]:
                    self.assertIn(name, cls.__dict__)
                properties = [name for name in cls.__dict__
                              if type(cls.__dict__[name]).__name__ == "getset_descriptor"]
                self.assertEqual(sorted(properties), sorted(t["property_table"]))


class NestedEnumerationTest(unittest.TestCase):
    """The enumerations nested in a type: in the type's own dictionary, named
    through it, inherited by its subclasses, not attributes of the module."""

    def test_every_nested_enumeration_lives_in_its_type(self):
        import pickle
        import sys
        model = load_model()
        nested = [e for e in model["enums"] if e.get("owner")]
        if not nested:
            self.skipTest("no described enumeration is nested in a type")
        owners = dict((t["python"], t) for t in model["types"])
        for e in nested:
            with self.subTest(e["python"]):
                owner = resolve(e["owner"])
                cls = owner.__dict__[e["name"]]
                self.assertIs(resolve(e["python"]), cls)
                self.assertEqual((cls.__name__, cls.__qualname__, cls.__module__),
                                 (e["name"], e["qualname"], e["module"]))
                self.assertIn(e["name"], owners[e["owner"]]["nested_enums"])
                self.assertIsNot(sys.modules[e["module"]].__dict__.get(e["name"]), cls)
                for t in model["types"]:
                    sub = resolve(t["python"])
                    if owner in sub.__mro__:
                        self.assertIs(getattr(sub, e["name"]), cls, t["python"])
                member = list(cls)[-1]
                self.assertIs(pickle.loads(pickle.dumps(member, 2)), member)


API_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "api")
CAST_HELPERS = ["_type_of", "_cast_to", "_cast_from", "_reinterpret_obj", "_cast_as",
                "_is_assignable"]


def described_static_classes():
    """The dotted Python name of every static class written in api/, read from
    the description files themselves."""
    found = []
    for name in sorted(os.listdir(API_DIR)):
        if not name.endswith(".api"):
            continue
        with open(os.path.join(API_DIR, name)) as f:
            for line in f:
                words = line.split()
                if words[:2] == ["static", "class"]:
                    found.append("quarel.%s.%s" % (name[:-len(".api")], words[2]))
    return found


class StaticClassTest(unittest.TestCase):
    """Every static class has the instance method get_type and the six cast
    helpers, in that order, after its own methods."""

    def test_every_static_class_has_get_type_and_the_cast_helpers(self):
        import quarel.ruzuvud  # noqa: F401
        by_python = dict((t["python"], t) for t in load_model()["types"])
        names = described_static_classes()
        self.assertIn("quarel.ruzuvud.xmp.Namespaces", names)
        for python in names:
            with self.subTest(python):
                cls = resolve(python)
                self.assertEqual([n for n in cls.__dict__ if n in ["get_type"] + CAST_HELPERS],
                                 ["get_type"] + CAST_HELPERS)
                clr = by_python[python]["clr"]
                self.assertEqual(gen().instance(cls, clr).get_type().full_name, clr)


if __name__ == "__main__":
    unittest.main()
