"""A test that calls the hook module (support.needs_hooks) runs wherever the
build can run it: where this interpreter has a test build, the file's
support.hook_tests_in_test_build runs it in a child of that build, and the
parent fails when it fails there.  A file that does not rerun its hook
tests skips them quietly on a developer's machine; under CI (CI=true) that
skip is a failure, so that no such test goes unrun in CI unseen.

Each case runs a small test file of its own in a fresh interpreter."""
import os
import subprocess
import sys
import unittest

import support

HERE = os.path.dirname(os.path.abspath(__file__))

FIXTURE = """
import os
import unittest

import support

import quarel.ruzuvud  # noqa: F401
{rerun}

class HookTest(unittest.TestCase):

    @support.needs_hooks
    def test_hooks(self):
        from quarel.ruzuvud._wrpgen import _testhooks  # noqa: F401
        with open(os.environ["RZV_HOOK_MARK"], "a") as mark:
            mark.write("ran\\n")
        self.assertTrue({passes})


@support.needs_hooks
class HookClassTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        from quarel.ruzuvud._wrpgen import _testhooks
        cls.th = _testhooks

    def test_hooks(self):
        with open(os.environ["RZV_HOOK_MARK"], "a") as mark:
            mark.write("class ran\\n")
"""

RERUN = "InTestBuild = support.hook_tests_in_test_build(__name__)"


@unittest.skipUnless(os.path.isdir(support.SEAMS_DIR) and support.testhooks() is None,
                     "runs on the interpreter of the test build, outside it")
class HookTestsTest(unittest.TestCase):

    def run_fixture(self, rerun, ci, passes=True):
        folder = support.mkdtemp(self)
        with open(os.path.join(folder, "fixture_hooks.py"), "w") as f:
            f.write(FIXTURE.format(rerun=RERUN if rerun else "", passes=passes))
        mark = os.path.join(folder, "mark")
        env = {"RZV_HOOK_MARK": mark,
               "PYTHONPATH": os.environ["PYTHONPATH"] + os.pathsep + HERE}
        unset = ()
        if ci:
            env["CI"] = "true"
        else:
            unset = ("CI",)
        proc = subprocess.Popen([sys.executable, "-m", "unittest", "-v", "fixture_hooks"],
                                cwd=folder, env=support.child_env(env, unset),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        out = proc.communicate(timeout=300)[0].decode("utf-8", "replace")
        ran = []
        if os.path.exists(mark):
            with open(mark) as f:
                ran = f.read().splitlines()
        return proc.returncode, ran, out

    def test_where_the_hook_tests_run(self):
        # rerun, CI, the hook test passes -> exit code, what ran, a text of
        # the output
        cases = [
            (True, True, True, 0, ["ran", "class ran"], "runs in a child of the test build"),
            (True, False, True, 0, ["ran", "class ran"], "runs in a child of the test build"),
            (True, True, False, 1, ["ran", "class ran"], "FAIL: test_hooks_in_the_test_build"),
            (False, True, True, 1, [], "needs the hook module: this interpreter has a test build"),
            (False, False, True, 0, [], "skipped 'no hook module in this build'"),
        ]
        for rerun, ci, passes, returncode, ran, text in cases:
            with self.subTest(rerun=rerun, ci=ci, passes=passes):
                rc, what_ran, out = self.run_fixture(rerun, ci, passes)
                self.assertEqual((rc, sorted(what_ran)), (returncode, sorted(ran)), out)
                self.assertIn(text, out)


if __name__ == "__main__":
    unittest.main()
