"""Helpers shared by the tests of the format modules.

The format tests check the same few things of every module: that a failure
while the module is built is reported with its code and leaves a second import
able to build everything (`run_seam`), and that using its types over and over
keeps no handle (`assert_repeats_keep_handles`).  The helpers here keep the
one way of doing so, so that every module's tests read the same and a change
to the way is made once.
"""
import os
import sys
import unittest

import support

# The test build whose modules fail on request: RZV_TEST_FAIL=<point> makes the
# named step of building the modules fail with an injected MemoryError.
SEAMS_DIR = os.path.join(support.BUILD_DIR, "py%d.%d-seams" % sys.version_info[:2])

needs_seams = unittest.skipUnless(os.path.isdir(SEAMS_DIR), "no test build with failure seams")

# An epilogue for `run_seam`: prints the quarel.ruzuvud modules that a failed
# import left in sys.modules, as "left: [...]".
LEFT = """
print("left:", sorted(m for m in sys.modules if m.startswith("quarel.ruzuvud")))
"""


def seams_env(point):
    """The environment of a fresh interpreter that imports from the build
    with failure seams and makes the step `point` fail."""
    return {"RZV_TEST_FAIL": point,
            "PYTHONPATH": os.pathsep.join(
                [SEAMS_DIR] + os.environ["PYTHONPATH"].split(os.pathsep)[1:])}


def run_seam(point, code=""):
    """Imports quarel.ruzuvud in a fresh interpreter from the build with
    failure seams, with the step `point` made to fail, then runs `code`
    (which may clear RZV_TEST_FAIL and import again).  Returns what
    support.import_chain returns: (result, the lines of the exception chain
    and of the epilogue); the exit code is 3 when the import failed."""
    return support.import_chain(env=seams_env(point), epilogue=code)


def assert_repeats_keep_handles(testcase, once, times=20, counts=("live",)):
    """Runs `once` a first time, so that what is made once per process (bound
    types, cached enumerations, interned names) exists, then `times` times
    more; after each pass a garbage collection.  The stand-in's handle
    counts named in `counts` must read after the repeats as they read after
    the first run: a handle kept per call shows as growth of "live"."""
    import gc
    import quarel_standin
    once()
    gc.collect()
    before = quarel_standin.handle_counts()
    for _ in range(times):
        once()
    gc.collect()
    after = quarel_standin.handle_counts()
    for name in counts:
        testcase.assertEqual(after[name], before[name], name)
