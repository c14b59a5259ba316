"""RUZUVUD_PLATFORM picks the platform that scripts/pyrun gives a program:
the stand-in by default, the real runtime with coreclr, and nothing else."""
import os
import subprocess
import sys
import unittest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PYRUN = os.path.join(TOP, "scripts", "pyrun")
BUILD = os.path.abspath(os.environ["RUZUVUD_BUILD_DIR"])
VERSION = "%d.%d" % sys.version_info[:2]


def pyrun(platform, *args, preset=None):
    env = dict(os.environ)
    for name in ("RUZUVUD_PLATFORM", "NETCORE_WRAPPER_NETCORE_DIR_quarel",
                 "NETCORE_WRAPPER_ASSEMBLY_DIR_quarel", "COREHOST_TRACE"):
        env.pop(name, None)
    if platform is not None:
        env["RUZUVUD_PLATFORM"] = platform
    if preset is not None:
        # folders already in the environment, as an eval of --env leaves them
        env["NETCORE_WRAPPER_NETCORE_DIR_quarel"] = os.path.join(BUILD, preset[0])
        env["NETCORE_WRAPPER_ASSEMBLY_DIR_quarel"] = os.path.join(BUILD, preset[1])
    return subprocess.run([PYRUN, "-V", VERSION] + list(args), env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, universal_newlines=True, timeout=300)


class PlatformSwitchTest(unittest.TestCase):

    def test_each_platform_gets_its_folders_and_runs(self):
        program = ("import os, quarel.ruzuvud\n"
                   "from quarel.ruzuvud.magicwand import ColorYUV\n"
                   "print(os.environ['RUZUVUD_PLATFORM'], ColorYUV(1, 2, 3).v)\n"
                   "print(any(l.rstrip().endswith('/2.0.0/libcoreclr.so')\n"
                   "          for l in open('/proc/self/maps')))\n")
        # platform, folders already set, runtime root, assembly root, answer,
        # real runtime mapped
        standin = ("runtime", "assemblies")
        coreclr = ("coreclr/runtime", "coreclr/assemblies")
        cases = [
            (None, None, "runtime", "assemblies", "standin 3.0", "False"),
            ("standin", None, "runtime", "assemblies", "standin 3.0", "False"),
            ("coreclr", None, "coreclr/runtime", "coreclr/assemblies", "coreclr 3.0", "True"),
            ("coreclr", standin, "coreclr/runtime", "coreclr/assemblies", "coreclr 3.0", "True"),
            ("standin", coreclr, "runtime", "assemblies", "standin 3.0", "False"),
        ]
        for platform, preset, runtime, assemblies, answer, real in cases:
            with self.subTest(platform, preset=preset):
                res = pyrun(platform, "--env", preset=preset)
                self.assertEqual(res.returncode, 0, res)
                self.assertIn("export NETCORE_WRAPPER_NETCORE_DIR_quarel=%s\n"
                              % os.path.join(BUILD, runtime), res.stdout)
                self.assertIn("export NETCORE_WRAPPER_ASSEMBLY_DIR_quarel=%s\n"
                              % os.path.join(BUILD, assemblies), res.stdout)
                res = pyrun(platform, "-c", program, preset=preset)
                self.assertEqual((res.returncode, res.stdout.splitlines()), (0, [answer, real]),
                                 res)

    def test_another_platform_is_refused(self):
        res = pyrun("dotnet", "-c", "print('ran')")
        self.assertEqual((res.returncode, res.stdout, res.stderr), (
            2, "", "pyrun: RUZUVUD_PLATFORM=dotnet: the platforms are standin and coreclr\n"))


if __name__ == "__main__":
    unittest.main()
