"""Start-up step 4: the exchange and object hosts, the hand-over of the
callbacks, and the host as first or later user of the wrapper library."""
import os
import unittest

import support
from test_host import first_start_lines, trace_lines

LOAD = "ImportError: One or more errors occurred while loading the module 'quarel.ruzuvud' (%d)"
ASSEMBLY = "WrpInterop.Quarel.Ruzuvud"
EXCHANGE = "Quarel.WrpGen.Interop.ExchangeHost"
OBJECT = "Quarel.WrpGen.Interop.ObjectHost"
EXCHANGE_ORDER = [
    "GetTypeName", "SetExceptionCallback", "SetCatchAndClearErrorCallback",
    "SetU16StrBuilderCallback", "SetPyUnraisableStrBuilderCallback", "SetPyStrBuilderCallback",
    "SetPyBytesBuilderCallback", "SetPyObjApiCallbacks", "SetPyStaticCallbacks",
    "SetPyGenericCallbacks", "FreePendingArgs", "FreeInstance", "FreeInstance", "InitServices",
    "BoxStcTarget",
]
OBJECT_ORDER = [
    "ToStringOfObj", "ToStringOfStc", "GetHashOfObj", "GetHashOfStc", "IsEqualsOfObj",
    "IsEqualsOfStc", "IsTypeOf", "GetTypeName", "GetObjType", "GetStcType", "Dispose",
]


def missing_text(cls, method, code):
    return ("TypeError: While initializing the host for the '%s (Assembly=%s)' type, an error "
            "occurred - Method '%s' not found (error=%d)" % (cls, ASSEMBLY, method, code))


class ServiceBindingTest(unittest.TestCase):

    def delegate_log(self, env=None, prelude=""):
        log = os.path.join(support.mkdtemp(self), "delegates.log")
        full = {"QUAREL_STANDIN_DELEGATE_LOG": log}
        full.update(env or {})
        res, chain = support.import_chain(env=full, prelude=prelude)
        with open(log) as f:
            rows = [line.rstrip("\n").split("\t") for line in f]
        return res, chain, rows

    @support.standin_only(support.LOOKUP_LOG)
    def test_binding_order_of_a_successful_start(self):
        res, chain, rows = self.delegate_log()
        self.assertEqual(chain, ["imported"], res)
        self.assertTrue(all(r[0] == ASSEMBLY and r[3] == "0" for r in rows), rows)
        self.assertEqual([(r[1], r[2]) for r in rows],
                         [(EXCHANGE, m) for m in EXCHANGE_ORDER] +
                         [(OBJECT, m) for m in OBJECT_ORDER])

    def test_everything_is_handed_over_once(self):
        res = support.run_python("""
            import quarel_standin as s
            import quarel.ruzuvud
            print(sorted(s.service_calls().items()))
            print(sorted(k for k, v in s.callbacks_received().items() if not v))
        """)
        self.assertEqual(res.returncode, 0, res)
        calls, missing = res.stdout.splitlines()
        self.assertEqual(eval(calls), sorted(
            [(m, 1) for m in EXCHANGE_ORDER[1:10]] + [("InitServices", 1)]))
        self.assertEqual(missing, "[]")

    @support.standin_only(support.MISSING_METHOD)
    def test_missing_exchange_method_hands_nothing_over(self):
        code = -213
        prelude = """
import quarel_standin as s
s.set_missing(%r, "BoxStcTarget")
""" % EXCHANGE
        res, chain = support.import_chain(prelude=prelude, epilogue="""
print("calls:", sorted(s.service_calls()))
""")
        self.assertEqual(chain[:2], [LOAD % -1007, missing_text(EXCHANGE, "BoxStcTarget", code)], res)
        self.assertEqual(chain[2], "calls: []", res)

    @support.standin_only(support.MISSING_METHOD)
    def test_missing_object_host_method_fails_every_attempt_the_same_way(self):
        prelude = """
import quarel_standin as s
s.set_missing(%r, "Dispose")
""" % OBJECT
        res, chain, rows = self.delegate_log(prelude=prelude + """
try:
    import quarel.ruzuvud
except ImportError as first:
    print("first:", first.__cause__)
print("inits:", s.service_calls().get("InitServices"))
""")
        want = missing_text(OBJECT, "Dispose", -213)
        self.assertEqual(chain, ["first: " + want[len("TypeError: "):], "inits: 1",
                                 LOAD % -1007, want], res)
        # The exchange host binds and hands over again; the object host keeps
        # the outcome of its one binding.
        self.assertEqual([r[2] for r in rows if r[1] == OBJECT], OBJECT_ORDER)
        self.assertEqual([r[2] for r in rows if r[1] == EXCHANGE], EXCHANGE_ORDER * 2)
        self.assertIn("inits: 1", res.stdout)

    def test_failing_service_initialisation_fails_the_start(self):
        prelude = """
import quarel_standin as s
s.throw_next(%r, "InitServices", "System.InvalidOperationException", "no services")
""" % EXCHANGE
        res, chain = support.import_chain(prelude=prelude)
        self.assertEqual(chain, [LOAD % -1007, "RuntimeError: Proxy error("
                                 "System.InvalidOperationException): no services"], res)


class FirstAndLaterUserTest(unittest.TestCase):

    def test_later_user_adopts_the_domain(self):
        # The stand-in counts the AppDomains made: the first user's alone.
        # The real runtime's are its own; there the trace alone shows that
        # the host made none.
        created, tail = ("", "24.11.0.0\n") if support.ON_REAL_RUNTIME else (
            ', s.domain()["created"]', "24.11.0.0 1\n")
        res = support.run_python("""
            import quarel_standin as s
            print(s.host_as_first_user(%r))
            import quarel.ruzuvud as r
            print(r.VERSION%s)
        """ % (support.RUNTIME_DIR, created), env={"COREHOST_TRACE": "1"})
        self.assertEqual(res.returncode, 0, res)
        out = res.stdout
        self.assertTrue(out.startswith("(1, 0)\n"), res)
        self.assertTrue(out.endswith(tail), res)
        lines = trace_lines(out[len("(1, 0)\n"):-len(tail)])
        first = first_start_lines()
        self.assertEqual(lines, first[:6] + ["Using existed module...", "wrap dll loaded",
                                             ".NET Core host ready."])

    @support.standin_only(support.WRAPPER_SCRIPT)
    def test_later_user_without_a_domain_binds_nothing(self):
        res, chain = support.import_chain(
            env={"QUAREL_STANDIN_WRAP_INIT_RESULT": "-7"},
            prelude="""
import quarel_standin as s
print(s.host_as_first_user(%r))
""" % support.RUNTIME_DIR)
        self.assertEqual(chain[0], "(1, -7)", res)
        self.assertEqual(chain[1], LOAD % -1007, res)
        self.assertRegex(chain[2], r"^TypeError: While initializing the host for the "
                                   r"'Quarel\.WrpGen\.Interop\.ExchangeHost .* Method "
                                   r"'GetTypeName' not found \(error=-?\d+\)$")


# Releases through FreeInstance as the module binds it (the wrapper
# library's coreclr_wrap_create_delegate), called as the module calls it,
# with the GIL held: a handle once, then it again and numbers that are no
# handle; each line the outcome, the handle's number read HANDLE.
RELEASES = """
import ctypes, os
import quarel_standin as s
import quarel.ruzuvud
wrap = ctypes.CDLL(os.path.join(%r, "libquarel.embed.coreclrwrap.so"),
                   mode=os.RTLD_NOW | os.RTLD_NOLOAD)
entry = ctypes.c_void_p()
print(wrap.coreclr_wrap_create_delegate(%r, %r, b"FreeInstance", ctypes.byref(entry)))
release = ctypes.PYFUNCTYPE(None, ctypes.c_void_p)(entry.value)

def counts():
    c = s.handle_counts()
    return c["live"], c["double_frees"]

live, doubles = counts()
handle = s.create_object("System.String", "kept")
print(counts() == (live + 1, doubles), s.object_info(handle)["value"])
release(handle)
print(counts() == (live, doubles), s.object_info(handle))
for bad in (handle, 0x10, 1, None):
    try:
        release(bad)
        print("released")
    except BaseException as e:
        text = str(e)
        if bad is not None:
            text = text.replace(hex(bad), "HANDLE")
        print(type(e).__name__ + ": " + text)
print(counts() == (live, doubles + 4))
""" % (support.RUNTIME_DIR, ASSEMBLY.encode(), EXCHANGE.encode())
_STALE = ("RuntimeError: Proxy error(System.InvalidOperationException): release of an "
          "unknown or already released CLR object handle ")
RELEASED = ["0", "True kept", "True None",
            _STALE + "HANDLE", _STALE + "HANDLE", _STALE + "HANDLE", _STALE + "null", "True"]


class ReleaseTest(unittest.TestCase):
    """Once a handle is released, its release again, and that of a number
    that is no handle, raise the CLR side's exception and count a double
    free, as on the stand-in, on both platforms."""

    def test_a_release_of_a_handle_not_live_raises_and_counts_a_double_free(self):
        res = support.run_python(RELEASES)
        self.assertEqual(res.returncode, 0, res)
        self.assertEqual(res.stdout.splitlines(), RELEASED, res)

if __name__ == "__main__":
    unittest.main()
