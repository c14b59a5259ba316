"""The harness's own children (support.run_python): a child that does not
end in time is killed with its process group, and what holds its pipes
beyond that group does not hold up the test; and a test run started with
SIGINT ignored gives its rows and their children Ctrl-C as a plain start
does."""
import os
import signal
import subprocess
import sys
import threading
import time
import unittest

import support

# A child that starts a process that keeps its output pipes open (in its
# own process group, or in a session of its own with `alone`), writes that
# process's id to the file `mark`, and then waits for ever.
KEEPS_THE_PIPES = """
import os, subprocess, sys, time
mark, alone = %r, %r
keeper = subprocess.Popen([sys.executable, "-c", "import time\\nwhile True: time.sleep(60)"],
                          start_new_session=alone)
with open(mark + ".new", "w") as f:
    f.write(str(keeper.pid))
os.rename(mark + ".new", mark)
while True:
    time.sleep(60)
"""


def alive(pid):
    """Whether `pid` is a process that has not ended (a zombie has)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rpartition(")")[2].split()[0] != "Z"
    except FileNotFoundError:
        return False


def ends(pid, guard=120):
    """Whether `pid` is seen ended within `guard` seconds (a guard against a
    process that lives on, not a time it takes).  A process killed with
    SIGKILL closes its pipes before it is a zombie, so the end of the read
    does not yet mean its end."""
    deadline = time.monotonic() + guard
    while alive(pid):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


class RunPythonTest(unittest.TestCase):

    def timed_out(self, alone):
        """Runs KEEPS_THE_PIPES under run_python until its keeper had
        started by the timeout (the timeout four times as long each time it
        had not); the keeper's id.  A run_python that does not come back
        fails the test."""
        folder = support.mkdtemp(self)
        for n, timeout in enumerate((1, 4, 16, 64, 256)):
            mark = os.path.join(folder, "keeper%d" % n)
            outcome = []

            def run():
                try:
                    outcome.append(support.run_python(KEEPS_THE_PIPES % (mark, alone), timeout=timeout))
                except BaseException as e:
                    outcome.append(e)
            runner = threading.Thread(target=run, daemon=True)
            runner.start()
            runner.join(timeout + 120)  # a guard against a hang alone
            if os.path.exists(mark):
                with open(mark) as f:
                    keeper = int(f.read())
                self.addCleanup(lambda: alive(keeper) and os.kill(keeper, signal.SIGKILL))
            self.assertFalse(runner.is_alive(), "run_python did not come back after its timeout")
            self.assertIsInstance(outcome[0], subprocess.TimeoutExpired)
            if os.path.exists(mark):
                return keeper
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


if __name__ == "__main__":
    unittest.main()
