"""What a save's turn in its folder covers, on the stand-in's image road:
the look-up, the comparisons, the access and the exchanges, but not the
writing of the new bytes; in one folder at a time; given back, not just
closed, so that a child forked meanwhile holds none, and once a new file
has its name; waited for 2 seconds at most over the whole save, with the
interpreter lock let go of, so that the program's other threads run and
Ctrl-C ends the wait; and taken by every save, however many came before.
With them, what the file written ahead of the turn becomes where the name
changed meanwhile: a file removed is made again with no more access than
it had and than a new file gets."""
import errno
import fcntl
import os
import re
import select
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import support
import test_generated_bmp as gbmp
from held_calls import (CALLS, CLOCK_NANOSLEEP, READ, Late, children, ended, held_in, in_call, making_unnamed, opening,
                        sleeping_in, stopped_whole, threads_sleeping_in, until)
from road_support import (FS_IOC_GETFLAGS, FS_IOC_SETFLAGS, FS_NODUMP_FL, NO_UNNAMED_FILES, access_of, acl, flags_of,
                          make, root_only, saver_program)

SIGSTOPPED = "signal=SIGSTOP:when=1"

# Saves the image of the file `source` into each of the folders argv[2:]
# (as t.bmp), a thread for each, all at once, beside a thread that counts
# its beats into the file argv[1] (8 bytes); the ids of the saving threads
# are printed before any save begins.  Then, once a line comes in, the
# saves' errors, and "ended".
SIDE_BY_SIDE = """
import mmap, os, resource, struct, sys, threading
import quarel.ruzuvud as r
img = r.Image.load({source!r})
os.umask(0o022)
resource.setrlimit(resource.RLIMIT_NOFILE, (resource.getrlimit(resource.RLIMIT_NOFILE)[1],) * 2)
counter = mmap.mmap(os.open(sys.argv[1], os.O_RDWR), 8)
folders = sys.argv[2:]
known, begin = threading.Barrier(len(folders) + 1), threading.Barrier(len(folders) + 1)
tids, errors = {{}}, []

def save(folder):
    tids[folder] = os.readlink("/proc/thread-self").rsplit("/", 1)[1]
    known.wait()
    begin.wait()
    try:
        img.save(os.path.join(folder, "t.bmp"))
    except RuntimeError as e:
        errors.append(str(e))

done = threading.Event()

def beat():
    beats = 0
    while not done.is_set():
        beats += 1
        struct.pack_into("Q", counter, 0, beats)

threads = [threading.Thread(target=save, args=(folder,)) for folder in folders]
for thread in threads:
    thread.start()
beater = threading.Thread(target=beat)
beater.start()
known.wait()
print(" ".join(tids.values()), flush=True)
begin.wait()
sys.stdin.readline()
for thread in threads:
    thread.join()
done.set()
beater.join()
print(errors, flush=True)
print("ended", flush=True)
"""


# Saves the image of the file `source` to `target` once it has printed its
# pid, with Ctrl-C's handler set whatever the test was started with; then
# prints what the save came to, and takes no more Ctrl-C.
INTERRUPTED = """
import os, signal
import quarel.ruzuvud as r
img = r.Image.load({source!r})
signal.signal(signal.SIGINT, signal.default_int_handler)
print(os.getpid(), flush=True)
try:
    img.save({target!r})
    print("saved", flush=True)
except KeyboardInterrupt:
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    print("KeyboardInterrupt", flush=True)
"""

# Prints its pid, saves the image of the file `source` 300 times into the
# folder `many`, says so, and then saves it to `target`.
MANY_SAVES = """
import os
import quarel.ruzuvud as r
img = r.Image.load({source!r})
print(os.getpid(), flush=True)
for i in range(300):
    img.save(os.path.join({many!r}, "t%d.bmp" % (i % 3)))
print("saved 300", flush=True)
img.save({target!r})
print("saved", flush=True)
"""


# The end of the programs below: the handler `fork` set for SIGUSR1, the
# process's number printed, and the save of the image `img` to `target`,
# whose outcome each process prints, the child's line marked so.
SAVE_ON_SIGUSR1 = """
signal.signal(signal.SIGUSR1, fork)
print(os.getpid(), flush=True)
try:
    img.save({target!r})
    said = "ok"
except RuntimeError as e:
    said = str(e)
print(("child: " if child else "") + said, flush=True)
if child:
    os._exit(0)
"""


# Prints its pid, then saves the image of the file `source` to `target`;
# the handler of SIGUSR1 forks, and the child, with `opens` set, opens the
# folder `other` 64 times first (taking the lowest numbers free) before its
# save goes on.  Each process prints what its save came to, the child's
# line marked so.
FORKED_IN_A_PAUSE = """
import os, signal, sys
import quarel.ruzuvud as r
img = r.Image.load({source!r})
child = []

def fork(*args):
    if os.fork() == 0:
        child.append(True)
        if {opens!r}:
            child.extend(os.open({other!r}, os.O_RDONLY | os.O_DIRECTORY) for _ in range(64))
""" + SAVE_ON_SIGUSR1


# FORKED_IN_A_PAUSE with no descriptor to spare at the fork: the handler
# takes every descriptor under a limit it lowers, and forks; the child then
# gives them back and opens the folder `other` 64 times first.
FORKED_WITHOUT_A_SPARE = support.FILL_DESCRIPTORS + """
import os, resource, signal, sys
import quarel.ruzuvud as r
img = r.Image.load({source!r})
child = []
limits = resource.getrlimit(resource.RLIMIT_NOFILE)

def fork(*args):
    lower_descriptor_limit()
    fillers = fill_descriptors()
    pid = os.fork()
    for fd in fillers:
        os.close(fd)
    resource.setrlimit(resource.RLIMIT_NOFILE, limits)
    if pid == 0:
        child.append(True)
        child.extend(os.open({other!r}, os.O_RDONLY | os.O_DIRECTORY) for _ in range(64))
""" + SAVE_ON_SIGUSR1

class TurnWaitTest(unittest.TestCase):
    """A save that waits for its folder's turn lets the program's other
    threads run, and saves into held folders wait side by side."""

    def setUp(self):
        import platform
        if platform.machine() != "x86_64":
            self.skipTest("the numbers of the calls watched are x86-64's")
        self.top = support.mkdtemp(self)
        self.data = gbmp.bmp(4, 3, 24)[0]
        self.source = make(os.path.join(self.top, "source.bmp"), (os.geteuid(), os.getegid()), 0o644, self.data)

    def test_saves_into_held_folders_wait_side_by_side(self):
        # 300 threads, each saving into a folder of its own whose turn this
        # process holds (as `flock DIR sleep 60` would): they wait at once,
        # and another thread runs meanwhile; once the turns are free (or
        # their wait is over) each save ends, the new file whole
        folders = [tempfile.mkdtemp(dir=self.top) for _ in range(300)]
        locks = []
        for folder in folders:
            locks.append(os.open(folder, os.O_RDONLY | os.O_DIRECTORY))
            self.addCleanup(os.close, locks[-1])
            fcntl.flock(locks[-1], fcntl.LOCK_EX)
        beats = os.path.join(self.top, "beats")
        with open(beats, "wb") as f:
            f.write(bytes(8))
        saver = subprocess.Popen([sys.executable, "-S", "-c", SIDE_BY_SIDE.format(source=self.source), beats] +
                                 folders, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 env=support.child_env(None, ()))
        self.addCleanup(ended, saver)
        tids = saver.stdout.readline().decode().split()
        self.assertEqual(len(tids), len(folders))

        def count():
            with open(beats, "rb") as f:
                return struct.unpack("Q", f.read())[0]

        def waiting():
            return threads_sleeping_in(saver.pid, tids, CLOCK_NANOSLEEP)

        # savers seen waiting (in a pause between their tries), the other
        # thread seen to beat, and the same savers seen waiting still: with
        # the interpreter lock kept in a wait, that thread beats only
        # between waits, and the savers wait one at a time
        def side_by_side():
            first, beat = waiting(), count()
            until(lambda: count() > beat)
            return len(first & waiting()) > 1
        until(side_by_side)
        for lock in locks:
            fcntl.flock(lock, fcntl.LOCK_UN)
        out, err = saver.communicate(b"go\n", timeout=120)
        self.assertEqual(out.decode().splitlines(), ["[]", "ended"], err)
        for folder in folders:
            with open(os.path.join(folder, "t.bmp"), "rb") as f:
                self.assertEqual(f.read(), self.data)

    def test_a_save_after_hundreds_in_one_process_takes_its_turn(self):
        # each save gives back the place its folder had among those that a
        # fork closes: after more saves than there are places, a save into
        # a folder whose turn this process holds still waits for it
        many, here = tempfile.mkdtemp(dir=self.top), tempfile.mkdtemp(dir=self.top)
        lock = os.open(here, os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, lock)
        fcntl.flock(lock, fcntl.LOCK_EX)
        target = os.path.join(here, "t.bmp")
        saver = subprocess.Popen([sys.executable, "-S", "-c", MANY_SAVES.format(
            source=self.source, many=many, target=target)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=support.child_env(None, ()))
        self.addCleanup(ended, saver)
        pid = int(saver.stdout.readline())
        self.assertEqual(saver.stdout.readline(), b"saved 300\n")
        waited = []

        def waiting_or_done():
            # seen in a pause of its wait (once is enough: between two
            # pauses it looks at the folder again), or done
            if sleeping_in(pid, CLOCK_NANOSLEEP):
                waited.append(True)
                return True
            return bool(select.select([saver.stdout], [], [], 0)[0])
        until(waiting_or_done)
        fcntl.flock(lock, fcntl.LOCK_UN)
        out, err = saver.communicate(timeout=60)
        self.assertEqual(out, b"saved\n", err)
        self.assertTrue(waited, "the save took no turn")
        with open(target, "rb") as f:
            self.assertEqual(f.read(), self.data)

    def test_ctrl_c_ends_a_save_waiting_for_its_turn(self):
        # as it ends an open that waits: the save ends with KeyboardInterrupt
        # while it waits, and the file keeps its bytes
        here = tempfile.mkdtemp(dir=self.top)
        target = make(os.path.join(here, "t.bmp"), (os.geteuid(), os.getegid()), 0o644, b"old")
        lock = os.open(here, os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, lock)
        fcntl.flock(lock, fcntl.LOCK_EX)
        saver = subprocess.Popen([sys.executable, "-S", "-c", INTERRUPTED.format(
            source=self.source, target=target)], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env=support.child_env(None, ()))
        self.addCleanup(ended, saver)
        pid = int(saver.stdout.readline())
        # a Ctrl-C each time it is seen in a pause: one that comes between
        # two pauses, while it looks at the folder again, is seen only once
        # its save is done
        while saver.poll() is None:
            if sleeping_in(pid, CLOCK_NANOSLEEP):
                os.kill(pid, signal.SIGINT)
            time.sleep(0.002)
        out, err = saver.communicate(timeout=60)
        self.assertEqual(out.decode().splitlines(), ["KeyboardInterrupt"], err)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"old")
        self.assertEqual(os.listdir(here), ["t.bmp"])


    def test_a_child_forked_by_a_handler_in_a_pause_saves_its_own_file(self):
        # a signal's handler forks while the save waits for its folder's turn
        # (held here), and the child opens another folder many times over (so
        # that any number a folder left free is that folder's) or nothing:
        # the child's save goes on in its own folder, waits for the turn as
        # its parent does, and saves the file; the other folder's file of the
        # same name is never touched
        for opens in (True, False):
            with self.subTest("the child opens another folder" if opens else "the child opens nothing"):
                here, other = tempfile.mkdtemp(dir=self.top), tempfile.mkdtemp(dir=self.top)
                target = make(os.path.join(here, "t.bmp"), (os.geteuid(), os.getegid()), 0o644, b"old")
                theirs = make(os.path.join(other, "t.bmp"), (os.geteuid(), os.getegid()), 0o644, b"theirs")
                lock = os.open(here, os.O_RDONLY | os.O_DIRECTORY)
                self.addCleanup(os.close, lock)
                fcntl.flock(lock, fcntl.LOCK_EX)
                saver = subprocess.Popen([sys.executable, "-S", "-c", FORKED_IN_A_PAUSE.format(
                    source=self.source, target=target, other=other, opens=opens)], stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE, env=support.child_env(None, ()))
                self.addCleanup(ended, saver)
                pid = int(saver.stdout.readline())
                until(lambda: sleeping_in(pid, CLOCK_NANOSLEEP))
                os.kill(pid, signal.SIGUSR1)
                # the child forked, and in its own pause: both wait for the turn
                until(lambda: children(pid))
                child = support.Process(children(pid)[0], lambda c: support.parent_of(c) == pid)
                self.addCleanup(child.close)
                until(lambda: child.ended() or sleeping_in(child.pid, CLOCK_NANOSLEEP))
                fcntl.flock(lock, fcntl.LOCK_UN)
                # the child holds the saver's output open until it ends
                out, err = saver.communicate(timeout=120)
                self.assertEqual(sorted(out.decode().splitlines()), ["child: ok", "ok"], err)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), self.data)
                with open(theirs, "rb") as f:
                    self.assertEqual(f.read(), b"theirs")
                self.assertEqual((os.listdir(here), os.listdir(other)), (["t.bmp"], ["t.bmp"]))

    def test_a_child_forked_without_a_spare_descriptor_in_a_pause_saves_nothing(self):
        # as above, but the fork leaves the child no descriptor to open its
        # folder anew with, and the child's next opens take the number that
        # the folder had: the child's save fails for want of its folder,
        # and the other folder's file of the same name is never touched;
        # the parent saves the target
        here, other = tempfile.mkdtemp(dir=self.top), tempfile.mkdtemp(dir=self.top)
        target = make(os.path.join(here, "t.bmp"), (os.geteuid(), os.getegid()), 0o644, b"old")
        theirs = make(os.path.join(other, "t.bmp"), (os.geteuid(), os.getegid()), 0o644, b"theirs")
        lock = os.open(here, os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, lock)
        fcntl.flock(lock, fcntl.LOCK_EX)
        saver = subprocess.Popen([sys.executable, "-S", "-c", FORKED_WITHOUT_A_SPARE.format(
            source=self.source, target=target, other=other)], stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, env=support.child_env(None, ()))
        self.addCleanup(ended, saver)
        pid = int(saver.stdout.readline())
        until(lambda: sleeping_in(pid, CLOCK_NANOSLEEP))
        os.kill(pid, signal.SIGUSR1)
        until(lambda: children(pid))
        child = support.Process(children(pid)[0], lambda c: support.parent_of(c) == pid)
        self.addCleanup(child.close)
        until(lambda: child.ended() or sleeping_in(child.pid, CLOCK_NANOSLEEP))
        fcntl.flock(lock, fcntl.LOCK_UN)
        out, err = saver.communicate(timeout=120)
        with open(theirs, "rb") as f:
            self.assertEqual(f.read(), b"theirs")
        with open(target, "rb") as f:
            self.assertEqual(f.read(), self.data)
        self.assertEqual((os.listdir(here), os.listdir(other)), (["t.bmp"], ["t.bmp"]))
        said = sorted(out.decode().splitlines())
        self.assertEqual(said[1:], ["ok"], err)
        failed = "child: Proxy error(System.IO.IOException): Bad file descriptor : %r" % target
        if support.ON_REAL_RUNTIME:
            # the runtime's own threads may give back a descriptor between
            # the program's taking them all and the fork, and the child then
            # opens its folder anew
            self.assertIn(said[0], (failed, "child: ok"), err)
        else:
            self.assertEqual(said[0], failed, err)

    def test_a_timer_that_fires_between_the_tries_keeps_no_save_waiting(self):
        # a signal that comes more often than the pauses between the tries
        # (a profiler's timer) and whose handler raises nothing begins no
        # pause again: the save goes on without the turn, held for good,
        # once it has waited its 2 seconds.  Its wait is weighed against that
        # of a save of the same process without the timer, which waits its 2
        # seconds and no more: a pause begun again at each signal would keep
        # it waiting many times as long
        here = tempfile.mkdtemp(dir=self.top)
        lock = os.open(here, os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, lock)
        fcntl.flock(lock, fcntl.LOCK_EX)
        target = os.path.join(here, "t.bmp")
        try:
            res = support.run_python("""
                import signal, time
                import quarel.ruzuvud as r
                img = r.Image.load(%r)

                def waited():
                    start = time.monotonic()
                    img.save(%r)
                    return time.monotonic() - start
                alone = waited()
                signal.signal(signal.SIGALRM, lambda *a: None)
                signal.setitimer(signal.ITIMER_REAL, 0.005, 0.005)
                timed = waited()
                signal.setitimer(signal.ITIMER_REAL, 0)
                print("saved", alone, timed)
            """ % (self.source, target), timeout=600)
        except subprocess.TimeoutExpired:
            self.fail("the save kept waiting for its turn")
        said = res.stdout.split()
        self.assertEqual(said[:1], ["saved"], res.stderr)
        alone, timed = float(said[1]), float(said[2])
        self.assertGreater(alone, 1.9, said)
        self.assertLess(timed, 3 * alone, said)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), self.data)


class FolderTurnTest(unittest.TestCase):
    """What a save's turn in its folder covers: the look-up, the comparisons,
    the access and the exchanges, but not the writing of the new bytes; in
    one folder at a time; given back, not just closed, so that a child
    forked meanwhile holds none; and waited for 2 seconds at most over the
    whole save."""

    def setUp(self):
        root_only(self)
        if shutil.which("strace") is None:
            self.skipTest("strace is needed here")
        import platform
        if platform.machine() != "x86_64":
            self.skipTest("the numbers of the calls watched are x86-64's")
        self.top = support.mkdtemp(self)
        os.chmod(self.top, 0o755)
        self.data = gbmp.bmp(4, 3, 24)[0]
        self.source = make(os.path.join(self.top, "source.bmp"), (0, 0), 0o644, self.data)

    def saver(self, target, options, forks=False, user=0, prelude=""):
        """A saver (road_support.SAVER) of `target`, its pid, and strace with
        `options` attached to it before its save starts."""
        saver = subprocess.Popen([sys.executable, "-S", "-c", saver_program(
            self.source, target, forks=forks, user=user, prelude=prelude)], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=support.child_env(None, ()))
        self.addCleanup(ended, saver)
        pid = int(saver.stdout.readline())
        tracer = subprocess.Popen([shutil.which("strace"), "-f", "--quiet=personality,exit", "-p", str(pid)] +
                                  options, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(ended, tracer)
        self.tracer = tracer
        # strace says the saver is attached once it has seized each of its
        # threads and stopped it, from when on it sees every call the
        # thread makes; the saver's tracer shows as soon as its main thread
        # is seized, before that thread is stopped, and until then it makes
        # its calls unseen (and uncounted by an injection's `when`)
        said = []
        while not said or said[-1] and b": Process %d attached" % pid not in said[-1]:
            said.append(tracer.stderr.readline())
        self.assertTrue(said[-1], b"".join(said))
        saver.stdin.write(b"go\n")
        saver.stdin.flush()
        return saver, pid

    def go_on(self, pid):
        """Lets the stopped saver `pid` go on: SIGCONT, and again at each
        look until it has ended, since one that comes while strace is still
        handing it its SIGSTOP (a tracing stop, before the stop itself) is
        lost to the stop that follows."""
        done = threading.Event()
        # held by a descriptor of its own from now, while it is stopped and
        # unreaped: the sends go on after this thread may have reaped it,
        # and never reach a process that came to have its number
        saver = support.Process(pid)
        self.addCleanup(saver.close)

        def send():
            while not done.is_set() and not saver.ended():
                saver.signal(signal.SIGCONT)
                done.wait(0.05)
        sender = threading.Thread(target=send, daemon=True)
        sender.start()
        self.addCleanup(sender.join)
        self.addCleanup(done.set)

    def child_of(self, pid):
        """The child that the saver `pid` (not yet reaped) forks, held
        (support.Process) while it is the saver's; it is killed when the test
        ends, however long after the saver's end, which leaves it to others
        to reap."""
        until(lambda: children(pid))
        child = support.Process(children(pid)[0], lambda child: support.parent_of(child) == pid)
        self.addCleanup(child.close)
        self.addCleanup(child.signal, signal.SIGKILL)
        return child

    @staticmethod
    def stopped_at(saver, pid, calls):
        """Waits until the saver is stopped by strace's SIGSTOP just after
        one of the calls of the numbers `calls` in its main thread (None:
        after any call, such as one whose failure strace made, which then
        shows no number): each of its threads stopped, its idle one too
        (strace's own stop of the main thread as it enters or leaves a call
        is of that thread alone); the call's first argument."""
        stop = []

        def seen():
            if saver.poll() is not None:
                raise AssertionError("the saver ended before it was stopped")
            found = stopped_whole(pid)
            if found is None:
                return False
            whole, number, first = found
            stop.append(first)
            return whole and (calls is None or number in calls)
        until(seen)
        return stop[-1]

    @staticmethod
    def turn_held(folder):
        """Whether a save holds the folder's turn (its lock), which this
        process then does not take."""
        fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return False
        except BlockingIOError:
            return True
        finally:
            os.close(fd)

    def folders(self):
        return tempfile.mkdtemp(dir=self.top), tempfile.mkdtemp(dir=self.top)

    def linked(self, here, there):
        """t.bmp in `here`, a link to an old t.bmp in `there`: the link and
        the file."""
        saved = make(os.path.join(there, "t.bmp"), (0, 0), 0o644, b"old")
        os.symlink("../%s/t.bmp" % os.path.basename(there), os.path.join(here, "t.bmp"))
        return os.path.join(here, "t.bmp"), saved

    def target_of(self, kind):
        """Two fresh folders, and in the first a save's target of the kind
        "new" (no file), "old" (a file) or "link" (a link to a file in the
        second): (here, there, target, the file the save replaces)."""
        here, there = self.folders()
        target = saved = os.path.join(here, "t.bmp")
        if kind == "old":
            make(target, (0, 0), 0o644, b"old")
        elif kind == "link":
            target, saved = self.linked(here, there)
        return here, there, target, saved

    def assert_saved(self, saver, path):
        out, err = saver.communicate(timeout=60)
        self.assertEqual(out.decode().splitlines(), ["ok", "0"], err)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), self.data)

    def test_the_new_bytes_are_written_and_synced_before_the_turn(self):
        # so that saves of different files of one folder write side by side
        for kind in ("new", "old", "link"):
            with self.subTest(kind):
                here, there, target, saved = self.target_of(kind)
                log = os.path.join(self.top, "calls-%s.log" % kind)
                saver, pid = self.saver(target, ["-o", log, "-e", "trace=write,fsync,flock"])
                self.assert_saved(saver, saved)
                with open(log) as f:
                    calls = [line.split(None, 1)[1] for line in f if line.split(None, 1)[0] == str(pid)]
                first = [i for i, call in enumerate(calls) if call.startswith("flock(") and "LOCK_EX" in call]
                wrote = [i for i, call in enumerate(calls)
                         if call.startswith("write(") and call.rstrip().endswith("= %d" % len(self.data))]
                synced = [i for i, call in enumerate(calls) if call.startswith("fsync(")]
                self.assertTrue(first and wrote and synced, calls)
                self.assertLess(wrote[0], synced[0], calls)
                self.assertLess(synced[0], first[0], calls)

    def test_the_bytes_are_written_with_the_interpreter_lock_let_go_of(self):
        # as the interpreter's own os.write, os.fsync and os.posix_fallocate
        # make them: another thread of the program runs while the save's
        # write, sync or room set aside (of a file written in place, by a
        # saver who does not own it) is held.  The other thread says so by
        # making a folder, a call that strace holds not
        for call, user in (("write", 0), ("fsync", 0), ("fallocate", 65534)):
            with self.subTest(call):
                here = tempfile.mkdtemp(dir=self.top)
                target = os.path.join(here, "t.bmp")
                if user:
                    make(target, (0, 0), 0o666, b"old")
                go, ran = os.path.join(here, "go"), os.path.join(here, "ran")
                os.mkfifo(go, 0o666)
                os.chmod(here, 0o777)
                # (the fifo read as bytes: a text file's open would look for
                # its encoding's module, which a saver no longer root may
                # not be able to read)
                prelude = ("import os, threading\n"
                           "def other():\n"
                           "    with open(%r, 'rb') as f:\n"
                           "        f.readline()\n"
                           "    os.mkdir(%r)\n"
                           "threading.Thread(target=other, daemon=True).start()\n" % (go, ran))
                saver, pid = self.saver(target, ["-o", "/dev/null", "-e", "trace=" + call,
                                                 "-e", "inject=%s:delay_enter=30000000:when=1" % call],
                                        prelude=prelude, user=user)
                until(lambda: in_call(pid, CALLS[call]), limit=60)
                with open(go, "w") as f:
                    f.write("go\n")
                until(lambda: os.path.isdir(ran), limit=60)
                self.assertTrue(in_call(pid, CALLS[call]), "the other thread ran only once the %s was over" % call)
                self.tracer.terminate()  # which lets the saver go on at once
                self.assert_saved(saver, target)

    def test_the_turn_lasts_from_the_look_up_to_the_last_exchange(self):
        # each save stopped at its last step in turn: a new file just linked,
        # a replacement's temporary name just removed after its exchanges; a
        # folder it came through by a link is no longer its
        for kind, call in (("new", "linkat"), ("old", "unlinkat"), ("link", "unlinkat")):
            with self.subTest(kind):
                here, there, target, saved = self.target_of(kind)
                saver, pid = self.saver(target, ["-o", "/dev/null", "-e", "trace=" + call,
                                                 "-e", "inject=%s:%s" % (call, SIGSTOPPED)])
                self.stopped_at(saver, pid, (CALLS[call],))
                held = {here: self.turn_held(here), there: self.turn_held(there)}
                self.go_on(pid)
                self.assert_saved(saver, saved)
                self.assertEqual(held, {here: kind != "link", there: kind == "link"})
                self.assertEqual((self.turn_held(here), self.turn_held(there)), (False, False))

    def test_a_new_file_gives_back_its_turn_once_it_has_its_name(self):
        # made where no file without a name can be: linked from a temporary
        # name, held as that name is removed; or, where no link can be made
        # either, made by the open that open(path, "wb") makes, held as its
        # bytes are synced.  The turn is free by then
        for kind, calls, options, prelude in (
                ("from a temporary name", "unlinkat", ["-e", "inject=unlinkat:" + SIGSTOPPED], NO_UNNAMED_FILES),
                ("by the open", "linkat,fsync",
                 ["-e", "inject=linkat:error=EPERM", "-e", "inject=fsync:signal=SIGSTOP:when=2"], "")):
            with self.subTest(kind):
                here, _ = self.folders()
                target = os.path.join(here, "t.bmp")
                saver, pid = self.saver(target, ["-o", "/dev/null", "-e", "trace=" + calls] + options,
                                        prelude=prelude)
                held_at = self.stopped_at(saver, pid, (CALLS[calls.split(",")[-1]],))
                held = self.turn_held(here)
                if kind == "by the open":
                    # the second sync is the named file's, not the one
                    # written ahead of the turn
                    self.assertEqual(os.readlink("/proc/%d/fd/%d" % (pid, held_at)), target)
                self.go_on(pid)
                self.assert_saved(saver, target)
                self.assertFalse(held)
                self.assertEqual(os.listdir(here), ["t.bmp"])

    def test_a_child_forked_during_a_save_holds_no_turn(self):
        # a native thread forks while the save holds its turn (held in a new
        # file's link, or before a write in place); once the save is done,
        # the folder's turn is free while the child, which shares the
        # folder's open file, lives
        for kind, calls, user in (("new", "linkat", 0), ("in place", "faccessat,faccessat2", 65534)):
            with self.subTest(kind):
                here, _ = self.folders()
                os.chmod(here, 0o777)
                target = os.path.join(here, "t.bmp")
                if kind == "in place":
                    make(target, (0, 0), 0o666, b"old")
                numbers = [CALLS[call] for call in calls.split(",")]
                saver, pid = self.saver(target, ["-o", "/dev/null", "-e", "trace=" + calls] +
                                        sum((["-e", "inject=%s:delay_exit=3000000" % call]
                                             for call in calls.split(",")), []), forks=True, user=user)
                until(lambda: any(in_call(pid, n) for n in numbers))
                os.kill(pid, signal.SIGUSR1)
                child = self.child_of(pid)
                if not any(in_call(pid, n) for n in numbers):
                    self.skipTest("the save went on before the fork")
                # the child holds the saver's output open: its lines, not
                # their end
                self.assertEqual((saver.stdout.readline(), saver.stdout.readline()), (b"ok\n", b"0\n"))
                saver.wait(timeout=60)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), self.data)
                self.assertFalse(child.ended())
                self.assertFalse(self.turn_held(here))

    def test_a_pipe_moved_in_is_opened_by_no_look(self):
        # a pipe moved onto the name when the new file is ready (its name
        # made) and when a save that writes in place has checked the old
        # file, with a writer or a reader waiting in its own open: no look
        # at what came back from the exchange, nor the write in place's look
        # at the name, opens it (which would let the one waiting go, to meet
        # a closed end); the save then writes into it, as open(path, "wb")
        for kind, calls, user, waiting in (("replaced", "linkat", 0, os.O_WRONLY),
                                            ("in place", "faccessat,faccessat2", 65534, os.O_RDONLY)):
            with self.subTest(kind):
                here, _ = self.folders()
                os.chmod(here, 0o777)
                target = make(os.path.join(here, "t.bmp"), (0, 0), 0o666 if user else 0o644, b"old")
                numbers = [CALLS[call] for call in calls.split(",")]
                log = os.path.join(self.top, "opens-%s.log" % kind.replace(" ", "-"))
                saver, pid = self.saver(target, ["-o", log, "-e", "trace=openat," + calls] +
                                        sum((["-e", "inject=%s:%s" % (call, SIGSTOPPED)]
                                             for call in calls.split(",")), []), user=user)
                self.stopped_at(saver, pid, numbers)
                os.mkfifo(os.path.join(here, "pipe"))
                os.chmod(os.path.join(here, "pipe"), 0o666)
                os.rename(os.path.join(here, "pipe"), target)
                other = subprocess.Popen([sys.executable, "-c", PIPE_END, target, str(waiting)],
                                         stdout=subprocess.PIPE)
                self.addCleanup(ended, other)
                until(lambda: opening(other.pid, waiting))
                self.go_on(pid)
                # the save decided again, and writes into the pipe
                if waiting == os.O_WRONLY:
                    until(lambda: opening(pid, os.O_WRONLY))
                    self.assertTrue(opening(other.pid, waiting), "the writer's open was let go")
                    reader = os.open(target, os.O_RDONLY)
                    chunks = [b""]
                    while chunks[-1] or len(chunks) == 1:
                        chunks.append(os.read(reader, 1 << 16))
                    os.close(reader)
                    read = b"".join(chunks)
                else:
                    read = b"".join(other.communicate(timeout=60)[0].split(b"read ", 1)[1:])
                out, err = saver.communicate(timeout=60)
                self.assertEqual(out.decode().splitlines(), ["ok", "0"], err)
                self.assertEqual(read.replace(b"writer", b"") if waiting == os.O_WRONLY else read, self.data)
                self.assertTrue(stat.S_ISFIFO(os.lstat(target).st_mode))
                if waiting == os.O_WRONLY:
                    self.assertEqual(other.communicate(timeout=60)[0].split(), [b"opened", b"wrote"])
                # and no name in the folder but itself was opened to be more
                # than held (O_PATH): what is written is the file held
                with open(log) as f:
                    opens = re.findall(r"^%d +openat\([^,]+, \"([^\"]*)\", ([A-Z_|]+)" % pid, f.read(), re.M)
                named = [(name, flags) for name, flags in opens
                         if name.startswith(here + "/") or not name.startswith("/") and name != "."]
                self.assertTrue(named, opens)
                self.assertEqual([(name, flags) for name, flags in named if "O_PATH" not in flags], [], opens)

    def test_a_flag_given_to_the_old_file_once_removed_is_its_access(self):
        # the old file removed when the new one is ready, and given a flag
        # (chattr +d) through a descriptor: its change time no longer counts
        # once it has no name, and its flags, compared with all the rest of
        # its access, tell that it is not the file whose access the new one
        # was given; the save decides again, and makes a new file, of no
        # permission bit that the file seen at the name lacked (0640, not
        # the 0644 of the umask 022)
        here, _ = self.folders()
        target = make(os.path.join(here, "t.bmp"), (1234, 4321), 0o640, b"old")
        saver, pid = self.saver(target, ["-o", "/dev/null", "-e", "trace=linkat",
                                         "-e", "inject=linkat:" + SIGSTOPPED])
        self.stopped_at(saver, pid, (CALLS["linkat"],))
        fd = os.open(target, os.O_RDONLY)
        try:
            os.unlink(target)
            flags = struct.unpack("l", fcntl.ioctl(fd, FS_IOC_GETFLAGS, bytes(8)))[0]
            try:
                fcntl.ioctl(fd, FS_IOC_SETFLAGS, struct.pack("l", flags | FS_NODUMP_FL))
            except OSError as e:
                os.kill(pid, signal.SIGCONT)
                self.skipTest("the file system takes no chattr +d: %s" % e.strerror)
        finally:
            os.close(fd)
        self.go_on(pid)
        self.assert_saved(saver, target)
        st = os.lstat(target)
        self.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o7777), (0, 0, 0o640))
        self.assertFalse(flags_of(target) & FS_NODUMP_FL)
        self.assertEqual(os.listdir(here), ["t.bmp"])

    def test_a_save_waits_2_seconds_for_all_its_turns(self):
        # the turns of both folders held, of a link's folder and of the
        # file's; the first given once the save is seen to have tried for it
        # 1.5 s, the save waits at most what is left of its 2 s for the
        # second.  Its waits are told by strace's times of its tries, each
        # taken before the save reads its clock after it: those it made
        # before its last came before its bound.  A case whose first turn
        # was given only once the save could have waited its 2 s (seen late,
        # on a loaded machine) is made again
        for attempt in range(3):
            tries, given_at = self.two_turns_waited_for(attempt)
            if given_at < tries[0][0] + 1.9:
                break
        else:
            self.fail("the save was never seen trying for 1.5 s in time to be given its first turn: %r" % tries)
        given = [i for i, (_, answer) in enumerate(tries) if answer == 0]
        self.assertTrue(given, tries)
        first, second = tries[:given[0] + 1], tries[given[0] + 1:]
        self.assertGreater(len(second), 1, tries)
        waited = (first[-1][0] - first[0][0]) + (second[-2][0] - second[0][0])
        self.assertGreater(first[-1][0] - first[0][0], 1.4, tries)
        self.assertLess(waited, 2.01, tries)

    def two_turns_waited_for(self, attempt):
        """A save of a link in one folder to a file in another, both turns
        held, and the first given (its lock let go of) once strace's log
        shows the save trying for it for 1.5 s: the save's tries as strace
        timed them (time, answer), and the time that turn was given."""
        here, there = self.folders()
        target, saved = self.linked(here, there)
        locks = []
        for folder in (here, there):
            locks.append(os.open(folder, os.O_RDONLY | os.O_DIRECTORY))
            self.addCleanup(os.close, locks[-1])
            fcntl.flock(locks[-1], fcntl.LOCK_EX)
        log = os.path.join(self.top, "flock-%d.log" % attempt)
        saver, pid = self.saver(target, ["-ttt", "-o", log, "-e", "trace=flock"])

        def tries():
            found = []
            with open(log) as f:
                for line in f:
                    m = re.match(r"(\d+) +([0-9.]+) flock\(\d+, LOCK_EX\|LOCK_NB\) += (-?\d+)", line)
                    if m and int(m.group(1)) == pid:
                        found.append((float(m.group(2)), int(m.group(3))))
            return found

        def tried_for_long():
            seen = tries()
            return bool(seen) and seen[-1][0] - seen[0][0] >= 1.5
        until(tried_for_long, limit=120)
        given_at = time.time()
        fcntl.flock(locks[0], fcntl.LOCK_UN)
        self.assert_saved(saver, saved)
        return tries(), given_at

    def test_a_saver_killed_in_its_turn_leaves_it_to_no_child(self):
        # a native thread forks while the save holds its turn (held in its
        # new file's link), and the saver is then killed there: the child,
        # which shares the folder's open file, has let go of it, so that the
        # next save of the folder waits for no one
        here, _ = self.folders()
        target = make(os.path.join(here, "t.bmp"), (0, 0), 0o644, b"old")
        saver, pid = self.saver(target, ["-o", "/dev/null", "-e", "trace=linkat",
                                         "-e", "inject=linkat:delay_exit=60000000"], forks=True)
        until(lambda: in_call(pid, CALLS["linkat"]))
        self.assertTrue(self.turn_held(here))
        os.kill(pid, signal.SIGUSR1)
        child = self.child_of(pid)
        # the child back in the read its thread was in when it forked
        until(lambda: sleeping_in(child.pid, READ))
        self.assertTrue(in_call(pid, CALLS["linkat"]))
        os.kill(pid, signal.SIGKILL)
        # strace keeps it stopped in the call until the delay is over; let
        # go by strace, it dies at once
        self.tracer.kill()
        saver.wait(timeout=60)
        self.assertFalse(child.ended())
        self.assertFalse(self.turn_held(here))

    def test_access_given_and_taken_back_during_the_write_ahead(self):
        # an ACL or an attribute given to the old file once the save has
        # opened it to write its new bytes ahead of the turn (held in the
        # making of the new file), and taken back while those are synced:
        # the new file has the access the old one has at the turn
        for what, name, value in (("an ACL", "system.posix_acl_access", acl("u::rw,u:5555:r,g::r,m::r,o::r")),
                                  ("an attribute", "user.origin", b"theirs")):
            with self.subTest(what):
                here, _ = self.folders()
                target = make(os.path.join(here, "t.bmp"), (0, 0), 0o644, b"old")
                try:
                    os.setxattr(target, name, value)
                    os.removexattr(target, name)
                except OSError as e:
                    if e.errno not in (errno.ENOTSUP, errno.EOPNOTSUPP):
                        raise
                    self.skipTest("the file system takes no %s" % name)
                saver, pid = self.saver(target, ["-o", "/dev/null", "-e", "trace=openat,fsync",
                                                 "-e", "inject=openat:delay_exit=400000",
                                                 "-e", "inject=fsync:delay_enter=1000000:when=1"])
                until(lambda: making_unnamed(pid))
                os.setxattr(target, name, value)
                # taken back in the sync, or after the save where a loaded
                # machine let it pass unseen
                until(lambda: in_call(pid, CALLS["fsync"]) or saver.poll() is not None, limit=60)
                try:
                    os.removexattr(target, name)
                except OSError as e:
                    if e.errno != errno.ENODATA:
                        raise
                self.assert_saved(saver, target)
                st = os.lstat(target)
                self.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o7777), (0, 0, 0o644))
                self.assertEqual(os.listxattr(target), [])
                self.assertEqual(os.listdir(here), ["t.bmp"])

    def test_a_file_removed_during_its_save_comes_back_with_its_access(self):
        # a file of another owner, readable by its owner and a user its ACL
        # names alone, removed once its new bytes are written ahead of the
        # turn, or in the turn once the new file is ready: made again with
        # that access, not as a new file is made
        for when, call in (("after the write ahead", "fsync"), ("in the turn", "linkat")):
            with self.subTest(when):
                here, _ = self.folders()
                target = make(os.path.join(here, "t.bmp"), (1234, 4321), 0o600, b"old")
                try:
                    os.setxattr(target, "system.posix_acl_access", acl("u::rw,u:5555:r,g::-,m::r,o::-"))
                except OSError as e:
                    if e.errno not in (errno.ENOTSUP, errno.EOPNOTSUPP):
                        raise
                    self.skipTest("the file system takes no ACL")
                access = access_of(target)
                saver, pid = self.saver(target, ["-o", "/dev/null", "-e", "trace=" + call,
                                                 "-e", "inject=%s:%s" % (call, SIGSTOPPED)])
                self.stopped_at(saver, pid, (CALLS[call],))
                os.unlink(target)
                self.go_on(pid)
                self.assert_saved(saver, target)
                self.assertEqual(access_of(target), access)
                self.assertEqual(os.listdir(here), ["t.bmp"])

    def test_a_new_file_is_written_again_where_the_first_cannot_be_linked(self):
        # the link at the name, to a missing file, pointed once the new
        # bytes are written ahead at the same folder through a bind mount,
        # where the file written cannot be linked (EXDEV): a new file is
        # written there and linked, and no open makes a file of the name
        # before it is whole
        here, there = self.folders()
        elsewhere = tempfile.mkdtemp(dir=self.top)
        res = subprocess.run(["mount", "--bind", there, elsewhere], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if res.returncode != 0:
            self.skipTest("root may not bind-mount here: %s" % res.stderr.decode().strip())
        self.addCleanup(subprocess.run, ["umount", "-l", elsewhere])
        target = os.path.join(here, "t.bmp")
        os.symlink(os.path.join(there, "t.bmp"), target)
        log = os.path.join(self.top, "opens.log")
        saver, pid = self.saver(target, ["-o", log, "-e", "trace=openat,fsync", "-e", "inject=fsync:" + SIGSTOPPED])
        self.stopped_at(saver, pid, (CALLS["fsync"],))
        os.symlink(os.path.join(elsewhere, "t.bmp"), os.path.join(here, "link"))
        os.rename(os.path.join(here, "link"), target)
        self.go_on(pid)
        self.assert_saved(saver, os.path.join(elsewhere, "t.bmp"))
        self.assertEqual(os.listdir(there), ["t.bmp"])
        with open(log) as f:
            opens = re.findall(r"^%d +openat\([^,]+, \"([^\"]*)\", ([A-Z_|]+)" % pid, f.read(), re.M)
        made = [(name, flags) for name, flags in opens if "O_CREAT" in flags or "O_TMPFILE" in flags]
        self.assertEqual([(name, flags) for name, flags in made if name.endswith("t.bmp")], [], opens)
        self.assertEqual(len([name for name, flags in made if "O_TMPFILE" in flags]), 2, opens)

    def test_a_file_made_again_has_no_access_it_did_not_have(self):
        # the file at the name, once the new bytes are written ahead for it:
        # replaced with a copy of its access (as another save or `cp -p`
        # and `mv` would) whose o+w is then taken back, or of more access
        # than a new file gets, and removed, or removed and then given more
        # access, or replaced by a link to a missing name beside it.  The save makes the file it held again,
        # with no access that the file at the name did not have when last
        # seen there, nor more than a new file gets; a name that never held
        # a file gets what open(path, "wb") gives a new file (root's, 0644
        # under the umask 022)
        def replaced(path, here):
            copy = os.path.join(here, "copy")
            shutil.copy2(path, copy)
            os.chown(copy, *os.lstat(path)[4:6])
            os.rename(copy, path)
            os.chmod(path, 0o604)
            os.unlink(path)

        def removed(path, here):
            os.unlink(path)

        def widened(path, here):
            fd = os.open(path, os.O_RDONLY)
            os.unlink(path)
            os.fchmod(fd, 0o640)
            os.close(fd)

        def linked(path, here):
            os.symlink("u.bmp", os.path.join(here, "link"))
            os.rename(os.path.join(here, "link"), path)

        for what, owner, mode, change, made, access in (
                ("its o+w taken back", (1234, 4321), 0o606, replaced, "t.bmp", (1234, 4321, 0o604)),
                ("more than a new file gets", (1234, 4321), 0o666, removed, "t.bmp", (1234, 4321, 0o644)),
                ("g+r given once removed", (1234, 4321), 0o600, widened, "t.bmp", (1234, 4321, 0o600)),
                ("a link to a missing name", (1234, 1234), 0o600, linked, "u.bmp", (0, 0, 0o644))):
            with self.subTest(what):
                here, _ = self.folders()
                target = make(os.path.join(here, "t.bmp"), owner, mode, b"old")
                saver, pid = self.saver(target, ["-o", "/dev/null", "-e", "trace=fsync",
                                                 "-e", "inject=fsync:" + SIGSTOPPED])
                self.stopped_at(saver, pid, (CALLS["fsync"],))
                change(target, here)
                self.go_on(pid)
                self.assert_saved(saver, os.path.join(here, made))
                st = os.lstat(os.path.join(here, made))
                self.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o7777), access)
                self.assertEqual(sorted(os.listdir(here)), sorted({"t.bmp", made}))

    def test_access_taken_back_on_a_copy_does_not_come_back(self):
        # an owner, a group, a named ACL entry or a user. attribute given to
        # the old file once the new bytes are written ahead for it, and then
        # taken back on a copy of it (as `cp -p` and `mv` would make) put
        # at the name, which is removed: the save cannot tell what the name
        # held last, and makes a new file there as open(path, "wb") would,
        # of root's or of a saver that is not root, but of no permission bit
        # that the file last seen there lacked (0640, not the 0644 of the
        # umask 022); never the held file with the access taken back
        def owner(path):
            os.chown(path, 5403, -1)

        def group(path):
            os.chown(path, -1, 5450)

        def entry(path):
            os.setxattr(path, "system.posix_acl_access", acl("u::rw,u:5403:r,g::r,m::r,o::-"))

        def attribute(path):
            os.setxattr(path, "user.origin", b"theirs")

        for what, user, given in (("an owner", 0, owner), ("a group", 0, group), ("an ACL entry", 0, entry),
                                  ("an attribute", 0, attribute), ("an ACL entry, saved by its owner", 65534, entry),
                                  ("an attribute, saved by its owner", 65534, attribute)):
            with self.subTest(what):
                here, _ = self.folders()
                os.chmod(here, 0o777)
                owned = (65534, 65534) if user else (1234, 4321)
                target = make(os.path.join(here, "t.bmp"), owned, 0o640, b"old")
                before = access_of(target)
                try:
                    given(target)
                except OSError as e:
                    if e.errno not in (errno.ENOTSUP, errno.EOPNOTSUPP):
                        raise
                    self.skipTest("the file system takes no ACL or attribute")
                target = make(target, owned, 0o640, b"old")
                for name in os.listxattr(target):
                    os.removexattr(target, name)
                saver, pid = self.saver(target, ["-o", "/dev/null", "-e", "trace=fsync",
                                                 "-e", "inject=fsync:" + SIGSTOPPED], user=user)
                self.stopped_at(saver, pid, (CALLS["fsync"],))
                given(target)
                copy = os.path.join(here, "copy")
                shutil.copy2(target, copy)
                os.chown(copy, *owned)
                os.chmod(copy, 0o640)
                for name in os.listxattr(copy):
                    os.removexattr(copy, name)
                self.assertEqual(access_of(copy), before)
                os.rename(copy, target)
                os.unlink(target)
                self.go_on(pid)
                self.assert_saved(saver, target)
                self.assertEqual(access_of(target), (owned[0] if user else 0, owned[1] if user else 0, 0o640, {}))
                self.assertEqual(os.listdir(here), ["t.bmp"])

    def test_a_chown_seen_at_the_name_comes_back_with_the_file(self):
        # the old file given another owner and group while the new bytes are
        # synced, seen so at its name once they are, and removed while the
        # save waits for its turn (which the test holds): the file made
        # again has the owner and group it had when last seen there
        here, _ = self.folders()
        target = make(os.path.join(here, "t.bmp"), (0, 0), 0o640, b"old")
        lock = os.open(here, os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, lock)
        fcntl.flock(lock, fcntl.LOCK_EX)
        saver, pid = self.saver(target, ["-o", "/dev/null", "-e", "trace=fsync", "-e", "inject=fsync:" + SIGSTOPPED])
        self.stopped_at(saver, pid, (CALLS["fsync"],))
        os.chown(target, 5403, 5450)
        self.go_on(pid)
        until(lambda: sleeping_in(pid, CLOCK_NANOSLEEP))
        os.unlink(target)
        fcntl.flock(lock, fcntl.LOCK_UN)
        self.assert_saved(saver, target)
        self.assertEqual(access_of(target), (5403, 5450, 0o640, {}))
        self.assertEqual(os.listdir(here), ["t.bmp"])

    def removed_in_the_wait(self, target, before_turn, synced=None):
        """Saves `target` as root while the test holds its folder's turn:
        runs `synced()` while the new bytes written ahead are synced (the
        save stopped there), and `before_turn()` once the save waits for its
        turn, after its last look at the name; the file at the name is then
        removed and the turn let go of, and the save must end saved."""
        here = os.path.dirname(target)
        lock = os.open(here, os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, lock)
        fcntl.flock(lock, fcntl.LOCK_EX)
        if synced is None:
            saver, pid = self.saver(target, ["-o", "/dev/null", "-e", "trace=fsync"])
        else:
            saver, pid = self.saver(target, ["-o", "/dev/null", "-e", "trace=fsync",
                                             "-e", "inject=fsync:" + SIGSTOPPED])
            self.stopped_at(saver, pid, (CALLS["fsync"],))
            synced()
            self.go_on(pid)
        until(lambda: sleeping_in(pid, CLOCK_NANOSLEEP))
        before_turn()
        os.unlink(target)
        fcntl.flock(lock, fcntl.LOCK_UN)
        self.assert_saved(saver, target)

    def test_access_given_after_the_last_look_leaves_a_private_file_private(self):
        # root's private image given, after the save's last look at it and
        # before its turn, a flag, another value of its attribute or an ACL
        # entry of another user in place of its own, and then removed: the
        # save cannot tell what the name held last and makes a new file, of
        # no permission bit that the file seen there lacked (0600, not the
        # 0644 of a new file under the umask 022), and none of that access
        def flag(path):
            fd = os.open(path, os.O_RDONLY)
            try:
                flags = struct.unpack("l", fcntl.ioctl(fd, FS_IOC_GETFLAGS, bytes(8)))[0]
                fcntl.ioctl(fd, FS_IOC_SETFLAGS, struct.pack("l", flags | FS_NODUMP_FL))
            finally:
                os.close(fd)

        def value(path):
            os.setxattr(path, "user.origin", b"theirs")

        def entry(path):
            os.setxattr(path, "system.posix_acl_access", acl("u::rw,u:5404:r,g::-,m::r,o::-"))

        for what, mode, attribute, given, bits in (
                ("a flag", 0o600, None, flag, 0o600),
                ("an attribute's value", 0o600, ("user.origin", b"ours"), value, 0o600),
                ("an ACL entry's user", 0o600, ("system.posix_acl_access", acl("u::rw,u:5403:r,g::-,m::r,o::-")),
                 entry, 0o640)):
            with self.subTest(what):
                here, _ = self.folders()
                target = make(os.path.join(here, "t.bmp"), (0, 0), mode, b"old")
                try:
                    if attribute is not None:
                        os.setxattr(target, *attribute)
                    given(make(os.path.join(here, "probe"), (0, 0), mode, b""))
                except OSError as e:
                    if e.errno not in (errno.ENOTSUP, errno.EOPNOTSUPP, errno.EINVAL, errno.ENOTTY):
                        raise
                    self.skipTest("the file system takes no %s" % what)
                os.unlink(os.path.join(here, "probe"))
                self.removed_in_the_wait(target, lambda: given(target))
                self.assertEqual(access_of(target), (0, 0, bits, {}))
                self.assertFalse(flags_of(target) & FS_NODUMP_FL)
                self.assertEqual(os.listdir(here), ["t.bmp"])

    def test_a_save_whose_last_look_saw_a_copy_follows_the_copy(self):
        # an old file with an owner, a group, a named ACL entry or a user.
        # attribute when the save starts, replaced while the new bytes are
        # synced by a copy without it (as `cp -p`, the grant taken back on
        # the copy, and `mv` would leave it), which the save's last look
        # sees at the name, and which is removed before the save's turn:
        # the name last held the copy, and the save makes a new file there
        # with no access that the copy lacked, never the old file again
        copied = (1234, 4321, 0o640, {})

        def owner(path):
            os.chown(path, 5403, -1)

        def group(path):
            os.chown(path, -1, 5450)

        def entry(path):
            os.setxattr(path, "system.posix_acl_access", acl("u::rw,u:5403:r,g::r,m::r,o::-"))

        def attribute(path):
            os.setxattr(path, "user.origin", b"theirs")

        for what, grant in (("an owner", owner), ("a group", group), ("an ACL entry", entry),
                            ("an attribute", attribute)):
            with self.subTest(what):
                here, _ = self.folders()
                target = make(os.path.join(here, "t.bmp"), copied[:2], copied[2], b"old")
                try:
                    grant(target)
                except OSError as e:
                    if e.errno not in (errno.ENOTSUP, errno.EOPNOTSUPP):
                        raise
                    self.skipTest("the file system takes no ACL or attribute")
                self.assertNotEqual(access_of(target), copied)

                def put_copy():
                    copy = os.path.join(here, "copy")
                    shutil.copy2(target, copy)
                    os.chown(copy, *copied[:2])
                    os.chmod(copy, copied[2])
                    for name in os.listxattr(copy):
                        os.removexattr(copy, name)
                    self.assertEqual(access_of(copy), copied)
                    os.rename(copy, target)
                self.removed_in_the_wait(target, lambda: None, synced=put_copy)
                self.assertEqual(access_of(target), (0, 0, 0o640, {}))
                self.assertEqual(os.listdir(here), ["t.bmp"])

    def test_a_file_removed_from_a_save_with_one_descriptor_left_stays_private(self):
        # root's private image, saved with one descriptor left, which the
        # save cannot hold: written as open(path, "wb") writes it, and
        # removed while that open is held, so that the open makes the file
        # anew; it has no permission bit the file seen there lacked (0600,
        # not the 0644 of the umask 022).  A hold that ended before the
        # removal (a loaded machine) is tried again, held longer
        strace = shutil.which("strace")
        here, _ = self.folders()
        target = os.path.join(here, "t.bmp")
        code = (support.FILL_DESCRIPTORS +
                "import quarel.ruzuvud as r\n"
                "img = r.Image.load(%r)\n"
                "img.save(%r)\n"
                "try:\n"
                "    r.Image.load(%r)\n"
                "except RuntimeError:\n"
                "    pass\n"
                "os.umask(0o022)\n"
                "print(os.getpid(), flush=True)\n"
                "lower_descriptor_limit()\n"
                "fillers = fill_descriptors(1)\n"
                "try:\n"
                "    img.save(%r)\n"
                "    said = 'ok'\n"
                "except RuntimeError as e:\n"
                "    said = str(e)\n"
                "for fd in fillers:\n"
                "    os.close(fd)\n"
                "print(said, flush=True)\n" % (self.source, os.path.join(here, "warm.bmp"),
                                                os.path.join(here, "none.bmp"), target))
        for hold in (1500000, 4000000, 10000000):
            make(target, (0, 0), 0o600, b"old")
            # the only call of the name's whole path is the open that writes
            # it, held as it enters
            saver = subprocess.Popen([strace, "-f", "-qq", "-o", "/dev/null", "-P", target, "-e", "trace=openat",
                                      "-e", "inject=openat:delay_enter=%d" % hold, sys.executable, "-c", code],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=support.child_env(None, ()))
            self.addCleanup(ended, saver)
            pid = int(saver.stdout.readline())
            try:
                held = held_in(pid, [CALLS["openat"]], "the open of the name", ended=lambda: saver.poll() is not None,
                               limit=60)
                os.unlink(target)
                held.lasted()
            except Late:
                saver.communicate(timeout=60)
                continue
            out, err = saver.communicate(timeout=60)
            self.assertEqual(out.decode().splitlines(), ["ok"], err)
            break
        else:
            self.fail("no hold of the open lasted until the file was removed")
        with open(target, "rb") as f:
            self.assertEqual(f.read(), self.data)
        self.assertEqual(access_of(target), (0, 0, 0o600, {}))
        self.assertEqual(sorted(os.listdir(here)), ["t.bmp", "warm.bmp"])

    def test_a_new_file_whose_write_fails_takes_no_other_file_with_it(self):
        # on a file system without unnamed files or hard links, a new file
        # is made by its name, as open(path, "wb") makes it; its write fails
        # (a full disk), and while it is held there another process moves a
        # file of its own onto the name: the save fails, naming the file,
        # and the file moved in keeps the name and its bytes
        here, _ = self.folders()
        target = os.path.join(here, "t.bmp")
        log = os.path.join(self.top, "write.log")
        saver, pid = self.saver(target, ["-o", log, "-e", "trace=linkat,write", "-e", "inject=linkat:error=EPERM",
                                         "-e", "inject=write:error=ENOSPC:signal=SIGSTOP:when=2"],
                                prelude=NO_UNNAMED_FILES)

        def failed_and_stopped():
            # strace's log shows the failure it made and the stop after it
            # (a call it fails shows no number where the process stops)
            with open(log) as f:
                said = f.read()
            return re.search(r"^%d +write\([^\n]*ENOSPC[^\n]*\(INJECTED\)$.*^%d +--- SIGSTOP" % (pid, pid), said,
                             re.M | re.S)
        until(failed_and_stopped)
        self.stopped_at(saver, pid, None)
        theirs = make(os.path.join(here, "theirs"), (1234, 4321), 0o600, b"theirs")
        os.rename(theirs, target)
        self.go_on(pid)
        out, err = saver.communicate(timeout=60)
        self.assertEqual(out.decode().splitlines(),
                         ["Proxy error(System.IO.IOException): No space left on device : '%s'" % target, "0"], err)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"theirs")
        self.assertEqual(os.listdir(here), ["t.bmp"])

    def test_a_link_pointed_elsewhere_after_the_write_ahead(self):
        # the link at the name pointed, once the new bytes are written ahead
        # in the folder it led to, at another folder (a new file there is
        # made as that folder makes it, here of its setgid group), or at the
        # same folder through a bind mount, where the file written ahead
        # cannot be linked: the file is written again there and replaced,
        # and its other hard link keeps the old bytes
        for kind in ("another folder", "the same folder through a bind mount"):
            with self.subTest(kind):
                here, there = self.folders()
                before = os.path.join(there, "t.bmp")
                if kind == "another folder":
                    elsewhere = tempfile.mkdtemp(dir=self.top)
                    for folder, group in ((there, 4321), (elsewhere, 5555)):
                        os.chown(folder, 0, group)
                        os.chmod(folder, 0o2755)
                    after = os.path.join(elsewhere, "t.bmp")
                else:
                    make(before, (0, 0), 0o644, b"old")
                    os.link(before, os.path.join(there, "other.bmp"))
                    elsewhere = tempfile.mkdtemp(dir=self.top)
                    res = subprocess.run(["mount", "--bind", there, elsewhere], stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE)
                    if res.returncode != 0:
                        self.skipTest("root may not bind-mount here: %s" % res.stderr.decode().strip())
                    self.addCleanup(subprocess.run, ["umount", "-l", elsewhere])
                    after = os.path.join(elsewhere, "t.bmp")
                target = os.path.join(here, "t.bmp")
                os.symlink(before, target)
                saver, pid = self.saver(target, ["-o", "/dev/null", "-e", "trace=fsync",
                                                 "-e", "inject=fsync:" + SIGSTOPPED])
                self.stopped_at(saver, pid, (CALLS["fsync"],))
                os.symlink(after, os.path.join(here, "link"))
                os.rename(os.path.join(here, "link"), target)
                self.go_on(pid)
                self.assert_saved(saver, after)
                self.assertEqual(os.readlink(target), after)
                if kind == "another folder":
                    self.assertEqual(os.stat(after).st_gid, 5555)
                    self.assertEqual((os.listdir(there), os.listdir(elsewhere)), ([], ["t.bmp"]))
                else:
                    with open(os.path.join(there, "other.bmp"), "rb") as f:
                        self.assertEqual(f.read(), b"old")
                    self.assertEqual(sorted(os.listdir(there)), ["other.bmp", "t.bmp"])


# Opens the pipe argv[1] with the flags argv[2] (O_WRONLY or O_RDONLY),
# saying so, and then writes "writer" into it, or reads it to its end.
PIPE_END = """
import os, signal, sys
signal.signal(signal.SIGPIPE, signal.SIG_IGN)
flags = int(sys.argv[2])
fd = os.open(sys.argv[1], flags)
print("opened", flush=True)
if flags == os.O_WRONLY:
    try:
        os.write(fd, b"writer")
        print("wrote", flush=True)
    except OSError as e:
        print(e.strerror, flush=True)
else:
    chunks = [b""]
    while chunks[-1] or len(chunks) == 1:
        chunks.append(os.read(fd, 1 << 16))
    sys.stdout.buffer.write(b"read " + b"".join(chunks))
"""


if __name__ == "__main__":
    unittest.main()
