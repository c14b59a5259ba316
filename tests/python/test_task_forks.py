"""Fork children of a process with tasks, waits and calls beside them: each
child answers (its calls, its own threads, thread pools and tasks, its
collections and its own forks), or, where a thread of the parent could not
leave the runtime within the fork's bound, is told that it cannot use it;
none dies or hangs.  Every case runs in a fresh interpreter with a
timeout."""
import os
import sys
import textwrap
import unittest

import support
from task_support import FULL_FORK_ROWS, UNDER_ASAN, TaskCase

# Forks in a process with threads, and the end of a child: its exit
# status, or "hung" once a watcher has seen it, look after look for half a
# second, with no thread but one, waiting on a lock (a futex wait) that no
# other thread can give back, and having run no further meanwhile (a
# child whose last other thread has just ended may be seen so at one
# look).  The child is reaped only once the watcher no longer looks at it,
# so that it kills no other process that was given the child's number.
FORKS = """
import warnings
warnings.filterwarnings("ignore", "This process .* is multi-threaded", DeprecationWarning)
def sighting(pid):
    # a single-threaded process in a futex wait: the wait, and the time it
    # has run; None for any other
    try:
        with open("/proc/%d/status" % pid) as f:
            if "\\nThreads:\\t1\\n" not in f.read():
                return None
        with open("/proc/%d/syscall" % pid) as f:
            call = f.read().split()
        with open("/proc/%d/stat" % pid) as f:
            ran = f.read().rpartition(")")[2].split()[11:13]
    except OSError:
        return None
    if len(call) > 2 and call[0] == "202" and int(call[2], 16) & 0x7f in (0, 9):
        return call, ran
    return None
watched, seen_hung, hung_stacks = [None], set(), []
watching = threading.Lock()
def stack_of(pid):
    # where a hung child waits, for the failure's text: its stack where gdb
    # is here, else its call
    import shutil, subprocess
    if shutil.which("gdb"):
        got = subprocess.run(["gdb", "-batch", "-p", str(pid), "-ex", "bt 30"], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, timeout=120).stdout.decode(errors="replace")
        return " | ".join(line for line in got.splitlines() if line.startswith("#"))
    with open("/proc/%d/syscall" % pid) as f:
        return "in the call " + f.read().strip()
def watch():
    last, same = None, 0
    while True:
        with watching:
            pid = watched[0]
            seen = sighting(pid) if pid is not None else None
            same = same + 1 if seen is not None and seen == last else 0
            last = seen
            if same >= 50:
                seen_hung.add(pid)
                try:
                    hung_stacks.append(stack_of(pid))
                except Exception as e:
                    hung_stacks.append("no stack: %r" % e)
                os.kill(pid, 9)
                last, same = None, 0
        time.sleep(0.01)
threading.Thread(target=watch, daemon=True).start()
def end_of(pid):
    watched[0] = pid
    # ended, not yet reaped: the watcher, once out of its look, looks no more
    os.waitid(os.P_PID, pid, os.WEXITED | os.WNOWAIT)
    with watching:
        watched[0] = None
    _, status = os.waitpid(pid, 0)
    return "hung" if pid in seen_hung else status
"""

# Before 3.7 the fork is held inside the C library's fork(), where the
# interpreter lock may not be let go of: a thread called back from inside a
# CLR call cannot come out, and the child is refused.
FORK_WAITS_FOR_CALLBACKS = sys.version_info >= (3, 7)

# What a fork child starts of its own: a thread, a thread pool, a task;
# and its collections, of a text of a mebibyte (`tag.value`) read 30 times.
OWN = """
import warnings
warnings.filterwarnings("ignore", "This process .* is multi-threaded", DeprecationWarning)
from concurrent.futures import ThreadPoolExecutor
from quarel.ruzuvud.fileformats.tiff.tifftagtypes import TiffByteType
tag = TiffByteType(7)
tag.value = "x" * 1000000
def deep(k):
    # a little recursion through C code on the thread's stack
    return k and sum(map(deep, [k - 1])) + 1
def own_thread():
    t = threading.Thread(target=deep, args=(300,))
    t.start()
    t.join()
def own_pool():
    with ThreadPoolExecutor(4) as pool:
        list(pool.map(deep, [200] * 16))
def own_task():
    gen.script_task(seconds=0, count=1)
    task = new_task()
    task.run_async()
    task.wait_on_done()
def collect():
    return sum(len(tag.value) for _ in range(30))
"""


class ForkTest(TaskCase):
    """Fork children beside the parent's threads."""

    def test_a_fork_child_drops_the_tasks_of_its_parent(self):
        # the child starts threads of its own, which its C library gives
        # the descriptors of the parent's threads, and then lets go of a
        # task that ran in the parent: by del, or as it exits
        for how, drop in (("del", "del task; print('dropped', flush=True)"),
                          ("at the exit", "print('dropped', flush=True)")):
            with self.subTest(how):
                out = self.run_case(FORKS + textwrap.dedent("""
                    tasks = []
                    for _ in range(4):
                        gen.script_task(seconds=0, count=1)
                        tasks.append(new_task())
                        tasks[-1].run_async()
                    while any(t.is_busy for t in tasks):
                        time.sleep(0.001)
                    task = tasks[0]
                    pid = os.fork()
                    if pid == 0:
                        hold = threading.Event()
                        own = [threading.Thread(target=hold.wait, daemon=True) for _ in range(8)]
                        for t in own:
                            t.start()
                        del tasks
                        %s
                        sys.exit(0)
                    _, status = os.waitpid(pid, 0)
                    print("child", status)
                """) % drop)
                self.assertEqual(out, ["dropped", "child 0"])

    def test_fork_children_of_busy_threads_all_end(self):
        # children forked while other threads start tasks read their tasks'
        # state; children forked while other threads wait on ended tasks, or
        # while threads that each make one call end (a thread per request),
        # make calls that collect; children forked beside idle or running
        # task threads, threads waiting on running tasks, threads that load
        # through a Python stream's callbacks or that made a call and ended
        # start a thread, a thread pool or a task of their own (whose stacks
        # their C library takes from its parent's threads) and then
        # collect: each child ends, and answers, or is told that it cannot
        # use the runtime (which the fork keeps to the rare child forked
        # while a thread could not leave the runtime in time; a
        # single-threaded child seen waiting on a lock is one that nothing
        # can wake)
        self.busy_loops()
        starting = """
            gen.script_task(seconds=0)
            made = []
            def work(k):
                while not stop.is_set():
                    task = new_task()
                    task.run_async()
                    made.append(task)
                    del made[:-20]
        """
        waiting = """
            gen.script_task(seconds=0)
            def work(k):
                task = new_task()
                task.run_async()
                while not stop.is_set():
                    task.wait_on_done()
        """
        faulting = """
            gen.script_task(seconds=0, fault=("System.InvalidOperationException", "late"))
            def work(k):
                task = new_task()
                task.run_async()
                while not stop.is_set():
                    try:
                        task.wait_on_done()
                    except RuntimeError:
                        pass
        """
        idle = """
            gen.script_task(seconds=0, count=4)
            ended = [new_task() for _ in range(4)]
            for task in ended:
                task.run_async()
            for task in ended:
                task.wait_on_done()
            def work(k):
                stop.wait()
        """
        # each worker starts a task that runs until the end, and then waits
        # for the end, or on its task
        running_tasks, waiting_on_running = ("""
            gen.script_task(seconds=None)
            each_runs_a_task = True
            def work(k):
                task = new_task()
                task.run_async()
                running.append(task)
                %s
        """ % then for then in ("stop.wait()", "task.wait_on_done()"))
        loading = """
            class Slow(io.RawIOBase):
                # a stream the load reads a byte a call of, with a pause in
                # each call (the interpreter lock let go of)
                def __init__(self):
                    self.calls = 0
                def readable(self):
                    return True
                def readinto(self, b):
                    self.calls += 1
                    time.sleep(0.001)
                    if self.calls > 20:
                        return 0
                    b[0] = 66
                    return 1
            def work(k):
                while not stop.is_set():
                    try:
                        r.Image.load(Slow())
                    except RuntimeError:
                        pass
        """
        kept_running = """
            gen.script_task(seconds=None)
            start_before_fork = True
            def work(k):
                stop.wait()
        """
        calling = """
            # (the call log would keep every text read, a mebibyte each)
            quarel_standin.set_call_logging(False)
            def work(k):
                while not stop.is_set():
                    # one call, then the thread ends
                    t = threading.Thread(target=lambda: %s)
                    t.start()
                    t.join()
        """
        # the real runtime's children are the ones at stake (200 of them on
        # one interpreter); under the sanitizers a child forked while
        # another thread allocates can wait for the sanitizer allocator's
        # lock for ever
        many = 200 if FULL_FORK_ROWS and not UNDER_ASAN else 40
        some = 100 if FULL_FORK_ROWS and not UNDER_ASAN else 20
        # what a child starts of its own before it collects
        thread, pool, task = ("(%s(), collect())[1]" % own
                              for own in ("own_thread", "own_pool", "own_task"))
        rows = []
        for name, work, threads, children, child, answer in (
                ("threads start tasks; children read them", starting, 3, 200,
                 "sum(t.is_busy for t in list(made)) >= 0", True),
                ("threads wait on ended tasks; children collect", waiting, 6, many,
                 "sum(len(tag.value) for _ in range(30))", 30000000),
                ("a thread waits on an ended task; children collect", waiting, 1, many,
                 "sum(len(tag.value) for _ in range(30))", 30000000),
                ("threads make a call and end; children collect", calling % "tag.value", 3, many,
                 "sum(len(tag.value) for _ in range(30))", 30000000),
                # a call of the objects' own service (the hash), not of a
                # wrapped type's binding
                ("threads hash an object and end; children collect", calling % "hash(tag)", 3,
                 many, "sum(len(tag.value) for _ in range(30))", 30000000),
                # each callback with the exception of a faulted task steps out
                # of the hold while it waits for the interpreter lock
                ("threads wait on faulted tasks; children collect", faulting, 4, many,
                 "sum(len(tag.value) for _ in range(30))", 30000000),
                # a fork at once after a start that started a task thread
                ("children forked right after a task's start collect", kept_running, 1, 60,
                 "sum(len(tag.value) for _ in range(30))", 30000000),
                ("beside idle task threads, children start a task", idle, 1, some, task, 30000000),
                ("beside idle task threads, children start a thread", idle, 1, some, thread,
                 30000000),
                ("beside running tasks, children start a thread pool", running_tasks, 3, some, pool,
                 30000000),
                ("beside running tasks, children start a task", running_tasks, 3, some, task,
                 30000000),
                ("beside threads waiting on running tasks, children start a thread pool",
                 waiting_on_running, 3, some, pool, 30000000),
                ("beside threads loading through callbacks, children start a thread", loading, 2,
                 some, thread, 30000000),
                ("beside threads loading through callbacks, children start a thread pool", loading,
                 2, some, pool, 30000000),
                ("beside threads that made a call and ended, children start a thread pool",
                 calling % "tag.value", 3, some, pool, 30000000)):
            if work is loading and not FORK_WAITS_FOR_CALLBACKS:
                # the child of a fork beside a callback is refused there
                continue
            rows.append((name, children, FORKS + textwrap.dedent("""
                    from quarel.ruzuvud.fileformats.tiff.tifftagtypes import TiffByteType
                    tag = TiffByteType(7)
                    tag.value = "x" * 1000000
                    stop = threading.Event()
                    running = []
                """) + OWN + textwrap.dedent(work) + textwrap.dedent("""
                    workers = [threading.Thread(target=work, args=(k,)) for k in range(%d)]
                    for t in workers:
                        t.start()
                    while globals().get("each_runs_a_task") and len(running) < len(workers):
                        time.sleep(0.01)
                    ended = hung = refused = 0
                    other = []
                    for _ in range(%d):
                        if globals().get("start_before_fork"):
                            # every earlier task still runs: this start
                            # starts a task thread
                            running.append(new_task())
                            running[-1].run_async()
                        pid = os.fork()
                        if pid == 0:
                            try:
                                answer = %s
                            except RuntimeError as e:
                                os._exit(3 if "cannot be used in this child" in str(e) else 4)
                            os._exit(0 if answer == %r else 5)
                        outcome = end_of(pid)
                        ended += outcome == 0
                        hung += outcome == "hung"
                        refused += outcome == 3 << 8
                        if outcome not in (0, "hung", 3 << 8):
                            other.append(outcome)
                    stop.set()
                    for task in running:
                        task.cancel()
                    for t in workers:
                        t.join()
                    print(ended + refused, hung, refused <= max(1, %d // 100))
                    if other:
                        # the wait statuses of children that ended otherwise
                        print("other endings:", other)
                    for stack in hung_stacks:
                        print("a hung child's stack:", stack)
                """) % (threads, children, child, answer, children)))
        # each row's children fork from a process of its own, three rows at
        # a time
        outcomes = self.run_cases([code for _, _, code in rows], timeout=600)
        for (name, children, _), res in zip(rows, outcomes):
            with self.subTest(name):
                self.assertEqual(self.answer_of(res, 600), ["%d 0 True" % children])

    def test_a_fork_pool_beside_waiting_threads(self):
        # the fork start method's workers, forked while three threads wait
        # on ended tasks, each read a large text 30 times; or, forked after
        # the parent ran tasks, each job starts a task of its own first
        self.busy_loops()
        for name, job in (("read", "collect()"), ("start a task, then read", "(own_task(), collect())[1]")):
            with self.subTest(name):
                out = self.run_case(textwrap.dedent("""
                    import multiprocessing
                    stop = threading.Event()
                    gen.script_task(seconds=0)
                    def work():
                        task = new_task()
                        task.run_async()
                        while not stop.is_set():
                            task.wait_on_done()
                """) + OWN + textwrap.dedent("""
                    def job(k):
                        return %s
                    workers = [threading.Thread(target=work) for _ in range(3)]
                    for t in workers:
                        t.start()
                    answers = []
                    for _ in range(3):
                        with multiprocessing.get_context("fork").Pool(4) as pool:
                            answers += pool.map(job, range(16))
                    stop.set()
                    for t in workers:
                        t.join()
                    print(len(answers), set(answers))
                """) % job, timeout=300)
                self.assertEqual(out, ["48 {30000000}"])

    def test_each_generation_of_children_forks_beside_threads_that_called_and_ended(self):
        # a child has no finalizer thread, and its own forks wait for none:
        # each of three generations has a thread make a call and end, starts
        # a task and waits on it, and forks the next, which answers
        out = self.run_case(OWN + textwrap.dedent("""
            def generation(depth):
                t = threading.Thread(target=lambda: len(tag.value))
                t.start()
                t.join()
                own_task()
                if depth == 3:
                    return collect() == 30000000
                pid = os.fork()
                if pid == 0:
                    os._exit(0 if generation(depth + 1) else 5)
                _, status = os.waitpid(pid, 0)
                return status == 0
            print("every generation answered", generation(0))
        """), timeout=120)
        self.assertEqual(out, ["every generation answered True"])

    @unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0,
                         "a change of the process's user needs root")
    def test_children_of_a_process_that_changed_its_user(self):
        # a process that gave up root is no longer dumpable: the fork cannot
        # read its threads' calls in /proc, and judges them by their state;
        # its children, forked while threads make a call and end, start a
        # thread pool and collect
        self.busy_loops()
        children = 100 if FULL_FORK_ROWS and not UNDER_ASAN else 20
        out = self.run_case(FORKS + OWN + textwrap.dedent("""
            quarel_standin.set_call_logging(False)
            # (what the cases import, imported first: the interpreter's
            # folders may not be this user's to read)
            import concurrent.futures.thread
            os.setgid(65534)
            os.setgroups([])
            os.setuid(65534)
            stop = threading.Event()
            def work():
                while not stop.is_set():
                    t = threading.Thread(target=lambda: tag.value)
                    t.start()
                    t.join()
            workers = [threading.Thread(target=work) for _ in range(3)]
            for t in workers:
                t.start()
            outcomes = []
            for _ in range(%d):
                pid = os.fork()
                if pid == 0:
                    try:
                        own_pool()
                        answer = collect()
                    except RuntimeError as e:
                        os._exit(3 if "cannot be used in this child" in str(e) else 4)
                    os._exit(0 if answer == 30000000 else 5)
                outcomes.append(end_of(pid))
            stop.set()
            for t in workers:
                t.join()
            refused = outcomes.count(3 << 8)
            print(outcomes.count(0) + refused, refused <= 1,
                  sorted(set(o for o in outcomes if o not in (0, 3 << 8)), key=str))
            for stack in hung_stacks:
                print("a hung child's stack:", stack)
        """) % children, timeout=600)
        self.assertEqual(out, ["%d True []" % children])

    def test_a_child_forked_beside_a_thread_that_stays_in_a_callback_is_refused(self):
        # a thread whose Python stream's read, called back from inside its
        # load, waits past the fork's bound keeps the CLR's frames on a
        # stack that the child's C library hands to its new threads: the
        # child is refused, whatever threads it starts, and exits with its
        # objects alive without a word; a thread whose read ends once the
        # fork waits for it (the interpreter lock let go of) ends its load,
        # and the child answers.  The parent goes on as before.
        out = self.run_case(textwrap.dedent("""
        """) + OWN + textwrap.dedent("""
            def child_answer():
                try:
                    own_pool()
                    return collect()
                except RuntimeError as e:
                    return str(e)
            for stays in (True,) + ((False,) if %r else ()):
                inside, out_again, forking = threading.Event(), threading.Event(), threading.Event()
                class Held(io.RawIOBase):
                    def readable(self):
                        return True
                    def readinto(self, b):
                        inside.set()
                        # past the bound, or until the fork lets it run
                        (out_again if stays else forking).wait()
                        return 0
                def load():
                    try:
                        r.Image.load(Held())
                    except RuntimeError:
                        pass
                loading = threading.Thread(target=load)
                loading.start()
                inside.wait()
                forking.set()
                pid = os.fork()
                if pid == 0:
                    print(stays, child_answer(), flush=True)
                    sys.exit(0)
                _, status = os.waitpid(pid, 0)
                out_again.set()
                loading.join()
                print("parent", status, len(tag.value))
        """) % FORK_WAITS_FOR_CALLBACKS, timeout=120)
        refused = ("the runtime cannot be used in this child process: it was forked while 1 "
                   "thread of the parent was inside the runtime; use the 'spawn' or "
                   "'forkserver' start method of multiprocessing")
        self.assertEqual(out, ["True " + refused, "parent 0 1000000"] +
                         ["False 30000000", "parent 0 1000000"] * FORK_WAITS_FOR_CALLBACKS)

    def test_a_child_forked_beside_a_save_waiting_for_a_pipes_reader_is_refused(self):
        # a save into a pipe that no one reads waits in its open with the
        # interpreter lock let go of inside its CLR call, the CLR's frames
        # on its stack, for as long as no reader comes: a child forked
        # meanwhile (past the fork's bound) is refused, and exits cleanly;
        # the parent's save ends with its bytes once the parent reads
        out = self.run_case("""
            from quarel.ruzuvud import Color
            from quarel.ruzuvud.fileformats.bmp import BmpImage
            pipe = os.path.join(tempfile.mkdtemp(), "pipe")
            os.mkfifo(pipe)
            saver = []
            def save():
                saver.append(os.readlink("/proc/thread-self").rsplit("/", 1)[1])
                BmpImage(30, 20).save(pipe)
            def opening():
                # the saver in its open of the pipe for writing (openat:
                # 257 on x86-64, 56 on AArch64)
                try:
                    with open("/proc/self/task/%s/syscall" % saver[0]) as f:
                        call = f.read().split()
                    return call[0] in ("257", "56") and int(call[3], 16) & os.O_ACCMODE == os.O_WRONLY
                except (IndexError, OSError, ValueError):
                    return False
            saving = threading.Thread(target=save)
            saving.start()
            while not opening():
                time.sleep(0.005)
            pid = os.fork()
            if pid == 0:
                try:
                    said = "answered %d" % Color.from_argb(1, 2, 3, 4).g
                except RuntimeError as e:
                    said = str(e)
                print(said, flush=True)
                os._exit(0)
            _, status = os.waitpid(pid, 0)
            with open(pipe, "rb") as f:
                got = f.read()
            saving.join()
            print("parent", status, got[:2], flush=True)
        """, timeout=120)
        refused = ("the runtime cannot be used in this child process: it was forked while 1 "
                   "thread of the parent was inside the runtime; use the 'spawn' or "
                   "'forkserver' start method of multiprocessing")
        self.assertEqual(out, [refused, "parent 0 b'BM'"])

    def test_a_child_forked_inside_a_streams_read_forks_again(self):
        # a fork from inside a Python stream's read, called back from the
        # CLR call that loads it (its thread is the forking one, whose
        # frames the child keeps): the child's load goes on, and the child
        # forks again, from inside that read or after its load, and its
        # own children answer as it does
        out = self.run_case("""
            from quarel.ruzuvud import Color
            def answer():
                try:
                    return "answered %d" % Color.from_argb(1, 2, 3, 4).g
                except RuntimeError as e:
                    return str(e)
            def grandchild(where):
                pid = os.fork()
                if pid == 0:
                    print(where, "grandchild", answer(), flush=True)
                    os._exit(0)
                return os.waitpid(pid, 0)[1]
            for where in ("inside the read", "after the load"):
                state = {"child": False}
                class Forking(io.RawIOBase):
                    def readable(self):
                        return True
                    def readinto(self, b):
                        if "pid" not in state:
                            state["pid"] = os.fork()
                            if state["pid"] == 0:
                                state["child"] = True
                                if where == "inside the read":
                                    state["status"] = grandchild(where)
                        return 0
                try:
                    r.Image.load(Forking())
                except RuntimeError:
                    pass  # no image in an empty stream
                if state["child"]:
                    if where == "after the load":
                        state["status"] = grandchild(where)
                    print(where, "child", state["status"], answer(), flush=True)
                    os._exit(0)
                print(where, "parent", os.waitpid(state["pid"], 0)[1], answer(), flush=True)
        """, timeout=120)
        self.assertEqual(out, ["%s %s" % (where, line) for where in ("inside the read", "after the load")
                               for line in ("grandchild answered 3", "child 0 answered 3",
                                            "parent 0 answered 3")])

    def test_a_child_forked_while_a_thread_stays_in_the_runtime_is_refused(self):
        # a wait that spins in the CLR side keeps its thread in the runtime
        # past the fork's bound: the child's calls, bindings and waits are
        # refused, its objects go without a word, and it exits cleanly; the
        # parent goes on as before.  A wait blocked on a running task is out
        # of the runtime: a child forked meanwhile answers.
        out = self.run_case("""
            import warnings
            warnings.filterwarnings("ignore", "This process .* is multi-threaded",
                                    DeprecationWarning)
            from quarel.ruzuvud.fileformats.tiff.tifftagtypes import TiffByteType
            tag = TiffByteType(7)
            tag.value = "seven"
            def refusal(call):
                try:
                    call()
                except RuntimeError as e:
                    return str(e)
                return "answered"
            for spin in (True, False):
                gen.script_task(seconds=None, spin_waits=spin, count=1)
                task, finished = new_task(), new_task()
                task.run_async()
                finished.run_async()
                finished.wait_on_done()
                waiting = threading.Thread(target=task.wait_on_done)
                waiting.start()
                while log_of(task)["waiting"] == 0:
                    time.sleep(0.01)
                pid = os.fork()
                if pid == 0:
                    from quarel.ruzuvud import Color
                    texts = [refusal(lambda: tag.value),
                             refusal(lambda: setattr(tag, "value", "x")),
                             refusal(lambda: TiffByteType(8)),
                             refusal(lambda: Color.from_argb(1, 2, 3, 4)),
                             refusal(finished.wait_on_done)]
                    del tag, task, finished
                    gc.collect()
                    print(spin, sorted(set(texts)), flush=True)
                    sys.exit(0)
                _, status = os.waitpid(pid, 0)
                task.cancel()
                waiting.join()
                print("parent", status, tag.value)
        """)
        refused = ("the runtime cannot be used in this child process: it was forked while 1 "
                   "thread of the parent was inside the runtime; use the 'spawn' or "
                   "'forkserver' start method of multiprocessing")
        self.assertEqual(out, ["True %r" % [refused], "parent 0 seven",
                               "False ['answered']", "parent 0 seven"])


# What a child's wait raises on a task that was running in its parent at
# the fork.
RAN_IN_PARENT = ("The task was running in the parent process when this process was forked; "
                 "it does not run in this process.")


class ParentsTasksTest(TaskCase):
    """A fork child's waits on the tasks its parent made."""

    def test_a_childs_wait_on_its_parents_task_ends(self):
        # the child has none of the parent's threads: a task that was
        # running there at the fork has failed in the child, saying so, and
        # its wait ends at once, on the main thread or another, with a
        # cancel first or without; one the parent had asked to cancel has
        # been cancelled; one the parent had not started, or that had
        # ended, is as it was in the parent.  Each line: the wait's answer,
        # is_busy before and after it, is_canceled, is_faulted, get_error().
        failed = "RuntimeError Proxy error(System.InvalidOperationException): " + RAN_IN_PARENT
        running = "gen.script_task(seconds=None, count=1); task = new_task(); task.run_async()"
        for name, before, then, wait, expected in (
                ("running, the main thread waits", running, "", "wait()",
                 [failed, "False False False True", RAN_IN_PARENT]),
                ("running, another thread waits", running, "", "on_thread(wait)",
                 [failed, "False False False True", RAN_IN_PARENT]),
                ("running, cancelled, the main thread waits", running, "task.cancel()", "wait()",
                 [failed, "False False True True", RAN_IN_PARENT]),
                ("running, cancelled, another thread waits", running, "task.cancel()",
                 "on_thread(wait)", [failed, "False False True True", RAN_IN_PARENT]),
                ("cancelled in the parent", running + "; task.cancel()", "", "wait()",
                 ["None", "False False True False", "None"]),
                ("aborted in the parent", running + "; task.abort()", "", "on_thread(wait)",
                 ["None", "False False False False", "None"]),
                ("not started", "task = new_task()", "", "on_thread(wait)",
                 ["None", "False False False False", "None"]),
                ("ended", "gen.script_task(seconds=0, count=1); task = new_task(); "
                          "task.run_async(); task.wait_on_done()", "", "wait()",
                 ["None", "False False False False", "None"]),
                ("faulted", "gen.script_task(seconds=0, fault=('System.InvalidOperationException',"
                            " 'late'), count=1); task = new_task(); task.run_async(); wait()",
                 "", "on_thread(wait)",
                 ["RuntimeError Proxy error(System.InvalidOperationException): late",
                  "False False False True", "late"])):
            with self.subTest(name):
                out = self.run_case(textwrap.dedent("""
                    import warnings
                    warnings.filterwarnings("ignore", "This process .* is multi-threaded",
                                            DeprecationWarning)
                    def wait():
                        try:
                            return repr(task.wait_on_done())
                        except RuntimeError as e:
                            return "%%s %%s" %% (type(e).__name__, e)
                    def on_thread(call):
                        got = []
                        t = threading.Thread(target=lambda: got.append(call()))
                        t.start()
                        t.join()
                        return got[0]
                    %s
                    settle_for_fork()
                    pid = os.fork()
                    if pid == 0:
                        busy = task.is_busy
                        %s
                        print(%s, flush=True)
                        print(busy, task.is_busy, task.is_canceled, task.is_faulted, flush=True)
                        print(task.get_error(), flush=True)
                        os._exit(0)
                    if end_of(pid, 30) is None:
                        os.kill(pid, 9)
                        print("no end")
                    print("child", os.waitpid(pid, 0)[1])
                    task.cancel()
                """) % (before, then, wait))
                self.assertEqual(out, expected + ["child 0"])

    def test_a_fork_pools_jobs_wait_on_the_parents_running_task(self):
        # each job of a fork pool, forked while the parent runs a task,
        # waits on it: each answers, and the parent's task runs on
        out = self.run_case("""
            import multiprocessing
            gen.script_task(seconds=None, count=1)
            task = new_task()
            task.run_async()
            def job(k):
                try:
                    task.wait_on_done()
                    return "answered"
                except RuntimeError as e:
                    return str(e)
            settle_for_fork()
            with multiprocessing.get_context("fork").Pool(2) as pool:
                try:
                    answers = pool.map_async(job, range(8)).get(30)
                except multiprocessing.TimeoutError:
                    answers = ["no answer"]
            print(len(answers), sorted(set(answers)))
            print(task.is_busy)
            task.cancel()
            task.wait_on_done()
            print(log_of(task)["end"])
        """)
        self.assertEqual(out, ["8 ['Proxy error(System.InvalidOperationException): %s']"
                               % RAN_IN_PARENT, "True", "canceled"])
