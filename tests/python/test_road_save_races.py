"""What a save by path of the stand-in's image road leaves when another
process changes what is at the name at each step of the save: a file moved
in (of the old one's access or of another), the file removed, or replaced
by a link, a folder, a pipe or a device; who may open it changed (a chmod,
a chown, an ACL, an attribute); the folder made immutable or read-only.
Each case runs with one saver and with two, on ext4, whose freed inode
numbers come back, and on tmpfs.  Whatever the step, a file that no save
opened keeps its name, its bytes and its access (or is saved as a save of
it would save it), a node that is no regular file stays one, access given
meanwhile is the new file's, and a save leaves no other file, or raises
an error that names the one it left."""
import concurrent.futures
import errno
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import support
import test_generated_bmp as gbmp
from test_road_saves import acl, in_call, root_only

# x86-64's numbers of the calls a save is held at
CALLS = {"faccessat": 269, "faccessat2": 439, "fsync": 74, "linkat": 265, "renameat2": 316, "unlinkat": 263}

# The steps of a save: a name, the calls held and how (strace's injection),
# and whether the new file has been put at the name by then.  A change made
# while a call is held comes just after the step before it.
STEPS = [("the look-up", "faccessat,faccessat2", "delay_enter=%d", False),
         ("the access check", "faccessat,faccessat2", "delay_exit=%d", False),
         ("the sync", "fsync", "delay_enter=%d", False),
         ("the link", "linkat", "delay_exit=%d", False),
         ("the exchange", "renameat2", "delay_enter=%d:when=1", False),
         ("between the exchanges", "renameat2", "delay_exit=%d:when=1", True),
         ("the removal", "unlinkat", "delay_enter=%d:when=1", True)]

THEIRS = b"theirs" * 50
ACL = "u::rw,u:5555:rw,g::r,m::r,o::r"
# Saves the image of the file `source` to `target` when a line comes in
# (at once where `wait` is False), printing its pid first and the CLR
# exception's type and message, if any, after.
SAVER = """
import os, sys
import quarel.ruzuvud as r
img = r.Image.load({source!r})
os.umask(0o022)
print(os.getpid(), flush=True)
if {wait!r}:
    sys.stdin.readline()
try:
    img.save({target!r})
    print("ok")
except RuntimeError as e:
    print(e)
"""


class Change(object):
    """A change another process makes at the name `target` of the folder
    `folder` while a save is held, and what it must leave."""

    def __init__(self, folder, target):
        self.folder, self.target = folder, target

    def path(self, leaf):
        return os.path.join(self.folder, leaf)


def make(path, owner, mode, data):
    with open(path, "wb") as f:
        f.write(data)
    os.chown(path, *owner)
    os.chmod(path, mode)
    return path


def moved_in(owner, mode):
    def change(c):
        moving = make(c.path("moving"), owner, mode, THEIRS)
        os.link(moving, c.path("other.bmp"))
        os.rename(moving, c.target)

    def check(t, c, st, data, images, after):
        # saved as a save of it saves it, or left as it was moved in: its
        # access either way, and its other link keeps its bytes
        t.assertTrue(stat.S_ISREG(st.st_mode))
        t.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o7777), owner + (mode,))
        t.assertIn(data, images + ([THEIRS] if after else []))
        with open(c.path("other.bmp"), "rb") as f:
            t.assertEqual(f.read(), THEIRS)
        o = os.stat(c.path("other.bmp"))
        t.assertEqual((o.st_uid, o.st_gid, o.st_mode & 0o7777), owner + (mode,))
        return ["other.bmp"]
    return change, check


def removed():
    def check(t, c, st, data, images, after):
        # made again, as the save was to make it, unless removed after it
        if st is None:
            t.assertTrue(after)
            return []
        t.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o7777), (0, 0, 0o644))
        t.assertIn(data, images)
        return []
    return (lambda c: os.unlink(c.target)), check


def a_link():
    def change(c):
        elsewhere = make(c.folder + ".elsewhere.bmp", (1234, 4321), 0o600, THEIRS)
        os.symlink(elsewhere, c.path("link"))
        os.rename(c.path("link"), c.target)

    def check(t, c, st, data, images, after):
        # the link stays, and the file it leads to is saved with its access
        t.assertTrue(stat.S_ISLNK(st.st_mode))
        end = os.stat(c.target)
        t.assertEqual((end.st_uid, end.st_gid, end.st_mode & 0o7777), (1234, 4321, 0o600))
        t.assertIn(data, images + ([THEIRS] if after else []))
        return []
    return change, check


def a_node(kind):
    """The file removed and a folder, a pipe or a device made at its name,
    where ext4 often gives the freed inode number again."""
    def change(c):
        os.unlink(c.target)
        if kind == "folder":
            os.mkdir(c.target, 0o750)
        elif kind == "pipe":
            os.mkfifo(c.target, 0o644)
            # a reader, so that an open for writing goes on at once
            c.reader = os.open(c.target, os.O_RDWR | os.O_NONBLOCK)
        else:
            os.mknod(c.target, 0o644 | stat.S_IFCHR, os.makedev(1, 3))

    def check(t, c, st, data, images, after):
        t.assertEqual(stat.S_IFMT(st.st_mode),
                      {"folder": stat.S_IFDIR, "pipe": stat.S_IFIFO, "device": stat.S_IFCHR}[kind])
        if kind == "folder":
            t.assertEqual((st.st_mode & 0o7777, os.listdir(c.target)), (0o750, []))
        elif kind == "device":
            t.assertEqual(st.st_rdev, os.makedev(1, 3))
        else:
            try:
                written = os.read(c.reader, 1 << 16)
            except BlockingIOError:
                written = b""
            finally:
                os.close(c.reader)
            # written in place by each save that came after it, whole
            t.assertTrue(re.fullmatch(b"(%s)*" % b"|".join(re.escape(i) for i in images), written), written)
            if not after:
                t.assertNotEqual(written, b"")
        return []
    return change, check


def access_given(owner=(0, 0), mode=0o644, attribute=None):
    def change(c):
        if attribute is None:
            os.chown(c.target, *owner)
            os.chmod(c.target, mode)
            return
        try:
            os.setxattr(c.target, *attribute)
        except OSError as e:
            if e.errno not in (errno.ENOTSUP, errno.EOPNOTSUPP):
                raise
            c.skipped = "the file system takes no %s" % attribute[0]

    def check(t, c, st, data, images, after):
        t.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o7777), owner + (mode,))
        t.assertIn(data, images)
        if attribute is not None:
            t.assertEqual(os.getxattr(c.target, attribute[0]), attribute[1])
        return []
    return change, check


def folder_fixed(how):
    def change(c):
        if how == "immutable":
            subprocess.run(["chattr", "+i", c.folder], check=True)
            return
        # refused (busy) while the save holds its new file open for writing,
        # as the system refuses it to anyone then
        subprocess.run(["mount", "-o", "remount,ro", c.mount], stderr=subprocess.PIPE)

    def check(t, c, st, data, images, after):
        # saved, or left as it was; a file the save could not remove is the
        # one its error names
        t.assertTrue(stat.S_ISREG(st.st_mode))
        t.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o7777), (0, 0, 0o644))
        t.assertIn(data, images + [b"old"])
        # the old bytes where no save answers that it saved
        saved = [m for m in c.messages if m == "ok" or "' was saved, but" in m]
        t.assertEqual(data == b"old", not saved, c.messages)
        named = []
        for message in c.messages:
            m = re.fullmatch(r"Proxy error\(System\.IO\.IOException\): The file '(.*)' was (not saved, and|saved, "
                             r"but) its save left the file '(.*)', which it could not remove: (.*)\.", message)
            if message != "ok" and "Read-only file system : " not in message:
                t.assertIsNotNone(m, message)
                t.assertEqual((m.group(1), os.path.dirname(m.group(3))), (c.target, c.folder))
                t.assertIn(m.group(4), (os.strerror(errno.EPERM), os.strerror(errno.EROFS)))
                named.append(os.path.basename(m.group(3)))
        return named
    return change, check


CHANGES = [("a file of other access moved in", moved_in((1234, 4321), 0o600)),
           ("a file of the same access moved in", moved_in((0, 0), 0o644)),
           ("removed", removed()),
           ("replaced by a link", a_link()),
           ("replaced by a folder", a_node("folder")),
           ("replaced by a pipe", a_node("pipe")),
           ("replaced by a device", a_node("device")),
           ("a chmod", access_given(mode=0o600)),
           ("a chown", access_given(owner=(1234, 4321))),
           ("an ACL", access_given(attribute=("system.posix_acl_access", acl(ACL)))),
           ("an attribute", access_given(attribute=("user.origin", b"theirs"))),
           ("the folder made immutable", folder_fixed("immutable")),
           ("the folder made read-only", folder_fixed("read-only"))]

# what each save may answer besides "ok", by change
REFUSALS = {"replaced by a folder": ("Proxy error(System.UnauthorizedAccessException): Access to the path '{}' "
                                     "is denied.",),
            "the folder made immutable": ("Proxy error(System.IO.IOException): The file '{}' was ",),
            "the folder made read-only": ("Proxy error(System.IO.IOException): The file '{}' was ",
                                          "Proxy error(System.IO.IOException): Read-only file system : '{}'")}


class SaveRaceTest(unittest.TestCase):
    """Every change at the name at every step of a save, with one saver and
    with two, on ext4 and on tmpfs."""

    @classmethod
    def setUpClass(cls):
        cls.images = [gbmp.bmp(4, 3, 24)[0], gbmp.bmp(5, 2, 24)[0]]

    def setUp(self):
        root_only(self)
        for tool in ("strace", "chattr", "mkfs.ext4"):
            if shutil.which(tool) is None:
                self.skipTest("%s is needed here" % tool)
        import platform
        if platform.machine() != "x86_64":
            self.skipTest("the numbers of the calls held are x86-64's")
        self.top = support.mkdtemp(self)
        self.sources = []
        for i, data in enumerate(self.images):
            self.sources.append(os.path.join(self.top, "source%d.bmp" % i))
            with open(self.sources[-1], "wb") as f:
                f.write(data)

    def mount(self, kind, at):
        os.mkdir(at)
        if kind == "tmpfs":
            args = ["-t", "tmpfs", "-o", "size=16m,mode=0755", "tmpfs", at]
        else:
            image = at + ".img"
            with open(image, "wb") as f:
                f.truncate(16 << 20)
            res = subprocess.run(["mkfs.ext4", "-q", "-F", "-N", "4096", image], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
            self.assertEqual(res.returncode, 0, res.stderr)
            args = ["-o", "loop", image, at]
        res = subprocess.run(["mount"] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if res.returncode != 0:
            self.skipTest("root may not mount %s here: %s" % (kind, res.stderr.decode().strip()))
        self.addCleanup(subprocess.run, ["umount", "-l", at])

    def saver(self, source, target, wait, strace=None):
        cmd = [sys.executable, "-S", "-c", SAVER.format(source=source, target=target, wait=wait)]
        if strace is not None:
            # stopping the process at the traced calls alone
            cmd = [shutil.which("strace"), "-f", "-qq", "--seccomp-bpf", "-o", "/dev/null", "-e", "trace=" + strace[0],
                   "-e", "inject=%s:%s" % strace] + cmd
        return subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=support.child_env(None, ()))

    def run_case(self, mount, case, step, savers):
        """Runs one case in a folder of its own under `mount` (on a mount of
        its own where it remounts it); what it left."""
        name, (change, check) = case
        step_name, calls, hold, after = step
        held = second = None
        folder = tempfile.mkdtemp(dir=mount)
        c = Change(folder, os.path.join(folder, "t.bmp"))
        c.mount, c.messages, c.skipped = mount, [], None
        try:
            make(c.target, (0, 0), 0o644, b"old")
            if savers == 2:
                second = self.saver(self.sources[1], c.target, True)
                int(second.stdout.readline())
            held = self.saver(self.sources[0], c.target, False, (calls, hold % 250000))
            pid = int(held.stdout.readline())
            # in the call twice, 30 ms apart: held, not just stopped at its
            # entry on the way to a hold at its exit
            numbers = [CALLS[call] for call in calls.split(",")]
            deadline = time.monotonic() + 30
            while True:
                if held.poll() is not None or time.monotonic() > deadline:
                    raise AssertionError("the save never came to %s" % step_name)
                if any(in_call(pid, n) for n in numbers):
                    time.sleep(0.03)
                    if any(in_call(pid, n) for n in numbers):
                        break
                time.sleep(0.002)
            change(c)
            if second is not None:
                out, err = second.communicate(b"\n", timeout=60)
                c.messages.append(out.decode().strip() or err.decode().strip())
            out, err = held.communicate(timeout=60)
            c.messages.append(out.decode().strip() or err.decode().strip())
            return c, None
        except BaseException as e:
            return c, e
        finally:
            for p in (held, second):
                if p is not None and p.poll() is None:
                    p.kill()
                    p.wait()

    def judge(self, name, check, step, c):
        allowed = [r.format(c.target) for r in REFUSALS.get(name, ())]
        for message in c.messages:
            self.assertTrue(message == "ok" or any(message.startswith(a) for a in allowed), c.messages)
        if c.skipped:
            self.skipTest(c.skipped)
        st = data = None
        if os.path.lexists(c.target):
            st = os.lstat(c.target)
            if stat.S_ISREG(os.stat(c.target).st_mode):
                with open(c.target, "rb") as f:
                    data = f.read()
        if name == "replaced by a folder" and not step[3]:
            self.assertTrue(any(m != "ok" for m in c.messages), c.messages)
        kept = check(self, c, st, data, self.images[:2], step[3])
        if st is not None:
            kept = kept + ["t.bmp"]
        self.assertEqual(sorted(os.listdir(c.folder)), sorted(kept))

    def test_every_change_at_every_step(self):
        for fs in ("ext4", "tmpfs"):
            shared = os.path.join(self.top, fs)
            self.mount(fs, shared)
            jobs = []
            with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
                for case in CHANGES:
                    for step in STEPS:
                        for savers in (1, 2):
                            mount = shared
                            if case[0] == "the folder made read-only":
                                mount = os.path.join(self.top, "%s-%d-%d" % (fs, STEPS.index(step), savers))
                                self.mount(fs, mount)
                            jobs.append((case, step, savers, pool.submit(self.run_case, mount, case, step, savers)))
            for case, step, savers, job in jobs:
                with self.subTest(fs=fs, change=case[0], step=step[0], savers=savers):
                    c, error = job.result()
                    if error is not None:
                        raise error
                    try:
                        self.judge(case[0], case[1][1], step, c)
                    finally:
                        subprocess.run(["chattr", "-i", c.folder], stderr=subprocess.PIPE)


if __name__ == "__main__":
    unittest.main()
