"""Asynchronous masking tasks on threads: wait_on_done() waits with the
interpreter lock released, so other Python threads run meanwhile (one of
them ends the wait), and runs the handlers of the signals that come
meanwhile; a task dropped while it runs is let go of at once; a task's own
thread reads its session's Python file through the raw I/O callbacks (also
while the main thread, with no other Python thread started, runs Python
code); a fault of the task comes out of the wait; and many threads with
tasks and synchronous calls neither deadlock nor mix their values.  Every
case runs in a fresh interpreter with a timeout."""
import os
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time
import unittest

import support
from held_calls import FUTEX, sleeping_in
from task_support import PRELUDE, TIMEOUT, TaskCase, end_of

# A fork child that ends through sys.exit, and the time it takes, less what
# it ran and waited for a processor: what a wait in its exit would take,
# however loaded the machine.  Under the sanitizers the fork waits until no
# other thread has run for a while (settle_for_fork).
FORK = """
import warnings
warnings.filterwarnings("ignore", "This process .* is multi-threaded", DeprecationWarning)
settle_for_fork()
pid = os.fork()
if pid == 0:
    sys.exit(0)
start = time.monotonic()
ended, ran, waited = end_of(pid)
_, status = os.waitpid(pid, 0)
print("child", status, ended - start - ran - waited < 1.5)
"""


class TaskLogTest(TaskCase):
    """The task log."""

    def test_the_task_log_keeps_the_last_tasks_only(self):
        # a program that makes a task per request does not grow it for ever
        out = self.run_case("""
            quarel_standin.set_call_logging(False)
            first = gen.object_of(new_task())[1]
            for _ in range(100000):
                task = new_task()
            log = gen.task_log()
            print(len(log), log[0]["serial"] > first, log[-1]["serial"] == gen.object_of(task)[1])
            # and the record of a task made past the bound is its own
            task.run_async()
            task.wait_on_done()
            print(log_of(task)["end"])
        """, timeout=600)
        self.assertEqual(out, ["100000 True True", "done"])


class WaitTest(TaskCase):
    """Waits on tasks: their waiters, their one CLR call, their outcomes, and
    other threads beside them."""

    def test_another_thread_ends_the_wait_while_a_third_runs(self):
        for method, end in (("cancel", "canceled"), ("abort", "aborted")):
            with self.subTest(method):
                out = self.run_case("""
                    gen.script_task(seconds=None, count=1)
                    task = new_task()
                    task.run_async()
                    counter = [0]
                    stop = threading.Event()
                    waiting = threading.Event()
                    def count():
                        while not stop.is_set():
                            counter[0] += 1
                    def end_it():
                        # once the main thread is at its wait and the third
                        # thread has run since
                        waiting.wait(20)
                        while counter[0] <= before:
                            time.sleep(0.01)
                        time.sleep(0.3)
                        task.%s()
                    threads = [threading.Thread(target=count), threading.Thread(target=end_it)]
                    print(task.is_busy)
                    for t in threads:
                        t.start()
                    before = counter[0]
                    waiting.set()
                    task.wait_on_done()
                    moved = counter[0] > before
                    stop.set()
                    for t in threads:
                        t.join()
                    print(moved, task.is_busy, task.is_canceled, log_of(task)["end"])
                """ % method)
                self.assertEqual(out, ["True", "True False %s %s" % (method == "cancel", end)])

    def test_waits_start_one_kept_waiter_that_takes_no_program_signal(self):
        # 200 waits of the main thread start no waiter after its first; 200
        # waits of another thread, made while the main thread's wait holds
        # that waiter, start one more, once (each wait's call goes to a
        # waiter, whose stack a fork child's new threads never take); and
        # the waiters, like the program's own threads, take no signal
        # that the program blocks: one sent stays pending for the program
        out = self.run_case("""
            import signal
            def threads():
                # the threads that live now (a task's thread may still be
                # ending after its task: the waits start none)
                return set(os.listdir("/proc/self/task"))
            task = new_task()
            task.run_async()
            task.wait_on_done()
            # blocked once the waiter runs; the thread started below blocks
            # it too, as started by this one
            signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})
            before = threads()
            for _ in range(200):
                task.wait_on_done()
            print("main thread", len(threads() - before))
            gen.script_task(seconds=None, count=1)
            running = new_task()
            running.run_async()
            seen = []
            def other():
                while log_of(running)["waiting"] == 0:
                    time.sleep(0.01)
                before = threads()
                for _ in range(200):
                    task.wait_on_done()
                seen.append(len(threads() - before))
                running.cancel()
            thread = threading.Thread(target=other)
            thread.start()
            running.wait_on_done()
            thread.join()
            print("another thread", seen[0])
            os.kill(os.getpid(), signal.SIGUSR1)
            got = signal.sigtimedwait({signal.SIGUSR1}, 5)
            print("pending", got is not None and got.si_signo == signal.SIGUSR1)
        """)
        self.assertEqual(out, ["main thread 0", "another thread 1", "pending True"])

    @unittest.skipUnless(len(os.sched_getaffinity(0)) >= 2, "two processors are needed here")
    def test_a_waits_cost_with_its_waiter_on_one_processor_and_on_two(self):
        # waits on an ended task, from the main thread and from another,
        # with the waiter (the thread the first wait starts) and the waiting
        # thread held apart on two processors, and both on one, weighed against
        # each other and against a round trip of a Python lock between two
        # threads held on that one processor: the best of 20 rounds of 100
        # of each, taken by turns.  On two, the hand-over waits through no
        # processor's waking, which costs several times a switch on one; on
        # one, neither side's look for the other keeps it from running
        out = self.run_case("""
            import timeit
            gen.set_logging(False)
            gen.script_task(seconds=0)
            task = new_task()
            task.run_async()
            while task.is_busy:
                time.sleep(0.001)
            before = set(os.listdir("/proc/self/task"))
            task.wait_on_done()
            waiters = set(os.listdir("/proc/self/task")) - before
            # apart: each on one of two halves of the processors, where the
            # scheduler gives it the least busy
            cpus = sorted(os.sched_getaffinity(0))
            one = cpus[0]
            half, other_half = cpus[:len(cpus) // 2], cpus[len(cpus) // 2:]
            def hold(waiter_cpus, caller_cpus):
                for tid in waiters:
                    os.sched_setaffinity(int(tid), waiter_cpus)
                os.sched_setaffinity(0, caller_cpus)
            def measure(name):
                there, back = threading.Lock(), threading.Lock()
                there.acquire()
                back.acquire()
                stop = []
                def echo():
                    os.sched_setaffinity(0, {one})
                    while True:
                        there.acquire()
                        if stop:
                            return
                        back.release()
                echoing = threading.Thread(target=echo)
                echoing.start()
                def round_trip():
                    there.release()
                    back.acquire()
                rounds = {"together": [], "apart": [], "lock": []}
                for _ in range(20):
                    hold({one}, {one})
                    rounds["together"].append(timeit.timeit(task.wait_on_done, number=100))
                    hold(half, other_half)
                    rounds["apart"].append(timeit.timeit(task.wait_on_done, number=100))
                    os.sched_setaffinity(0, {one})
                    rounds["lock"].append(timeit.timeit(round_trip, number=100))
                stop.append(True)
                there.release()
                echoing.join()
                costs[name] = {k: min(v) / 100 * 1e6 for k, v in rounds.items()}
            costs = {}
            measure("main thread")
            thread = threading.Thread(target=measure, args=("another thread",))
            thread.start()
            thread.join()
            print(len(waiters), costs)
        """)
        waiters, _, costs = out[0].partition(" ")
        self.assertEqual(waiters, "1", out)
        for name, cost in sorted(eval(costs).items()):
            with self.subTest(name):
                self.assertLessEqual(cost["apart"], 2 * cost["together"], cost)
                self.assertLessEqual(cost["together"], cost["lock"], cost)

    def threads_started_between_marks(self, code):
        """Runs `code` (after the prelude) under strace and answers the
        threads started between its two marks (getppid calls), as strace
        sees them, and the lines between; `code` prints "done" last."""
        log = os.path.join(tempfile.mkdtemp(), "trace")
        self.addCleanup(shutil.rmtree, os.path.dirname(log))
        program = textwrap.dedent(PRELUDE) + textwrap.dedent(code)
        proc = subprocess.Popen([shutil.which("strace"), "-f", "-qq", "-o", log, "-e",
                                 "trace=clone,clone3,getppid", sys.executable, "-c", program],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=support.child_env())
        try:
            out, err = proc.communicate(timeout=300)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.communicate()
            self.fail("no answer within 300 seconds (a deadlock)")
        if proc.returncode != 0 and b"PTRACE" in err:
            self.skipTest("strace may not trace here: %s" % err.decode().strip())
        self.assertEqual((proc.returncode, out), (0, b"done\n"), err.decode()[-3000:])
        with open(log) as f:
            lines = f.read().splitlines()
        marks = [i for i, line in enumerate(lines) if "getppid(" in line]
        self.assertEqual(len(marks), 2, lines[-5:])
        between = lines[marks[0] + 1:marks[-1]]
        return [line for line in between if "clone" in line and "resumed" not in line], between

    @unittest.skipUnless(shutil.which("strace"), "strace is needed here")
    def test_waits_start_no_thread_after_the_first(self):
        # the threads started between two marks (getppid calls), as strace
        # sees them: 200 waits of the main thread, after its first, and 200
        # of another thread start that thread alone
        started, between = self.threads_started_between_marks("""
            task = new_task()
            task.run_async()
            task.wait_on_done()
            os.getppid()
            for _ in range(200):
                task.wait_on_done()
            other = threading.Thread(target=lambda: [task.wait_on_done() for _ in range(200)])
            other.start()
            other.join()
            os.getppid()
            print("done")
        """)
        self.assertEqual(len(started), 1, between[-5:])

    @unittest.skipUnless(shutil.which("strace"), "strace is needed here")
    def test_the_real_runtimes_tasks_run_on_kept_threads(self):
        # the threads started between two marks (getppid calls), as strace
        # sees them, while 50 tasks start and end one after another, after a
        # first: none of the module's on the real runtime, whose task threads
        # are kept and each runs the next task (the runtime may start one of
        # its own meanwhile, a worker of its thread pool, say: a few at most,
        # where a thread a task would be 50); one a task on the stand-in
        started, between = self.threads_started_between_marks("""
            gen.script_task(seconds=0)
            def one():
                task = new_task()
                task.run_async()
                task.wait_on_done()
            one()
            os.getppid()
            for _ in range(50):
                one()
            os.getppid()
            print("done")
        """)
        if support.ON_REAL_RUNTIME:
            self.assertLess(len(started), 5, started)
        else:
            self.assertEqual(len(started), 50, between[-5:])

    def test_a_wait_makes_its_one_clr_call(self):
        # however far its task has got, the wait is its one CLR call,
        # with the task's handle, and it ends as the task does
        for name, seconds, start in (("never started", "0", False), ("ended", "0", True),
                                     ("running", "0.3", True)):
            with self.subTest(name):
                out = self.run_case("""
                    gen.script_task(seconds=%s, count=1)
                    task = new_task()
                    serial = gen.object_of(task)[1]
                    if %s:
                        task.run_async()
                        time.sleep(0.05)
                    gen.clear_calls()
                    print(task.wait_on_done())
                    calls = gen.calls()
                    print([(c[0] == TASK, c[1], c[2][0][2] == serial) for c in calls])
                    print(task.is_busy)
                """ % (seconds, start))
                self.assertEqual(out, ["None", "[(True, 'call_000_WaitOnDone', True)]", "False"])

    def test_an_exception_of_the_clrs_wait_arrives_while_the_task_runs(self):
        # raised where the wait was called, chained as a raise there is
        out = self.run_case("""
            gen.script_task(seconds=None, count=1)
            task = new_task()
            task.run_async()
            quarel_standin.throw_next(TASK, "call_000_WaitOnDone",
                                      "System.InvalidOperationException", "boom")
            try:
                raise KeyError("handled")
            except KeyError:
                try:
                    task.wait_on_done()
                except RuntimeError as e:
                    print(type(e).__name__, e, repr(e.__context__))
            print(task.is_busy)
            task.cancel()
            print(task.wait_on_done(), log_of(task)["end"])
        """)
        self.assertEqual(out, [
            "RuntimeError Proxy error(System.InvalidOperationException): boom KeyError('handled',)"
            if sys.version_info < (3, 7) else
            "RuntimeError Proxy error(System.InvalidOperationException): boom KeyError('handled')",
            "True", "None canceled"])

    def test_a_fault_of_the_task_comes_out_of_the_wait(self):
        out = self.run_case("""
            gen.script_task(seconds=0.1, fault=("System.InvalidOperationException",
                                                "the decomposition failed"), count=1)
            task = new_task()
            print(task.get_error(), task.is_faulted)
            task.run_async()
            try:
                task.wait_on_done()
            except RuntimeError as e:
                print(type(e).__name__, e)
            print(task.is_faulted, task.is_busy, task.get_error(), log_of(task)["end"])
            other = new_task()
            other.run_async()
            print(other.wait_on_done(), other.is_faulted, other.get_error())
        """)
        self.assertEqual(out, [
            "None False",
            "RuntimeError Proxy error(System.InvalidOperationException): the decomposition failed",
            "True False the decomposition failed faulted",
            "None False None"])

    def test_threads_with_tasks_beside_threads_with_synchronous_calls(self):
        out = self.run_case("""
            from quarel.ruzuvud.fileformats import tga
            gc.collect()
            live = quarel_standin.handle_counts()["live"]
            gen.clear_calls()
            gen.script_task(seconds=0.2)
            waiters_done = threading.Event()
            problems = []
            serials = {}
            loops = {}

            def wait_for_own_task(k):
                for round in range(3):
                    task = new_task()
                    serial = gen.object_of(task)[1]
                    serials.setdefault(k, []).append(serial)
                    task.run_async()
                    task.wait_on_done()
                    if task.is_busy or log_of(task)["end"] != "done":
                        problems.append(("task", k, round))

            def loop_synchronous(k):
                img = gen.instance(tga.TgaImage, "Quarel.Ruzuvud.FileFormats.Tga.TgaImage")
                n = 0
                while not waiters_done.is_set() or n < 50:
                    value = "thread %d call %d" % (k, n)
                    img.author_name = value
                    r.CmykColorHelper.to_cmyk([k, n, 7])
                    if img.author_name != value:
                        problems.append(("value", k, n))
                    n += 1
                    time.sleep(0.001)  # keeps the call log short
                loops[k] = n

            waiters = [threading.Thread(target=wait_for_own_task, args=(k,)) for k in range(4)]
            loopers = [threading.Thread(target=loop_synchronous, args=(k,)) for k in range(3)]
            for t in waiters + loopers:
                t.start()
            for t in waiters:
                t.join()
            waiters_done.set()
            for t in loopers:
                t.join()
            gen.script_task(seconds=0)
            calls = gen.calls()
            for k, own in serials.items():
                for serial in own:
                    for entry in ("call_000_RunAsync", "call_000_WaitOnDone"):
                        n = sum(1 for c in calls if c[0] == TASK and c[1] == entry and
                                c[2][0][2] == serial)
                        if n != 1:
                            problems.append((entry, serial, n))
            # each list argument arrived whole, read on its own caller's call
            read = sorted(tuple(rd[0]) for c, rd in zip(calls, gen.reads())
                          if c[1] == "call_000_ToCmyk")
            sent = sorted((k, n, 7) for k in loops for n in range(loops[k]))
            print(problems, len(serials), all(loops[k] >= 50 for k in loops), read == sent)
            del calls
            gc.collect()
            print(quarel_standin.handle_counts()["live"] == live)
        """)
        self.assertEqual(out, ["[] 4 True True", "True"])


if __name__ == "__main__":
    unittest.main()


class SignalTest(TaskCase):
    """Signals during waits and on the tasks' threads."""

    def test_a_signal_during_the_wait_runs_its_handler(self):
        # as in any wait of the interpreter: Ctrl-C ends it with
        # KeyboardInterrupt and the task goes on; a handler that does not
        # raise lets the wait go on until the task ends
        for name, handler, seconds, expected in (
                ("Ctrl-C", "", "None", ["KeyboardInterrupt True [] None", "canceled"]),
                ("a handler that raises nothing",
                 "signal.signal(signal.SIGINT, lambda *a: seen.append(a[0]))", "1.0",
                 ["None False [2] True", "done"])):
            with self.subTest(name):
                out = self.run_case("""
                    import signal
                    seen = []
                    %s
                    gen.script_task(seconds=%s, count=1)
                    task = new_task()
                    start = time.monotonic()
                    task.run_async()
                    waiting = sigint_in_the_wait()
                    try:
                        waiting.set()
                        outcome = task.wait_on_done()
                    except KeyboardInterrupt as e:
                        outcome = type(e).__name__
                    waited = time.monotonic() - start
                    print(outcome, task.is_busy, seen, waited > 0.9 if seen else None)
                    task.cancel()
                    task.wait_on_done()
                    print(log_of(task)["end"])
                """ % (handler, seconds))
                self.assertEqual(out, expected)

    def test_waits_cut_by_a_timer_keep_no_outcome(self):
        # waits on a failed task, cut again and again by a timer whose
        # handler raises: each ends with the task's failure or the handler's
        # exception, and an outcome that the cut wait gives up is let go of
        out = self.run_case("""
            import signal
            class Cut(Exception):
                pass
            cutting = [False]
            def cut(*args):
                # once an iteration, inside its try
                if cutting[0]:
                    cutting[0] = False
                    raise Cut()
            gen.script_task(seconds=0, fault=("System.InvalidOperationException", "late"),
                            count=1)
            task = new_task()
            task.run_async()
            while task.is_busy:
                time.sleep(0.001)
            signal.signal(signal.SIGALRM, cut)
            endings = set()
            signal.setitimer(signal.ITIMER_REAL, 0.0013, 0.0013)
            for _ in range(3000):
                try:
                    cutting[0] = True
                    try:
                        task.wait_on_done()
                    except (RuntimeError, Cut) as e:
                        endings.add(type(e).__name__)
                    cutting[0] = False
                except Cut:
                    endings.add("Cut")
            signal.setitimer(signal.ITIMER_REAL, 0)
            gc.collect()
            print(sorted(endings), sum(isinstance(o, RuntimeError) for o in gc.get_objects()))
        """)
        self.assertEqual(out, ["['Cut', 'RuntimeError'] 0"])

    def test_a_tasks_thread_blocks_every_signal_but_the_runtimes(self):
        # the thread that a task start makes (or the waiter a first wait
        # makes) blocks every signal but the faults, the traps and SIGRTMIN,
        # which the runtime takes for itself: one that the program blocks
        # stays the program's
        out = self.run_case("""
            import signal
            def masks():
                found = {}
                for name in os.listdir("/proc/self/task"):
                    try:
                        with open("/proc/self/task/%s/status" % name) as f:
                            for line in f:
                                if line.startswith("SigBlk:"):
                                    found[name] = int(line.split()[1], 16)
                    except OSError:
                        pass
                return found
            kept = {signal.SIGSEGV, signal.SIGBUS, signal.SIGFPE, signal.SIGILL, signal.SIGTRAP,
                    signal.SIGRTMIN, signal.SIGKILL, signal.SIGSTOP, 32, 33}
            expected = sum(1 << (n - 1) for n in range(1, 65) if n not in kept)
            # a thread the C library starts blocks everything, its own two
            # signals too, until it has set its starter's mask
            starting = (1 << 64) - 1 - (1 << 8) - (1 << 18)
            def new_masks(before):
                while True:
                    found = {k: v for k, v in masks().items() if k not in before}
                    if found and starting not in found.values():
                        return {hex(v) for v in found.values()}
                    time.sleep(0.01)
            gen.script_task(seconds=None, count=1)
            task = new_task()
            before = masks()
            task.run_async()
            print("task", new_masks(before) == {hex(expected)})
            finished = new_task()
            finished.run_async()
            before = masks()
            finished.wait_on_done()
            print("waiter", new_masks(before) == {hex(expected)})
            task.cancel()
            task.wait_on_done()
        """)
        self.assertEqual(out, ["task True", "waiter True"])

    def test_an_interrupted_wait_lets_go_of_its_task_when_its_call_ends(self):
        # the call goes on after Ctrl-C and holds the task: dropped, the task
        # runs to its own end (a fault, whose exception nobody gets, or the
        # cancel asked before the drop), and is then let go of, with what
        # the call answered; also when it is dropped in an exit function
        # registered after the import and before the first wait
        for name, script, drop in (
                ("faulted", "seconds=0.8, fault=('System.InvalidOperationException', 'late')",
                 "del task"),
                ("canceled", "seconds=None", "task.cancel(); del task")):
            for when in ("now", "in an exit function"):
                with self.subTest(name, when=when):
                    out = self.run_case("""
                        import atexit, signal
                        def let_go():
                            global task
                            %s
                            gc.collect()
                            end = time.monotonic() + 20
                            while (time.monotonic() < end and
                                   quarel_standin.handle_counts()["live"] != live):
                                time.sleep(0.01)
                            (entry,) = [e for e in gen.task_log() if e["serial"] == serial]
                            print(entry["end"], quarel_standin.handle_counts()["live"] == live,
                                  [o for o in gc.get_objects() if isinstance(o, RuntimeError)],
                                  flush=True)
                        if %r != "now":
                            atexit.register(let_go)
                        gc.collect()
                        live = quarel_standin.handle_counts()["live"]
                        gen.script_task(%s, count=1)
                        task = new_task()
                        serial = gen.object_of(task)[1]
                        task.run_async()
                        waiting = sigint_in_the_wait(0.2)
                        try:
                            waiting.set()
                            task.wait_on_done()
                        except KeyboardInterrupt:
                            print("interrupted", task.is_busy, flush=True)
                        if %r == "now":
                            let_go()
                    """ % (drop, when, script, when))
                    self.assertEqual(out, ["interrupted True", "%s True []" % name])

    def test_a_thread_other_than_the_main_one_waits_through_ctrl_c(self):
        # as Event.wait() on such a thread: Ctrl-C interrupts the main
        # thread, and the other thread's wait goes on until its task ends
        out = self.run_case("""
            import signal
            gen.script_task(seconds=1.0, count=1)
            task = new_task()
            start = time.monotonic()
            task.run_async()
            seen = []
            finished = threading.Event()
            def wait():
                seen.append(task.wait_on_done())
                seen.append(time.monotonic() - start > 0.9)
                finished.set()
            threading.Thread(target=wait).start()
            waiting = sigint_in_the_wait()
            try:
                waiting.set()
                finished.wait(20)
            except KeyboardInterrupt:
                print("main interrupted", task.is_busy)
            finished.wait(20)
            print(seen, log_of(task)["end"])
        """)
        self.assertEqual(out, ["main interrupted True", "[None, True] done"])

    def test_waits_cut_short_again_and_again_share_one_call(self):
        # a timeout's handler raises in each of 300 waits on a task that
        # runs on: the first wait's call goes on, each later wait waits for
        # it, and no thread is added for any but the first
        out = self.run_case("""
            import signal
            class Timeout(Exception):
                pass
            armed = [False]
            def expire(*args):
                if armed[0]:
                    armed[0] = False
                    raise Timeout()
            signal.signal(signal.SIGALRM, expire)
            gen.script_task(seconds=None, count=1)
            task = new_task()
            serial = gen.object_of(task)[1]
            task.run_async()
            gen.clear_calls()
            threads = len(os.listdir("/proc/self/task"))
            signal.setitimer(signal.ITIMER_REAL, 0.002, 0.002)
            timeouts = 0
            while timeouts < 300:
                try:
                    armed[0] = True
                    task.wait_on_done()
                except Timeout:
                    timeouts += 1
            signal.setitimer(signal.ITIMER_REAL, 0)
            added = len(os.listdir("/proc/self/task")) - threads
            print(timeouts, added, task.is_busy)
            task.cancel()
            print(task.wait_on_done(), log_of(task)["end"],
                  len([c for c in gen.calls() if c[1] == "call_000_WaitOnDone"]))
        """)
        self.assertEqual(len(out), 2, out)
        timeouts, added, busy = out[0].split()
        self.assertEqual((timeouts, busy), ("300", "True"), out)
        self.assertLessEqual(int(added), 1, out)
        # the last wait waited for the first's call, then made its own: two
        # calls in all
        self.assertEqual(out[1], "None canceled 2")

    def test_python_code_on_a_tasks_thread_runs_under_the_programs_mask(self):
        # a session stream's readinto, or its close as the task lets go of
        # it, on a task's thread, starts a process: it begins with the
        # signal mask of the program's thread that started the task, as
        # from a thread of the program's own, and terminate() ends it
        for name, blocked, where in (("nothing blocked", "set()", "readinto"),
                                     ("SIGUSR1 blocked", "{signal.SIGUSR1}", "readinto"),
                                     ("SIGUSR1 blocked, from close", "{signal.SIGUSR1}",
                                      "close")):
            with self.subTest(name):
                out = self.run_case("""
                    import signal, subprocess
                    signal.pthread_sigmask(signal.SIG_BLOCK, %s)
                    def blocked_of(pid):
                        with open("/proc/%%d/status" %% pid) as f:
                            for line in f:
                                if line.startswith("SigBlk:"):
                                    return int(line.split()[1], 16)
                    def start_and_end():
                        child = subprocess.Popen(
                            [sys.executable, "-c", "import sys; sys.stdin.read()"],
                            stdin=subprocess.PIPE)
                        mask = blocked_of(child.pid)
                        child.terminate()
                        child.stdin.close()  # the end of one that lives through it
                        return mask, child.wait()
                    seen = []
                    class Starter(io.RawIOBase):
                        def readable(self):
                            return True
                        def start(self):
                            if not seen:
                                seen.append(start_and_end())
                                off_main.append(threading.current_thread() is not
                                                threading.main_thread())
                        def readinto(self, b):
                            if %r == "readinto":
                                self.start()
                            with memoryview(b) as m:
                                m[:1] = b"x"
                            return 1
                        def close(self):
                            if %r == "close" and not self.closed:
                                self.start()
                            super().close()
                    off_main = []
                    gen.script_task(seconds=0, read=1, count=1)
                    task = image_masking().load_session(Starter()) \
                        .improve_decomposition_async(None)
                    task.run_async()
                    task.wait_on_done()
                    while not seen:
                        time.sleep(0.01)
                    own = []
                    thread = threading.Thread(target=lambda: own.append(start_and_end()))
                    thread.start()
                    thread.join()
                    print(seen[0][0] == own[0][0], seen[0][1], own[0][1], log_of(task)["end"],
                          off_main)
                """ % (blocked, where, where))
                self.assertEqual(out, ["True -15 -15 done [True]"])


class ProgramEndTest(TaskCase):
    """The program's end beside tasks and waits."""

    def test_a_program_ending_while_a_task_thread_calls_back_ends_cleanly(self):
        # the task's thread is in its session stream's readinto, in Python
        # code that lets go of the interpreter lock, when the main thread
        # ends the program: the interpreter ends that thread as it waits for
        # the lock again, and the thread then waits for the exit, neither
        # unwound on into the frames that called back nor giving back the
        # lock or the objects the callback holds; also when the task was
        # dropped (its thread goes on with the read it is in)
        for name, end, printed in (("kept", "print(task.is_busy)", "True"),
                                   ("dropped", "del task; print('dropped')", "dropped")):
            with self.subTest(name):
                try:
                    res = support.run_python(textwrap.dedent(PRELUDE) + support.SLOW_READS +
                                             textwrap.dedent("""
                        gen.script_task(seconds=None, read=1000)
                        raster = gen.instance(r.RasterImage, "Quarel.Ruzuvud.RasterImage")
                        task = masking.ImageMasking(raster).load_session(Slow()) \\
                            .improve_decomposition_async(None)
                        task.run_async()
                        reading.wait(10)
                        time.sleep(0.1)
                        %s
                    """ % end), timeout=TIMEOUT)
                except subprocess.TimeoutExpired:
                    self.fail("no answer within %d seconds (a hang at exit)" % TIMEOUT)
                self.assertEqual((res.returncode, res.stdout, res.stderr),
                                 (0, printed + "\n", ""), res)

    def test_a_wait_at_every_moment_of_the_end_takes_ctrl_c_as_a_lock_does(self):
        # a wait on a task that runs on, in an exit function registered
        # before the import (it runs after the module's own), in one
        # registered after it, or in a __del__ run as the interpreter
        # finalizes: Ctrl-C, sent once the main thread is seen blocked in
        # the wait, ends it as it ends the interpreter's own lock there (a
        # raising handler with the handler's exception; while finalizing,
        # where the interpreter has put SIGINT back to its default action,
        # the process ends by it)
        for place, expected in (("an exit function registered before the import",
                                 (0, "waiting\n%s\n")),
                                ("an exit function registered after the import",
                                 (0, "waiting\n%s\n")),
                                ("a __del__ run as the interpreter finalizes",
                                 (-signal.SIGINT, "waiting\n"))):
            for name, handler, raised in (("Ctrl-C", "", "KeyboardInterrupt"),
                                          ("a handler that raises",
                                           "signal.signal(signal.SIGINT, stop)", "Stopped")):
                outcomes = {}
                for wait in ("task.wait_on_done", "held.acquire"):
                    with self.subTest(place=place, handler=name, wait=wait):
                        outcomes[wait] = self.interrupted_at_the_end(place, handler, wait)
                        self.assertEqual(outcomes[wait][:2],
                                         (expected[0], expected[1].replace("%s", raised)),
                                         outcomes[wait])
                if len(outcomes) == 2:
                    self.assertEqual(outcomes["task.wait_on_done"][:2],
                                     outcomes["held.acquire"][:2])

    def interrupted_at_the_end(self, place, handler, wait):
        """The exit status, output and error output of a program that
        calls `wait` at `place` (see above), sent SIGINT once its main
        thread is seen blocked there."""
        before = "import atexit\nthe_end = []\natexit.register(lambda: the_end[0]())\n"
        program = textwrap.dedent("""
            import signal
            # the interpreter's own handler, also when this test runs with
            # SIGINT ignored
            signal.signal(signal.SIGINT, signal.default_int_handler)
            %s
        """) % (before if "before" in place else "") + textwrap.dedent(PRELUDE) + textwrap.dedent("""
            import atexit
            class Stopped(Exception):
                pass
            def stop(*args):
                raise Stopped()
            %s
            gen.script_task(seconds=None, count=1)
            task = new_task()
            task.run_async()
            held = threading.Lock()
            held.acquire()
            def wait_there(write=os.write, wait=%s, task=task):
                write(1, b"waiting\\n")
                try:
                    wait()
                    outcome = "answered"
                except BaseException as e:
                    outcome = type(e).__name__
                write(1, outcome.encode() + b"\\n")
                task.cancel()
            class AtTheEnd:
                def __del__(self, wait_there=wait_there):
                    wait_there()
            if %r == "a __del__ run as the interpreter finalizes":
                at_the_end = AtTheEnd()
            elif "before" in %r:
                the_end.append(wait_there)
            else:
                atexit.register(wait_there)
        """) % (handler, wait, place, place)
        with tempfile.TemporaryFile() as err:
            proc = subprocess.Popen([sys.executable, "-c", program], stdout=subprocess.PIPE,
                                    stderr=err, env=support.child_env(
                                        {"QUAREL_STANDIN_CALL_LOG": "1"}))
            try:
                out = b""
                deadline = time.monotonic() + TIMEOUT
                while b"waiting\n" not in out and time.monotonic() < deadline:
                    if select.select([proc.stdout], [], [], 1)[0]:
                        got = os.read(proc.stdout.fileno(), 4096)
                        if not got:
                            break
                        out += got
                if b"waiting\n" in out:
                    # its main thread in a futex wait, twice in a row
                    seen = 0
                    while seen < 2 and time.monotonic() < deadline:
                        seen = seen + 1 if sleeping_in(proc.pid, FUTEX) else 0
                        time.sleep(0.01)
                    proc.send_signal(signal.SIGINT)
                try:
                    rest, _ = proc.communicate(timeout=TIMEOUT)
                except subprocess.TimeoutExpired:
                    self.fail("no end within %d seconds of SIGINT (it took no Ctrl-C): %r"
                              % (TIMEOUT, out))
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
            err.seek(0)
            return (proc.returncode, (out + rest).decode("utf-8", "replace"),
                    err.read().decode("utf-8", "replace"))

    def test_the_exit_waits_once_for_all_running_tasks(self):
        # each of ten tasks is stopped at the exit: a fork child has none of
        # its parent's task threads, and a task thread in a Python callback
        # never comes back once the interpreter has finished; neither is
        # waited for (once per task, that was ten times two seconds)
        ten_running = """
            gen.script_task(seconds=None)
            tasks = [new_task() for _ in range(10)]
            for task in tasks:
                task.run_async()
        """
        ten_reading = """
            gen.script_task(seconds=None, read=100000)
            raster = gen.instance(r.RasterImage, "Quarel.Ruzuvud.RasterImage")
            tasks = [masking.ImageMasking(raster).load_session(Slow())
                     .improve_decomposition_async(None) for _ in range(10)]
            for task in tasks:
                task.run_async()
            reading.wait(10)
            time.sleep(0.2)
        """
        for name, program, expected in (
                ("a fork child of a program with ten running tasks",
                 textwrap.dedent(ten_running) + FORK, "child 0 True"),
                ("a program that ends while ten tasks read its Python streams", ten_reading,
                 None)):
            with self.subTest(name):
                self.assert_ends_at_once(program, expected)

    def test_a_wait_whose_call_goes_on_keeps_neither_the_exit_nor_a_fork_child(self):
        # the CLR call of a wait goes on on its waiter thread, into a task
        # that never ends by itself, while the program ends or forks: after
        # Ctrl-C ended the wait, or while another thread still waits
        interrupted = """
            import signal
            gen.script_task(seconds=None, count=1)
            task = new_task()
            task.run_async()
            waiting = sigint_in_the_wait(0.2)
            try:
                waiting.set()
                task.wait_on_done()
            except KeyboardInterrupt:
                pass
            print("waiting", task.is_busy)
        """
        other_thread = """
            gen.script_task(seconds=None, count=1)
            task = new_task()
            task.run_async()
            threading.Thread(target=task.wait_on_done, daemon=True).start()
            time.sleep(0.2)
            print("waiting", task.is_busy)
        """
        for start_name, start in (("Ctrl-C ended the wait", interrupted),
                                  ("another thread waits", other_thread)):
            for end_name, end, child in (("the program ends", "", None),
                                         ("a fork child exits", FORK, "child 0 True")):
                with self.subTest(start_name + ", " + end_name):
                    lines = self.assert_ends_at_once(textwrap.dedent(start) + end,
                                                     "waiting True")
                    if child is not None:
                        self.assertEqual(lines[1], child)

    def assert_ends_at_once(self, program, expected):
        """Runs `program` after the prelude, checks that it ends cleanly
        within 1.5 seconds of its last line, less the time it waited for a
        processor, and that its first line printed is `expected` (None:
        anything); answers the lines it printed."""
        program = (textwrap.dedent(PRELUDE) + support.SLOW_READS + textwrap.dedent(program) +
                   "print('ending', time.monotonic(), *schedstat('/proc/thread-self/schedstat'), "
                   "flush=True)\n")
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            proc = subprocess.Popen([sys.executable, "-c", program], stdout=out, stderr=err,
                                    env=support.child_env())
            end = end_of(proc.pid, TIMEOUT)
            if end is None:
                proc.kill()
                proc.wait()
                self.fail("no answer within %d seconds (a hang at exit)" % TIMEOUT)
            ended, ran, waited = end
            proc.wait()
            out.seek(0)
            err.seek(0)
            res = support.Result(proc.returncode, out.read().decode("utf-8", "replace"),
                                 err.read().decode("utf-8", "replace"))
        self.assertEqual((res.returncode, res.stderr), (0, ""), res)
        lines = res.stdout.splitlines()
        if expected is not None:
            self.assertEqual(lines[0], expected)
        word, when, ran_then, waited_then = lines[-1].split()
        self.assertEqual(word, "ending")
        self.assertLess(ended - float(when) - (ran - float(ran_then)) - (waited - float(waited_then)), 1.5,
                        res)
        return lines

    def test_a_wait_at_the_programs_end_answers(self):
        # a __del__ run as the interpreter finalizes waits on an ended task
        # (or one that failed): its waiter makes the call, as at any other
        # moment, and the wait answers with the call's outcome; also after a
        # wait of the main thread made earlier (its waiter kept)
        for name, fault, earlier in (
                ("ended", None, False), ("failed", ("System.InvalidOperationException", "late"),
                                         False),
                ("ended, after an earlier wait", None, True)):
            with self.subTest(name):
                program = """
                    gen.script_task(seconds=0, fault=%r, count=1)
                    task = new_task()
                    task.run_async()
                    while task.is_busy:
                        time.sleep(0.001)
                    if %r:
                        other = new_task()
                        other.run_async()
                        other.wait_on_done()
                    class AtTheEnd:
                        def __del__(self, write=os.write, task=task, failure=Exception):
                            try:
                                text = repr(task.wait_on_done())
                            except failure as e:
                                text = str(e)
                            write(1, ("waited at the end: %%s\\n" %% text).encode())
                    at_the_end = AtTheEnd()
                """ % (fault, earlier)
                try:
                    res = support.run_python(textwrap.dedent(PRELUDE) + textwrap.dedent(program),
                                             timeout=TIMEOUT)
                except subprocess.TimeoutExpired:
                    self.fail("no answer within %d seconds (a hang at exit)" % TIMEOUT)
                answer = ("Proxy error(System.InvalidOperationException): late" if fault
                          else "None")
                self.assertEqual((res.returncode, res.stdout, res.stderr),
                                 (0, "waited at the end: %s\n" % answer, ""), res)

    def test_an_abandoned_wait_whose_task_fails_as_the_program_ends(self):
        # Ctrl-C (here a handler that raises once) ends the wait; the task
        # fails as the interpreter finalizes: the waiter ends that call
        # without touching the interpreter, and a wait of a __del__ run
        # then waits for its end and answers with the task's fault
        program = """
            import signal
            class Interrupted(Exception):
                pass
            armed = [False]
            def interrupt(*args):
                if armed[0]:
                    armed[0] = False
                    raise Interrupted()
            signal.signal(signal.SIGINT, interrupt)
            gen.script_task(seconds=1.5, fault=("System.InvalidOperationException", "late"),
                            count=1)
            task = new_task()
            serial = gen.object_of(task)[1]
            task.run_async()
            interrupted = threading.Event()
            def send():
                # until the handler has raised in the wait (a signal that
                # comes before the wait blocks is taken only by the next)
                while not interrupted.is_set():
                    os.kill(os.getpid(), signal.SIGINT)
                    time.sleep(0.01)
            sender = threading.Thread(target=send)
            sender.start()
            try:
                armed[0] = True
                task.wait_on_done()
            except Interrupted:
                print("interrupted", task.is_busy, flush=True)
            interrupted.set()
            sender.join()
            class AtTheEnd:
                # as the interpreter finalizes: once the task has failed
                def __del__(self, write=os.write, sleep=time.sleep, log=gen.task_log,
                            serial=serial, task=task, failure=Exception):
                    while [e["end"] for e in log() if e["serial"] == serial] != ["faulted"]:
                        sleep(0.01)
                    try:
                        text = repr(task.wait_on_done())
                    except failure as e:
                        text = str(e)
                    write(1, ("failed at the end: %s\\n" % text).encode())
            at_the_end = AtTheEnd()
        """
        try:
            res = support.run_python(textwrap.dedent(PRELUDE) + textwrap.dedent(program),
                                     timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail("no answer within %d seconds (a hang at exit)" % TIMEOUT)
        self.assertEqual((res.returncode, res.stdout, res.stderr),
                         (0, "interrupted True\nfailed at the end: Proxy error"
                             "(System.InvalidOperationException): late\n", ""), res)


class TaskReadTest(TaskCase):
    """A task's reads of its session's file on its own thread."""

    def test_a_task_reads_its_sessions_file_on_its_own_thread(self):
        for name, source, call in (
                ("decompose from a file", "open(path, 'rb')", "session.decompose_async()"),
                ("improve from a byte stream", "io.BytesIO(data)",
                 "session.improve_decomposition_async(None)")):
            with self.subTest(name):
                out = self.run_case("""
                    data = bytes(range(256)) * 24 + b"tail"
                    path = os.path.join(tempfile.mkdtemp(), "session.bin")
                    with open(path, "wb") as f:
                        f.write(data)
                    stream = %s
                    session = image_masking().load_session(stream)
                    gen.script_task(seconds=0, read=5000, count=1)
                    task = %s
                    task.run_async()
                    task.wait_on_done()
                    entry = log_of(task)
                    print(entry["read"] == data[:5000], entry["own_thread"], entry["end"],
                          stream.tell())
                    gen.script_task(seconds=0, read=len(data) + 100, count=1)
                    stream.seek(6000)
                    rest = %s
                    rest.run_async()
                    rest.wait_on_done()
                    print(log_of(rest)["read"] == data[6000:])
                """ % (source, call, call))
                self.assertEqual(out, ["True True done 5000", "True"])

    def test_a_task_reads_while_the_main_thread_runs_python_code(self):
        # no Python thread was started and the main thread keeps the
        # interpreter lock, running Python code, while the task's own thread
        # reads the session's byte stream through the raw I/O callbacks: the
        # task's thread must find the lock made and wait for its turn
        out = self.run_case("""
            data = bytes(range(256)) * 24
            session = image_masking().load_session(io.BytesIO(data))
            gen.script_task(seconds=0, read=5000, count=1)
            task = session.improve_decomposition_async(None)
            task.run_async()
            end = time.monotonic() + 1.0
            spins = 0
            while time.monotonic() < end:
                spins += 1
            task.wait_on_done()
            entry = log_of(task)
            print(entry["read"] == data[:5000], entry["own_thread"], entry["end"])
        """)
        self.assertEqual(out, ["True True done"])

    def test_a_task_dropped_while_its_thread_runs_is_let_go_at_once(self):
        # the release asks the task to stop and waits for nothing: a task's
        # thread that reads its session's byte stream needs the interpreter
        # lock, which the releasing thread holds; the thread ends the task
        # as released and frees it
        # (a task told to stop before its release may end as told)
        for name, drop, ends in (
                ("del", "del task", ()),
                ("del after cancel", "task.cancel(); del task", ("canceled",)),
                ("del after abort", "task.abort(); del task", ("aborted",)),
                ("freed by a collection", "cycle = [task]; cycle.append(cycle); del task, cycle; "
                                          "gc.collect()", ())):
            for reading in (0, 300):
                with self.subTest(name, read=reading):
                    out = self.run_case("""
                        data = bytes(range(256)) * 4
                        session = image_masking().load_session(io.BytesIO(data))
                        live = quarel_standin.handle_counts()["live"]
                        gen.script_task(seconds=None, read=%d, count=1)
                        task = session.improve_decomposition_async(None)
                        serial = gen.object_of(task)[1]
                        task.run_async()
                        %s
                        print("let go")
                        end = time.monotonic() + 20
                        while time.monotonic() < end:
                            (entry,) = [e for e in gen.task_log() if e["serial"] == serial]
                            if entry["end"] is not None:
                                break
                            time.sleep(0.01)
                        print(entry["end"], (entry["read"] or b"") == data[:%d],
                              quarel_standin.handle_counts()["live"] == live)
                    """ % (reading, drop, reading))
                    self.assertEqual(out[0], "let go")
                    end, rest = out[1].split(" ", 1)
                    self.assertIn(end, ("released",) + ends)
                    self.assertEqual(rest, "True True")
