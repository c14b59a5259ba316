"""What a CLR call that fails because a Python file object's method raised
reports: an interrupt or an exit as itself, any other exception as the
cause of the proxy error, and a failure of another thread not at all."""
import gc
import io
import json
import os
import re
import signal
import time
import sys
import textwrap
import traceback
import threading
import unittest
import weakref

import interop_helpers as ih
import support

import quarel.ruzuvud as r
import quarel_standin as sc

from test_generated_bmp import bmp

CONTROL = "Quarel.Standin.StreamControl"


class Interrupt(BaseException):
    """A BaseException that is no Exception, as KeyboardInterrupt is."""


def ctrl_c():
    os.kill(os.getpid(), signal.SIGINT)
    # the interrupt arrives at the next check after the handler ran, which a
    # real runtime may run late, on a thread of its own
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        pass
    raise AssertionError("no KeyboardInterrupt")


class Failing(io.RawIOBase):
    """A raw file whose readinto and write run `action`."""

    def __init__(self, action):
        super().__init__()
        self.action = action

    def readable(self):
        return True

    def writable(self):
        return True

    def readinto(self, b):
        self.action()

    def write(self, b):
        self.action()


def raiser(exc):
    def action():
        raise exc
    return action


class CallbackFailureTest(unittest.TestCase):

    def setUp(self):
        # The exceptions caught here hold cycles through their tracebacks:
        # gone before the next test counts CLR handles.
        self.addCleanup(gc.collect)
        self.image = r.Image.load(io.BytesIO(bmp(3, 2, 24)[0]))
        self.memory = sc.clr_memory_stream(b"abc")
        self.addCleanup(sc.release, self.memory)

    def calls(self):
        """The CLR calls that drive a file object: (name, call)."""
        return [
            ("Image.load", lambda f: r.Image.load(f)),
            ("Image.save", lambda f: self.image.save(f)),
            ("Stream.CopyTo from", lambda f: sc.stream_copy(f, self.memory)),
            ("Stream.CopyTo into", lambda f: sc.stream_copy(self.memory, f)),
        ]

    def test_interrupts_and_exits_arrive_as_themselves(self):
        for exc in [KeyboardInterrupt("stop"), SystemExit(3), Interrupt("mine"), GeneratorExit()]:
            for name, call in self.calls():
                with self.subTest(call=name, exc=type(exc).__name__):
                    sc.stream_ops(self.memory, [("seek", 0, 0)])
                    try:
                        call(Failing(raiser(exc)))
                    except BaseException as e:
                        caught = e
                    else:
                        self.fail("nothing raised")
                    self.assertIs(caught, exc)
                    # with the traceback of the method that raised it
                    frames = [f.name for f in traceback.extract_tb(caught.__traceback__)]
                    self.assertEqual(frames[-1], "action", frames)

    def test_ctrl_c_during_a_load(self):
        with self.assertRaises(KeyboardInterrupt):
            r.Image.load(Failing(ctrl_c))

    def test_other_exceptions_become_the_cause_of_the_proxy_error(self):
        for exc in [ValueError("no data today"), OSError(5, "device gone"), KeyError("k")]:
            for name, call in self.calls():
                with self.subTest(call=name, exc=type(exc).__name__):
                    sc.stream_ops(self.memory, [("seek", 0, 0)])
                    with self.assertRaises(RuntimeError) as cm:
                        call(Failing(raiser(exc)))
                    text = str(cm.exception)
                    self.assertTrue(text.startswith(
                        "Proxy error(System.Exception): Traceback (most recent call last):"), text)
                    last = "".join(traceback.format_exception_only(type(exc), exc))
                    self.assertTrue(text.endswith(last), text)
                    self.assertIs(cm.exception.__cause__, exc)

    def test_failure_on_another_thread_or_already_reported(self):
        def collected_text(f):
            # The CLR side collects the failure and keeps it to itself.
            result = sc.stream_ops(f, [("read", 4)])[0]
            self.assertEqual(result[0], "error")
            return result[1][len("System.Exception: "):]

        def proxy_error(text):
            sc.throw_next(CONTROL, "Info", "System.Exception", "wrapped: " + text)
            with self.assertRaises(RuntimeError) as cm:
                sc.stream_info(self.memory)
            self.assertEqual(str(cm.exception), "Proxy error(System.Exception): wrapped: " + text)
            return cm.exception.__cause__

        exc = ValueError("here")
        self.assertIs(proxy_error(collected_text(Failing(raiser(exc)))), exc)

        # collected on another thread, reported on this one
        texts = []
        worker = threading.Thread(
            target=lambda: texts.append(collected_text(Failing(raiser(ValueError("there"))))))
        worker.start()
        worker.join()
        self.assertIsNone(proxy_error(texts[0]))

        # a proxy error of something else ends what was kept
        text = collected_text(Failing(raiser(ValueError("earlier"))))
        sc.throw_next(CONTROL, "Info", "System.InvalidOperationException", "unrelated")
        with self.assertRaises(RuntimeError) as cm:
            sc.stream_info(self.memory)
        self.assertIsNone(cm.exception.__cause__)
        self.assertIsNone(proxy_error(text))


class Nested(io.RawIOBase):
    """A raw file whose readinto loads an image from another one, `depth`
    levels down, where the innermost raises OSError; `wrap` is what each
    level does with the failure of the load it made."""

    def __init__(self, depth, wrap):
        super().__init__()
        self.depth, self.wrap = depth, wrap

    def readable(self):
        return True

    def readinto(self, b):
        if self.depth == 0:
            raise OSError("innermost at the bottom")
        self.wrap(self.depth, lambda: r.Image.load(Nested(self.depth - 1, self.wrap)))


def as_is(depth, load):
    load()


def caused(depth, load):
    try:
        load()
    except RuntimeError as e:
        raise ValueError("level %d" % depth) from e


def while_handling(depth, load):
    try:
        load()
    except RuntimeError:
        raise ValueError("level %d" % depth)


def relinked(depth, load):
    # the chain below the proxy error changed after the CLR side got its
    # text: a member put between the failure below and its cause
    try:
        load()
    except RuntimeError as e:
        below = e.__cause__
        if below is not None:
            late = KeyError("late %d" % depth)
            late.__cause__ = below.__cause__
            below.__cause__ = late
        raise ValueError("level %d" % depth) from e


def from_the_cause(depth, load):
    # the level's own failure raised from the cause of the load's, not from
    # the load's failure itself
    try:
        load()
    except RuntimeError as e:
        raise ValueError("level %d" % depth) from e.__cause__


def without_context(depth, load):
    try:
        load()
    except RuntimeError:
        raise ValueError("level %d" % depth) from None


class NestedFailureTextTest(unittest.TestCase):
    """The text of a failure that comes up through nested CLR calls holds
    each exception of its chain once: a proxy error's message already holds
    the text of its cause, which is not repeated before it."""

    def test_each_level_adds_its_own_lines_once(self):
        depth = 10
        for name, wrap, own in [("as is", as_is, None),
                                ("raised from", caused, "The above exception was the direct cause"),
                                ("raised while handling", while_handling, "During handling")]:
            with self.subTest(name):
                try:
                    r.Image.load(Nested(depth, wrap))
                except RuntimeError as e:
                    error = e
                else:
                    self.fail("nothing raised")
                text = str(error)
                self.assertEqual(text.count("OSError: innermost at the bottom"), 1, text)
                # a proxy error a load: the outermost one's, then the one of
                # the load each level made
                self.assertEqual(text.count("Proxy error(System.Exception): "), depth + 1, text)
                if own is not None:
                    for level in range(1, depth + 1):
                        self.assertEqual(text.count("ValueError: level %d\n" % level), 1, (level, text))
                    self.assertEqual(text.count(own), depth, text)
                # what Python code sees of the chain is whole
                chain = []
                at = error
                while at is not None:
                    chain.append(type(at).__name__)
                    at = at.__cause__ or at.__context__
                self.assertEqual(chain[-1], "OSError")
                self.assertEqual(len(chain), depth + 2 if own is None else 2 * depth + 2)
                del error, at

    def test_a_level_raising_from_the_cause_below_keeps_the_innermost_failure(self):
        # each level's chain skips the proxy error of the load below it and
        # goes on at that error's cause, whose text the level must make
        # again: the innermost failure is in the text once
        try:
            r.Image.load(Nested(5, from_the_cause))
        except RuntimeError as e:
            text = str(e)
        else:
            self.fail("nothing raised")
        self.assertEqual(text.count("OSError: innermost at the bottom"), 1, text)
        for level in range(1, 6):
            self.assertIn("ValueError: level %d\n" % level, text)

    def test_depth_200_takes_no_longer_than_its_text_needs(self):
        # each level's text holds the one below it, and each member is
        # formatted once: a load 200 levels deep costs five to ten times what
        # its whole text costs made once, from its failure raised again by a
        # stream after another failure, so that no text made before stands
        # for any of it (formatting each level's whole chain made it fifty
        # to a hundred times that, each member with what lies below it more
        # again).  Each figure is the processor time of this thread, the
        # least of three tries taken by turns, so that a loaded machine
        # weighs on both alike.
        def failure(stream):
            with self.assertRaises(RuntimeError) as cm:
                r.Image.load(stream)
            return cm.exception

        def thread_time():  # time.thread_time() from 3.7 on
            return time.clock_gettime(time.CLOCK_THREAD_CPUTIME_ID)

        for name, wrap in [("as is", as_is), ("raised from", caused),
                           ("raised while handling", while_handling)]:
            with self.subTest(name):
                failure(Nested(20, wrap))  # what a first load does once
                deep, once = [], []
                for _ in range(3):
                    gc.collect()
                    started = thread_time()
                    error = failure(Nested(200, wrap))
                    deep.append(thread_time() - started)
                    text = str(error)
                    self.assertEqual(text.count("OSError: innermost at the bottom"), 1)
                    self.assertEqual(text.count("Proxy error(System.Exception): "), 201)
                    failure(Failing(raiser(OSError("another"))))
                    gc.collect()
                    started = thread_time()
                    failure(Failing(raiser(error)))
                    once.append(thread_time() - started)
                    del error
                self.assertLess(min(deep), 20 * min(once), (deep, once))

    def test_each_exception_is_formatted_once(self):
        # however many levels above meet it again in their chains
        formatted = []

        class Counted(traceback.TracebackException):
            def __init__(self, exc_type, exc_value, *args, **kwargs):
                formatted.append(exc_value)
                super().__init__(exc_type, exc_value, *args, **kwargs)

        self.addCleanup(setattr, traceback, "TracebackException", traceback.TracebackException)
        traceback.TracebackException = Counted
        for name, wrap in [("as is", as_is), ("raised from", caused),
                           ("raised while handling", while_handling)]:
            with self.subTest(name):
                del formatted[:]
                with self.assertRaises(RuntimeError):
                    r.Image.load(Nested(30, wrap))
                once = {id(e) for e in formatted}
                self.assertEqual(len(formatted), len(once))
                self.assertGreater(len(once), 30)
        del formatted[:]


def each_member_alone(exc):
    """The text of a failure as the CLR side gets it, made the plain way: the
    exceptions of its chain as the traceback module walks it, each formatted
    alone by format_exception(chain=False), joined from the last up; an
    exception whose own text holds the text below it stands alone."""
    chain, links, seen = [exc], [], {id(exc)}
    while not (sys.version_info >= (3, 11) and isinstance(chain[-1], BaseExceptionGroup)):
        at = chain[-1]
        nxt, caused = at.__cause__, True
        if nxt is not None and id(nxt) in seen:
            nxt = None
        if nxt is None and not at.__suppress_context__:
            nxt, caused = at.__context__, False
            if nxt is not None and id(nxt) in seen:
                nxt = None
        if nxt is None:
            break
        seen.add(id(nxt))
        chain.append(nxt)
        links.append(caused)

    def own(e, whole=False):
        return "".join(traceback.format_exception(type(e), e, e.__traceback__, chain=whole))

    last = chain[-1]
    text = own(last, sys.version_info >= (3, 11) and isinstance(last, BaseExceptionGroup))
    for e, caused in zip(reversed(chain[:-1]), reversed(links)):
        mine = own(e)
        if text in mine:
            text = mine
        else:
            text += ("\nThe above exception was the direct cause of the following exception:\n\n"
                     if caused else
                     "\nDuring handling of the above exception, another exception occurred:\n\n")
            text += mine
    return text


class FailureTextTest(unittest.TestCase):
    """The text the CLR side gets of a Python failure: each exception of the
    chain as format_exception gives it alone, and a chain that comes back to
    an exception already met ends there, as the traceback module ends it."""

    def setUp(self):
        self.addCleanup(gc.collect)

    def collected(self, action):
        result = sc.stream_ops(Failing(action), [("read", 4)])[0]
        self.assertEqual(result[0], "error")
        self.assertTrue(result[1].startswith("System.Exception: "), result)
        return result[1][len("System.Exception: "):]

    def test_nested_failures_read_as_each_member_formatted_alone(self):
        for name, wrap in [("as is", as_is), ("raised from", caused),
                           ("raised while handling", while_handling),
                           ("its context suppressed", without_context),
                           ("the chain below changed", relinked)]:
            for depth in (0, 1, 3):
                with self.subTest(name, depth=depth):
                    failures = []

                    def action():
                        try:
                            wrap(depth + 1, lambda: r.Image.load(Nested(depth, wrap)))
                        except BaseException as e:
                            failures.append(e)
                            raise
                    text = self.collected(action)
                    self.assertEqual(text, each_member_alone(failures[0]))
                    del failures

    def test_each_failure_of_a_series_reads_as_itself(self):
        # one failure after another, each freed before the next is made
        # (the proxy error that holds it is dropped): the next may take the
        # addresses of the one before, not its text
        for depth in (0, 1, 2):
            for i in range(20):
                with self.subTest(depth=depth, i=i):
                    def action(i=i):
                        if depth == 0:
                            raise OSError("failure %d" % i)
                        try:
                            r.Image.load(Nested(depth - 1, caused))
                        except RuntimeError as e:
                            raise ValueError("failure %d" % i) from e
                    with self.assertRaises(RuntimeError) as cm:
                        r.Image.load(Failing(action))
                    text = str(cm.exception)
                    del cm
                    self.assertEqual(re.findall(r"Error: failure (\d+)\n", text), [str(i)], text)
                    self.assertEqual(text.count("Error: "), 2 * depth + 1, text)

    def test_a_chain_that_comes_back_ends_where_it_does(self):
        # In a child of its own, with a cap on its memory and a time limit:
        # a walk that followed the cycle would grow until one of them ends it.
        # The sanitizers reserve their shadow memory as data, far past any
        # cap, so under them the time limit alone bounds the walk.
        res = support.run_python(textwrap.dedent("""
            import io, json, os, resource, sys, traceback
            import quarel.ruzuvud as r
            import quarel_standin as sc
            if "libasan" not in os.environ.get("LD_PRELOAD", ""):
                cap = 2 << 30
                resource.setrlimit(resource.RLIMIT_DATA, (cap, cap))

            class Failing(io.RawIOBase):
                def __init__(self, action):
                    super().__init__()
                    self.action = action
                def readable(self):
                    return True
                def readinto(self, b):
                    self.action()

            # exceptions a, b, c... each linked to the next by the link
            # named ("cause" or "context"), the last one back to the first
            cases = [
                ("a cause of its own", ["cause"]),
                ("two causes", ["cause", "cause"]),
                ("three causes", ["cause", "cause", "cause"]),
                ("two contexts", ["context", "context"]),
                ("a cause, a context and a cause", ["cause", "context", "cause"]),
            ]
            out = []
            for name, links in cases:
                made = [ValueError("a"), KeyError("b"), OSError("c")][:len(links)]
                def action():
                    for i, link in enumerate(links):
                        setattr(made[i], "__%s__" % link, made[(i + 1) % len(made)])
                    raise made[0]
                result = sc.stream_ops(Failing(action), [("read", 4)])[0]
                a = made[0]
                out.append([name, list(result), "".join(traceback.format_exception(
                    type(a), a, a.__traceback__))])
            print(json.dumps(out))
        """), timeout=60)
        self.assertEqual(res.returncode, 0, res)
        for name, result, expected in json.loads(res.stdout):
            with self.subTest(name):
                # as the traceback module prints it: no text holds another
                self.assertEqual(result, ["error", "System.Exception: " + expected])
                self.assertEqual(expected.count("ValueError: a\n"), 1, expected)

    @unittest.skipUnless(sys.version_info >= (3, 11), "exception groups")
    def test_a_group_below_is_formatted_with_what_it_holds(self):
        def action():
            try:
                raise ExceptionGroup("several", [KeyError("k"), OSError("o")])
            except ExceptionGroup as g:
                raise ValueError("above") from g
        failures = []

        def kept():
            try:
                action()
            except BaseException as e:
                failures.append(e)
                raise
        text = self.collected(kept)
        self.assertEqual(text, each_member_alone(failures[0]))
        self.assertIn("OSError: o", text)
        del failures


class KeptFailureTest(unittest.TestCase):
    """The failure kept for the thread is the module's own: what Python code
    stores in the thread state's dict (which gc.get_objects reaches) under
    the name the module's clean-up uses is never read as it."""

    def test_what_python_code_stores_in_the_thread_dict_is_never_read(self):
        res = support.run_python(textwrap.dedent("""
            import ctypes, gc, io
            import quarel.ruzuvud as r
            KEY = "quarel.ruzuvud.callback_failure"
            # the thread state's dict, which gc.get_objects() also gives once
            # it holds a container
            get_dict = ctypes.pythonapi.PyThreadState_GetDict
            get_dict.restype = ctypes.c_void_p
            get_dict.argtypes = ()
            thread_dict = ctypes.cast(get_dict(), ctypes.py_object).value
            class Failing(io.RawIOBase):
                def readable(self):
                    return True
                def readinto(self, b):
                    raise ValueError("mine")
            def outcome(call):
                try:
                    call()
                except RuntimeError as e:
                    return "%s | %r" % (str(e).splitlines()[0], e.__cause__)
            # A capsule of the guard's name whose record claims this thread
            # state and holds a failure whose text every message contains:
            # read back as the module's own, it would be the cause of each
            # proxy error.  The references it holds are its own.
            class Record(ctypes.Structure):
                _fields_ = [("owner", ctypes.c_void_p), ("exception", ctypes.py_object),
                            ("text", ctypes.py_object), ("guarded", ctypes.c_bool),
                            ("orphaned", ctypes.c_bool)]
            get_state = ctypes.pythonapi.PyThreadState_Get
            get_state.restype = ctypes.c_void_p
            get_state.argtypes = ()
            planted = Record(get_state(), ValueError("planted"), "", True, False)
            for held in (planted.exception, planted.text):
                ctypes.pythonapi.Py_IncRef(ctypes.py_object(held))
            name = ctypes.create_string_buffer(KEY.encode())
            new_capsule = ctypes.pythonapi.PyCapsule_New
            new_capsule.restype = ctypes.py_object
            new_capsule.argtypes = (ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p)
            def capsule():
                return new_capsule(ctypes.addressof(planted), name, None)
            shapes = [(1,), (), None, 42, "text", (ValueError("x"), 1, 2), [1, 2], capsule()]
            for shape in shapes:
                # before any failure was kept, and after one
                for failure in (False, True):
                    if failure:
                        print(outcome(lambda: r.Image.load(Failing())))
                    thread_dict[KEY] = shape
                    print(outcome(lambda: r.Image.load("/nonexistent/x.png")))
                    print(outcome(lambda: r.Image.load(Failing())))
        """), env={"PYTHONMALLOC": ih.debug_allocator()})
        self.assertEqual(res.returncode, 0, res)
        missing = ("Proxy error(System.IO.DirectoryNotFoundException): "
                   "Could not find a part of the path '/nonexistent/x.png'. | None")
        failed = ("Proxy error(System.Exception): Traceback (most recent call last): "
                  "| ValueError('mine'%s)" % ("," if sys.version_info < (3, 7) else ""))
        lines = [l for l in res.stdout.splitlines() if l]
        self.assertEqual(lines, [missing, failed, failed, missing, failed] * 8)

    def test_a_failure_kept_goes_with_its_thread(self):
        class Gone(ValueError):
            pass

        def collect():
            # the CLR side collects the failure and keeps it to itself
            exc = Gone("kept")
            refs.append(weakref.ref(exc))
            result = sc.stream_ops(Failing(raiser(exc)), [("read", 4)])[0]
            self.assertEqual(result[0], "error")

        refs = []
        worker = threading.Thread(target=collect)
        worker.start()
        worker.join()
        gc.collect()
        self.assertIsNone(refs[0]())


if __name__ == "__main__":
    unittest.main()
