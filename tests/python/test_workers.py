"""examples/workers.py, the example of many processes: a multiprocessing pool
of spawned workers, and a LocalCluster of worker processes of Dask's
distributed scheduler, each task taking a path or bytes and giving back a
path or bytes; the pool by each of multiprocessing's start methods.  Each prints what came back, loaded in the parent, and leaves
no process and no file behind.  An Image itself travels to no worker: pickle
refuses it, and so does Dask.

Dask's distributed scheduler is Debian's python3-distributed (scripts/
install-deps installs it), whose packages are for Debian's own Python: its
tests run on the build of that version, with Debian's packages after the
build's on the module path, and skip with their reason elsewhere."""
import io
import json
import multiprocessing
import os
import pickle
import re
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import support
from test_readme import code_blocks, section

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
EXAMPLE = os.path.join(TOP, "examples", "workers.py")
THIS = "%d.%d" % sys.version_info[:2]
DEBIAN_PYTHON = "/usr/bin/python3"
DEBIAN_PACKAGES = "/usr/lib/python3/dist-packages"
# What the example prints of each of its 8 images: the BMP image i is 4 + i
# pixels wide and 3 high, and comes back as a PNG file and as PNG bytes.
USING = os.path.join(TOP, "docs", "using.md")
# pickle's refusal of an object it cannot reduce
PICKLE_REFUSAL = ("cannot pickle 'quarel.ruzuvud.Image' object" if sys.version_info >= (3, 8)
                  else "can't pickle quarel.ruzuvud.Image objects")
LINE = (r"in(\d)\.bmp -> in\1\.png and (\d+) bytes: (\d+) x 3, (.+); (\d+) x 3, (.+)$")
# A LocalCluster of one worker, given an Image and asked for one: what each
# raises, as JSON.
IMAGES_TO_A_CLUSTER = """
import io, json, sys
from dask.distributed import Client, LocalCluster
import quarel.ruzuvud as r
sys.path.insert(0, %r)
import workers

def load(data):
    return r.Image.load(io.BytesIO(data))

data = workers.bmp(4, 3, 0)
image = load(data)
raised = {}
with LocalCluster(n_workers=1, threads_per_worker=1, processes=True,
                  dashboard_address=None) as cluster, Client(cluster) as client:
    for case, task in [("given", lambda: client.submit(lambda image: image.width, image)),
                       ("made", lambda: client.submit(load, data))]:
        try:
            task().result()
        except Exception as e:
            raised[case] = type(e).__name__ + ": " + str(e)
    # the worker is still there, and serves a task that keeps to bytes
    raised["bytes"] = len(client.submit(workers.png_bytes, data).result())
print(json.dumps(raised))
"""


def debian_version():
    try:
        out = subprocess.run([DEBIAN_PYTHON, "-c", "import sys; print('%d.%d' % sys.version_info[:2])"],
                             stdout=subprocess.PIPE, universal_newlines=True, timeout=60).stdout
    except OSError:
        return None
    return out.strip()


def session_of(pid):
    """The session of the process `pid` (None: no such process)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[3])
    except (OSError, IndexError, ValueError):
        return None


def session_left(sid):
    """The processes still in session `sid` but its leader, which ended."""
    return [int(pid) for pid in os.listdir("/proc")
            if pid.isdigit() and int(pid) != sid and session_of(int(pid)) == sid]


class WorkersCase(unittest.TestCase):
    """Each run in a temporary folder of its own (TMPDIR), in a session of
    its own, every process of which is gone when the run ends."""

    packages = ()

    def run_child(self, args, timeout=240):
        folder = support.mkdtemp(self)
        env = {"TMPDIR": folder}
        if self.packages:
            env["PYTHONPATH"] = os.pathsep.join(
                [os.environ.get("PYTHONPATH", "")] + list(self.packages)).strip(os.pathsep)
        out, err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
        self.addCleanup(out.close)
        self.addCleanup(err.close)
        proc = subprocess.Popen([sys.executable] + args, cwd=folder, env=support.child_env(env),
                                stdout=out, stderr=err, start_new_session=True)

        def end_session():
            # while the run is not yet reaped, no other session can have its
            # number: each process left in it is the run's own.  Once it is,
            # the number may be another's
            if proc.returncode is not None:
                return
            os.kill(proc.pid, signal.SIGKILL)
            for pid in session_left(proc.pid):
                try:
                    member = support.Process(pid, lambda pid: session_of(pid) == proc.pid)
                except ProcessLookupError:
                    continue
                member.signal(signal.SIGKILL)
                member.close()
        self.addCleanup(proc.wait)
        self.addCleanup(end_session)
        ended = support.ended_unreaped(proc, timeout)
        # what a run starts beside its workers (multiprocessing's resource
        # tracker, say) ends when it sees the run's end, soon after it
        deadline = time.monotonic() + 20
        while ended and session_left(proc.pid) and time.monotonic() < deadline:
            time.sleep(0.1)
        left = session_left(proc.pid)
        end_session()
        if ended:
            proc.wait()
        texts = []
        for f in (out, err):
            f.seek(0)
            texts.append(f.read().decode("utf-8", "replace"))
        res = support.Result(proc.returncode, *texts)
        self.assertTrue(ended, "no end within %d seconds: %r" % (timeout, res))
        self.assertEqual(left, [], res)
        return res, folder

    def check_example(self, *how):
        res, folder = self.run_child([EXAMPLE] + list(how))
        self.assertEqual(res.returncode, 0, res)
        lines = res.stdout.splitlines()
        self.assertEqual(len(lines), 8, res)
        for i, line in enumerate(lines):
            found = re.match(LINE, line)
            self.assertIsNotNone(found, line)
            self.assertEqual(int(found.group(1)), i, line)
            self.assertEqual([int(found.group(3)), int(found.group(5))], [4 + i] * 2, line)
            self.assertEqual(found.group(4), found.group(6), line)
            self.assertIn("PNG", found.group(4), line)
        # the example's own folder is gone
        self.assertEqual([name for name in os.listdir(folder)
                          if name.startswith("ruzuvud-workers-")], [], res)
        return res


class PoolTest(WorkersCase):

    def test_the_example_in_a_pool_by_each_start_method(self):
        # the parent has started its runtime before the pool: a forked
        # worker inherits it, the others start their own
        for method in ("spawn", "fork", "forkserver"):
            with self.subTest(method):
                self.check_example("pool", method)

    def test_an_image_does_not_pickle_nor_go_to_a_pool(self):
        import quarel.ruzuvud as r
        sys.path.insert(0, os.path.dirname(EXAMPLE))
        self.addCleanup(sys.path.remove, os.path.dirname(EXAMPLE))
        import workers
        image = r.Image.load(io.BytesIO(workers.bmp(4, 3, 0)))
        self.assertEqual(image.width, 4)
        with self.assertRaises(TypeError) as caught:
            pickle.dumps(image)
        self.assertEqual(str(caught.exception), PICKLE_REFUSAL)
        # the pool pickles what it sends in the parent: its worker never
        # sees the image
        with multiprocessing.get_context("spawn").Pool(1) as pool:
            with self.assertRaises(TypeError) as caught:
                pool.map(len, [image])
        self.assertEqual(str(caught.exception), PICKLE_REFUSAL)

    def test_the_docs_show_the_examples_own_code(self):
        with open(EXAMPLE, encoding="utf-8") as f:
            lines = f.read().splitlines()
        blocks = [block.splitlines() for block in
                  code_blocks(section("Many processes and machines", USING))]
        self.assertGreaterEqual(len(blocks), 3)
        for block in blocks:
            with self.subTest(block[0]):
                # the block's lines follow each other in the example, at
                # one indentation
                at = [i for i, line in enumerate(lines) if line.strip() == block[0].strip()]
                self.assertEqual(len(at), 1, block[0])
                indent = lines[at[0]][:len(lines[at[0]]) - len(block[0])]
                self.assertEqual([(indent + line).rstrip() for line in block],
                                 lines[at[0]:at[0] + len(block)])


class ClusterTest(WorkersCase):

    packages = (DEBIAN_PACKAGES,)

    @classmethod
    def setUpClass(cls):
        debian = debian_version()
        if debian != THIS:
            raise unittest.SkipTest(
                "Dask's distributed scheduler is Debian's python3-distributed, for Debian's "
                "Python %s; this is %s" % (debian or "(none at %s)" % DEBIAN_PYTHON, THIS))
        probe = support.run_python("import distributed",
                                   env={"PYTHONPATH": os.pathsep.join(
                                       [os.environ.get("PYTHONPATH", ""), DEBIAN_PACKAGES])})
        if probe.returncode != 0:
            raise unittest.SkipTest("distributed does not import with %s on the path: %s" % (
                DEBIAN_PACKAGES, (probe.stderr.strip().splitlines() or ["?"])[-1]))

    def test_the_example_on_a_local_cluster(self):
        self.check_example("dask")

    def test_an_image_neither_goes_to_a_worker_nor_comes_back(self):
        res, _ = self.run_child(["-c", IMAGES_TO_A_CLUSTER % os.path.dirname(EXAMPLE)])
        self.assertEqual(res.returncode, 0, res)
        raised = json.loads(res.stdout)
        # submit pickles the task's arguments itself
        self.assertEqual(raised["given"], "TypeError: " + PICKLE_REFUSAL, res)
        # the worker cannot send its result, and says why
        made = raised["made"].splitlines()
        self.assertEqual(made[0], "TypeError: Could not serialize object of type Image", res)
        self.assertEqual(made[-1], "TypeError: " + PICKLE_REFUSAL, res)
        self.assertGreater(raised["bytes"], 0, res)

if __name__ == "__main__":
    unittest.main()
