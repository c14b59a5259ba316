"""The harness's own children (support.run_python): a child that does not
end in time is killed with its process group, and what holds its pipes
beyond that group does not hold up the test; and a test run started with
SIGINT ignored gives its rows and their children Ctrl-C as a plain start
does.  With them, the waits of held_calls.py, which come back only once
what they wait for is there, and support.Process, whose signal reaches no
process that was given the number of the one it held."""
import fcntl
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest

import support
from held_calls import ended, held_in, in_call, until

# A child that starts a keeper, a process that keeps its output pipes open
# (in its own process group, or in a session of its own with `alone`),
# writes the file `mark` once the keeper holds the lock of the file
# mark + ".life", which it holds while it lives, and then waits for ever.
# The keeper waits for a shared lock of the file `end`, which the test holds
# until its end.
KEEPS_THE_PIPES = """
import os, subprocess, sys, time
mark, end, alone = %r, %r, %r
ready, told = os.pipe()
keeper = subprocess.Popen([sys.executable, "-c", "import fcntl, os, sys\\n"
                           "life = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT)\\n"
                           "fcntl.flock(life, fcntl.LOCK_EX)\\n"
                           "os.write(int(sys.argv[3]), b'r')\\n"
                           "fcntl.flock(os.open(sys.argv[2], os.O_RDONLY), fcntl.LOCK_SH)\\n",
                           mark + ".life", end, str(told)], pass_fds=(told,), start_new_session=alone)
os.close(told)
os.read(ready, 1)
with open(mark + ".new", "w") as f:
    f.write("started")
os.rename(mark + ".new", mark)
while True:
    time.sleep(60)
"""


def alive(life):
    """Whether the keeper whose life is the lock of the file `life` has not
    ended: it lets go of the lock as its end closes its files, which its
    parent's end, or its number given to another process, does not touch."""
    fd = os.open(life, os.O_RDONLY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return False
    except BlockingIOError:
        return True
    finally:
        os.close(fd)


def ends(life, guard=120):
    """Whether the keeper of `life` is seen ended within `guard` seconds (a
    guard against a process that lives on, not a time it takes)."""
    deadline = time.monotonic() + guard
    while alive(life):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


class RunPythonTest(unittest.TestCase):

    def timed_out(self, alone):
        """Runs KEEPS_THE_PIPES under run_python until its keeper had
        started by the timeout (the timeout four times as long each time it
        had not); the file whose lock is the keeper's life.  A run_python
        that does not come back fails the test.  Every keeper ends once the
        test has (its lock of the file `end` let go of), and none is
        signalled: once its parent is killed, its number is no longer this
        process's to signal."""
        folder = support.mkdtemp(self)
        end = os.open(os.path.join(folder, "end"), os.O_RDWR | os.O_CREAT)
        self.addCleanup(os.close, end)
        fcntl.flock(end, fcntl.LOCK_EX)
        for n, timeout in enumerate((1, 4, 16, 64, 256)):
            mark = os.path.join(folder, "keeper%d" % n)
            outcome = []

            def run():
                try:
                    outcome.append(support.run_python(KEEPS_THE_PIPES % (mark, os.path.join(folder, "end"), alone),
                                                      timeout=timeout))
                except BaseException as e:
                    outcome.append(e)
            runner = threading.Thread(target=run, daemon=True)
            runner.start()
            runner.join(timeout + 120)  # a guard against a hang alone
            self.assertFalse(runner.is_alive(), "run_python did not come back after its timeout")
            self.assertIsInstance(outcome[0], subprocess.TimeoutExpired)
            if os.path.exists(mark):
                return mark + ".life"
        self.fail("the keeper never started in time")

    def test_a_child_past_its_timeout_is_killed_with_its_group(self):
        keeper = self.timed_out(alone=False)
        self.assertTrue(ends(keeper), "the keeper outlived the kill of its group")

    def test_a_process_that_left_the_group_holds_up_the_last_read_for_a_bound(self):
        was = support._LAST_READ
        support._LAST_READ = 1
        self.addCleanup(setattr, support, "_LAST_READ", was)
        self.assertTrue(alive(self.timed_out(alone=True)))


class IgnoredSigintTest(unittest.TestCase):

    def test_a_run_started_with_sigint_ignored_takes_ctrl_c(self):
        """With SIGINT ignored from its start, the test's process (once it
        imports support) and the children run_python starts take Ctrl-C
        with the interpreter's own handler."""
        code = """if True:
            import os, signal, sys
            sys.path.insert(0, %r)
            import support
            print(signal.getsignal(signal.SIGINT) is signal.default_int_handler)
            child = support.run_python("import signal\\n"
                                       "print(signal.getsignal(signal.SIGINT) is signal.default_int_handler)")
            print(child.stdout.strip())
            try:
                os.kill(os.getpid(), signal.SIGINT)
                for _ in range(1000):  # its backward jumps run the pending handler
                    pass
                print("no KeyboardInterrupt")
            except KeyboardInterrupt:
                print("KeyboardInterrupt")
        """ % os.path.dirname(os.path.abspath(__file__))
        proc = subprocess.Popen([sys.executable, "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=support.child_env(),
                                preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
        out, err = proc.communicate(timeout=300)
        self.assertEqual((proc.returncode, out.decode().split()), (0, ["True", "True", "KeyboardInterrupt"]),
                         err.decode()[-3000:])


# Prints its pid, reads a line, and then makes the one call getpriority
# (which the interpreter makes nowhere else), which strace holds.
HELD_AFTER_A_LINE = """
import os, sys
print(os.getpid(), flush=True)
sys.stdin.readline()
os.getpriority(os.PRIO_PROCESS, 0)
"""
GETPRIORITY = 140  # x86-64's

# In a pid namespace of its own, where it is the first process and sets the
# number the next process is given: a process held by support.Process ends
# and is reaped, and another one is given its number.  Prints whether the
# number is the same, whether the held process is seen ended, and whether
# SIGTERM sent through it found a process; then how the other one ended
# (or, where the number cannot be set, why).
NUMBER_GIVEN_AGAIN = """
import signal, subprocess, sys
sys.path.insert(0, %r)
import support
def reader():
    return subprocess.Popen([sys.executable, "-S", "-c", "import sys; sys.stdin.read()"], stdin=subprocess.PIPE)
first = reader()
held = support.Process(first.pid)
first.stdin.close()
first.wait()
try:
    with open("/proc/sys/kernel/ns_last_pid", "w") as f:
        f.write(str(first.pid - 1))
except OSError as e:
    print("no number set:", e, flush=True)
    sys.exit(0)
second = reader()
print(second.pid == first.pid, held.ended(), held.signal(signal.SIGTERM), flush=True)
second.stdin.close()
print(second.wait(), flush=True)
"""


class WaitTest(unittest.TestCase):
    """until and held_in wait for what they are given to see, looking again
    and again, and come back once it is there."""

    def test_until_comes_back_at_the_look_that_finds_it(self):
        looks = []

        def fifth():
            looks.append(len(looks) + 1)
            return len(looks) == 5
        until(fifth)
        self.assertEqual(looks, [1, 2, 3, 4, 5])

    def test_until_fails_once_past_its_limit(self):
        with self.assertRaises(AssertionError):
            until(lambda: False, limit=0.05)

    def test_held_in_comes_back_once_a_thread_is_held_in_the_call(self):
        # the child makes the call only once held_in has begun to look
        # (the line written at its first look at `ended`): held_in answers
        # the child's thread, held in the call then, and not before
        import platform
        if platform.machine() != "x86_64":
            self.skipTest("the number of the call is x86-64's")
        strace = shutil.which("strace")
        if strace is None:
            self.skipTest("strace holds the call")
        child = subprocess.Popen([strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=getpriority",
                                  "-e", "inject=getpriority:delay_exit=60000000",
                                  sys.executable, "-S", "-c", HELD_AFTER_A_LINE],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 env=support.child_env(None, ()))
        self.addCleanup(ended, child)
        pid = int(child.stdout.readline())
        held = support.Process(pid, lambda pid: support.parent_of(pid) == child.pid)
        self.addCleanup(held.close)
        # the held child is killed first, and strace then ends on its own
        self.addCleanup(held.signal, signal.SIGKILL)
        looks = []

        def gone():
            if not looks:
                child.stdin.write(b"go\n")
                child.stdin.flush()
            looks.append(True)
            return child.poll() is not None
        hold = held_in(pid, [GETPRIORITY], "getpriority", ended=gone)
        self.assertTrue(looks, "held_in came back before it looked")
        self.assertEqual(hold.thread[0], str(pid))
        self.assertTrue(in_call(pid, GETPRIORITY))
        hold.lasted()


class ProcessTest(unittest.TestCase):

    def test_a_signal_through_an_ended_process_reaches_none_given_its_number(self):
        ways = ([], ["--user", "--map-root-user"])
        unshare = shutil.which("unshare")
        way = next((w for w in ways if unshare and subprocess.call(
            [unshare] + w + ["--pid", "--fork", "true"], stderr=subprocess.DEVNULL) == 0), None)
        if way is None:
            self.skipTest("no pid namespace of its own can be made here")
        proc = subprocess.Popen([unshare] + way + ["--pid", "--fork", sys.executable, "-S", "-c",
                                                   NUMBER_GIVEN_AGAIN % os.path.dirname(os.path.abspath(__file__))],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=support.child_env())
        self.addCleanup(ended, proc)
        out, err = proc.communicate(timeout=120)
        if out.startswith(b"no number set:"):
            self.skipTest(out.decode().strip())
        self.assertEqual((proc.returncode, out.decode().splitlines()), (0, ["True True False", "0"]),
                         err.decode()[-3000:])


if __name__ == "__main__":
    unittest.main()
