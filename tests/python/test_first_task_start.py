"""The process's first task start without what the start-up could still
have: no descriptor left under RLIMIT_NOFILE (every other one taken, or a
limit below the descriptors open), or its rights given up after the import
so that the runtime's folder can no longer be read.  The start raises its
RuntimeError or starts the task, never ending the process, and the program
goes on: once the limit is lifted a task starts and runs, and calls
answer.  Every case runs in a fresh interpreter with a timeout."""
import os
import subprocess
import textwrap
import unittest

import support
from task_support import PRELUDE

TIMEOUT = 120

CODE = """
import errno, resource
how = sys.argv[1]
gen.script_task(seconds=0, count=1)
task = new_task()
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
fillers = []
if how == "no descriptor left":
    lower_descriptor_limit()
    fillers = fill_descriptors()
elif how == "a limit below those open":
    resource.setrlimit(resource.RLIMIT_NOFILE, (5, hard))
else:
    os.setgid(65534)
    os.setgroups([])
    os.setuid(65534)
try:
    task.run_async()
    outcome = "started: %r" % (task.wait_on_done(),)
except RuntimeError as e:
    outcome = "refused: " + str(e).splitlines()[0]
for fd in fillers:
    os.close(fd)
resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
print(outcome, flush=True)
again = new_task()
again.run_async()
print(again.wait_on_done(), log_of(again)["end"], r.Rectangle(2, 1, 5, 6).right, flush=True)
"""


class FirstTaskStartTest(unittest.TestCase):

    def run_case(self, how, env=None):
        code = "import sys; sys.argv[1:] = [%r]\n" % how
        try:
            return support.run_python(code + textwrap.dedent(PRELUDE) + support.FILL_DESCRIPTORS +
                                      textwrap.dedent(CODE),
                                      env=env, timeout=TIMEOUT)
        except subprocess.TimeoutExpired:
            self.fail("no answer within %d seconds (a hang)" % TIMEOUT)

    def check(self, res):
        self.assertEqual((res.returncode, res.stderr), (0, ""), res)
        lines = res.stdout.splitlines()
        self.assertEqual(len(lines), 2, res)
        # the task's own start refused, as a thread the runtime cannot
        # start is, or the task started and done
        self.assertRegex(lines[0], r"^(started: None|refused: .+)$", res)
        self.assertEqual(lines[1], "None done 7", res)

    # The undefined-behaviour sanitizer checks an object's type through a
    # pipe of its own the first time it meets the type, which no descriptor
    # left fails: it reports a fault that is not there.
    @unittest.skipIf("libasan" in os.environ.get("LD_PRELOAD", ""),
                     "the sanitizers' own type checks need a descriptor")
    def test_with_no_descriptor_left(self):
        for how in ("no descriptor left", "a limit below those open"):
            with self.subTest(how):
                self.check(self.run_case(how))

    @unittest.skipUnless(os.geteuid() == 0, "it gives up root's rights")
    def test_with_the_runtimes_folder_no_longer_readable(self):
        # a runtime root that only root may enter, of links to the
        # platform's files, left for nobody's rights after the import
        root = support.mkdtemp(self)
        os.chmod(root, 0o700)
        folder = os.path.join(root, support.RUNTIME_FOLDER)
        os.mkdir(folder)
        for name in os.listdir(support.RUNTIME_DIR):
            os.symlink(os.path.join(support.RUNTIME_DIR, name), os.path.join(folder, name))
        self.check(self.run_case("rights", env={"NETCORE_WRAPPER_NETCORE_DIR_quarel": root}))


if __name__ == "__main__":
    unittest.main()
