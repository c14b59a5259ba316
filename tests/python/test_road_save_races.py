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
import fcntl
import os
import random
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
from test_road_saves import access_of, acl, in_call, root_only, until

# x86-64's numbers of the calls a save is held at
CALLS = {"faccessat": 269, "faccessat2": 439, "fsync": 74, "linkat": 265, "renameat2": 316, "unlinkat": 263}

# The steps of a save: a name, the calls held and how (strace's injection),
# and whether the new file has been put at the name by then.  The sync, of
# the new file's bytes and access, comes before the save takes its turn
# and looks the name up in it.  A change made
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
# exception's type and message, if any, after, and then how many more
# descriptors it has open than before the save (none, whatever the save
# came to; the real runtime opens files of its own for its first exception,
# which a load of a missing file raises first).
SAVER = """
import os, sys
import quarel.ruzuvud as r
img = r.Image.load({source!r})
try:
    r.Image.load({source!r} + ".none")
except RuntimeError:
    pass
os.umask(0o022)
print(os.getpid(), flush=True)
if {wait!r}:
    sys.stdin.readline()
before = len(os.listdir("/proc/self/fd"))
try:
    img.save({target!r})
    print("ok")
except RuntimeError as e:
    print(e)
print(len(os.listdir("/proc/self/fd")) - before)
"""


# The whole table of changes and steps on one interpreter, but for the
# sanitizers' build, whose run takes every change at every step once.
FULL_TABLE = sys.version_info[:2] == (3, 11) and "libasan" not in os.environ.get("LD_PRELOAD", "")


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


def a_flag(letter, flag):
    """An attribute flag given to the file (chattr), which the new file
    must have as the old one had it then."""
    def change(c):
        res = subprocess.run(["chattr", "+" + letter, c.target], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if res.returncode != 0:
            c.skipped = "the file system takes no chattr +%s: %s" % (letter, res.stderr.decode().strip())

    def check(t, c, st, data, images, after):
        t.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o7777), (0, 0, 0o644))
        t.assertIn(data, images)
        t.assertTrue(flags_of(c.target) & flag, "no +%s on the saved file" % letter)
        return []
    return change, check


def flags_of(path):
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    try:
        return struct.unpack("l", fcntl.ioctl(fd, FS_IOC_GETFLAGS, bytes(8)))[0]
    finally:
        os.close(fd)


FS_IOC_GETFLAGS = 0x80086601
FS_IOC_SETFLAGS = 0x40086602
FS_NODUMP_FL = 0x40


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
           ("a chown of the owner", access_given(owner=(1234, 0))),
           ("a chown of the group", access_given(owner=(0, 4321))),
           ("a flag", a_flag("d", FS_NODUMP_FL)),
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

    def saver(self, source, target, wait, injections=()):
        """A saver process (SAVER), stopped by strace at the calls of each
        (calls, injection) of `injections`."""
        cmd = [sys.executable, "-S", "-c", SAVER.format(source=source, target=target, wait=wait)]
        if injections:
            # stopping the process at the traced calls alone
            traced = ",".join(calls for calls, _ in injections)
            cmd = [shutil.which("strace"), "-f", "-qq", "--seccomp-bpf", "-o", "/dev/null", "-e",
                   "trace=" + traced] + sum((["-e", "inject=%s:%s" % i] for i in injections), []) + cmd
        return subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=support.child_env(None, ()))

    def held_at(self, held, pid, calls, step_name, since=None):
        """Waits until the process `pid` is held in one of `calls`: in the
        call twice, 30 ms apart, without having run between, not just
        stopped at its entry on the way to a hold at its exit; a hold after
        the hold `since` where given.  Answers the hold (Hold)."""
        numbers = [CALLS[call] for call in calls.split(",")]
        deadline = time.monotonic() + 30
        while True:
            if held is not None and held.poll() is not None:
                # or came and went unseen, on a loaded machine
                raise Late("the save never came to %s" % step_name)
            if time.monotonic() > deadline:
                raise AssertionError("the save never came to %s" % step_name)
            first = held_threads(pid, numbers) - {since and since.thread}
            if first:
                time.sleep(0.03)
                still = held_threads(pid, numbers) & first
                if still:
                    return Hold(pid, numbers, still.pop())
            time.sleep(0.002)

    @staticmethod
    def answer(c, out, err):
        """Notes what a saver answered, and that its save left no descriptor
        open."""
        lines = out.decode().strip().splitlines()
        c.messages.append(lines[0] if lines else err.decode().strip())
        c.leaked.append(lines[1] if len(lines) == 2 else err.decode().strip())

    def run_case(self, mount, case, step, savers, without_exchanges=False):
        """Runs one case in a folder of its own under `mount` (on a mount of
        its own where it remounts it), with `savers` savers, one of them held
        at the step and the others let go once the change is made; what it
        left.  `without_exchanges`: the held saver's file system exchanges no
        names (renameat2 answers EINVAL).  A change that the held saver's
        hold did not last through (a loaded machine) is made again, in a
        new folder, with a longer hold."""
        for length in HOLDS:
            c, error = self.run_case_held(mount, case, step, savers, without_exchanges, length)
            if not isinstance(error, Late):
                return c, error
            if getattr(c, "reader", None) is not None:
                os.close(c.reader)
            if case[0] == "the folder made read-only":
                subprocess.run(["mount", "-o", "remount,rw", mount], stderr=subprocess.PIPE)
        return c, error

    def run_case_held(self, mount, case, step, savers, without_exchanges, length):
        name, (change, check) = case
        step_name, calls, hold, after = step
        held = None
        others = []
        folder = tempfile.mkdtemp(dir=mount)
        c = Change(folder, os.path.join(folder, "t.bmp"))
        c.mount, c.messages, c.leaked, c.skipped, c.overtaken = mount, [], [], None, False
        try:
            make(c.target, (0, 0), 0o644, b"old")
            for i in range(1, savers):
                others.append(self.saver(self.sources[i % 2], c.target, True))
                int(others[-1].stdout.readline())
            injections = [(calls, hold % length)]
            if without_exchanges:
                injections.append(("renameat2", "error=EINVAL"))
            held = self.saver(self.sources[0], c.target, False, injections)
            pid = int(held.stdout.readline())
            hold = self.held_at(held, pid, calls, step_name)
            held_since = time.monotonic()
            try:
                change(c)
            except OSError:
                # a change that met the save going on, its hold ended unseen
                # on a loaded machine, is made again
                hold.lasted()
                raise
            hold.lasted()
            for other in others:
                other.stdin.write(b"\n")
                other.stdin.flush()
            answered = [other.stdout.readline() + other.stdout.readline() for other in others]
            # whether the other saves were done while the held one was still
            # in its first hold, which lasts at least 250 ms from a moment at
            # most 35 ms before it was seen there (and so in its turn, but at the
            # sync, which comes before a save takes its turn)
            c.overtaken = (bool(others) and time.monotonic() - held_since < 0.15 and
                           any(in_call(pid, CALLS[call]) for call in calls.split(",")))
            for other, lines in zip(others, answered):
                out, err = other.communicate(timeout=60)
                self.answer(c, lines + out, err)
            self.answer(c, *held.communicate(timeout=60))
            return c, None
        except BaseException as e:
            return c, e
        finally:
            for p in [held] + others:
                if p is not None and p.poll() is None:
                    p.kill()
                    p.communicate()
                elif p is not None:
                    # ended before it was read (a case made again)
                    for f in (p.stdin, p.stdout, p.stderr):
                        f.close()

    def judge(self, name, check, step, c):
        self.assertEqual(c.leaked, ["0"] * len(c.messages), c.messages)
        # saves of one folder take turns: none is done during another's
        if step[0] != "the sync":
            self.assertFalse(c.overtaken, "another save was done in the held one's turn: %s" % c.messages)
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

    def run_table(self, cases):
        """Runs the cases (file system, change, step, savers, without
        exchanges), eight at a time, and judges each."""
        mounts = {}
        jobs = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            for fs, case, step, savers, without in cases:
                if fs not in mounts:
                    mounts[fs] = os.path.join(self.top, fs)
                    self.mount(fs, mounts[fs])
                mount = mounts[fs]
                if case[0] == "the folder made read-only":
                    mount = os.path.join(self.top, "%s-%d-%d-%d" % (fs, STEPS.index(step), savers, without))
                    self.mount(fs, mount)
                jobs.append(((fs, case, step, savers, without),
                             pool.submit(self.run_case, mount, case, step, savers, without)))
        for (fs, case, step, savers, without), job in jobs:
            with self.subTest(fs=fs, change=case[0], step=step[0], savers=savers, without_exchanges=without):
                c, error = job.result()
                if error is not None:
                    raise error
                try:
                    self.judge(case[0], case[1][1], step, c)
                finally:
                    subprocess.run(["chattr", "-i", c.folder], stderr=subprocess.PIPE)

    def test_every_change_at_every_step(self):
        # two savers and four beside a file moved in: the module's own saves
        # of one folder take turns, so that they meet each other only as one
        # saver meets a mover.  The saves are the CLR side's, which every
        # interpreter calls alike: the whole table runs on one interpreter
        # (CI runs the file on each, on both platforms), and on the others
        # every change at every step once, the file systems and the numbers
        # of savers taken in turn
        cases = []
        for i, case in enumerate(CHANGES):
            for j, step in enumerate(STEPS):
                counts = (1, 2, 4) if case[0] == "a file of other access moved in" else (1, 2)
                rows = [(fs, savers) for fs in ("ext4", "tmpfs") for savers in counts]
                if not FULL_TABLE:
                    rows = [(("ext4", "tmpfs")[(i + j) % 2], counts[(i // 2 + j) % len(counts)])]
                cases += [(fs, case, step, savers, False) for fs, savers in rows]
        self.run_table(cases)

    def test_changes_on_a_file_system_without_exchanges(self):
        # the file at the name compared with the one opened just before the
        # rename, which a change in the moment between the two misses
        changes = [case for case in CHANGES if case[0] in ("a file of other access moved in", "a chmod",
                                                           "replaced by a pipe", "removed")]
        self.run_table([("ext4", case, step, 1, True) for case in changes for step in STEPS[:4]])


    def fault_case(self, mount, injections, actions, prepare=None):
        """A saver of the image `images[0]` held by `injections`, and for each
        (calls, action) of `actions` in turn, the action taken once it is
        held in one of the calls (c.hold: that hold); the Change, with what
        the saver answered; `prepare()`, where given, is called before the
        saver starts.  Where a hold did not last through its action (a
        loaded machine), the case is made again with longer holds."""
        for factor in (length // HOLDS[0] for length in HOLDS):
            longer = [(calls, re.sub(r"(delay_(?:enter|exit)=)(\d+)",
                                     lambda m: m.group(1) + str(int(m.group(2)) * factor), how))
                      for calls, how in injections]
            if prepare is not None:
                prepare()
            try:
                return self.fault_case_held(mount, longer, actions)
            except Late:
                if factor == HOLDS[-1] // HOLDS[0]:
                    raise

    def fault_case_held(self, mount, injections, actions):
        folder = tempfile.mkdtemp(dir=mount)
        c = Change(folder, os.path.join(folder, "t.bmp"))
        c.mount, c.messages, c.leaked, c.skipped = mount, [], [], None
        self.addCleanup(subprocess.run, ["chattr", "-i", folder], stderr=subprocess.PIPE)
        make(c.target, (0, 0), 0o644, b"old")
        held = self.saver(self.sources[0], c.target, False, injections)
        try:
            pid = int(held.stdout.readline())
            for calls, action in actions:
                c.hold = self.held_at(held, pid, calls, calls)
                action(c, pid)
                c.hold.lasted()
            self.answer(c, *held.communicate(timeout=60))
        finally:
            if held.poll() is None:
                held.kill()
                held.communicate()
        subprocess.run(["chattr", "-i", folder], check=True)
        self.assertEqual(c.leaked, ["0"], c.messages)
        return c

    def left_file(self, c):
        """The temporary file that the one message of `c` names, which holds
        the file that was at the name: a save that could not give it its
        name back is not done, whatever bytes the name holds."""
        m = re.fullmatch(r"Proxy error\(System\.IO\.IOException\): The file '(.*)' was not saved, and its save "
                         r"left the file '(.*)', which holds the file that was at the name and could not be given "
                         r"that name back: (.*)\.", c.messages[0])
        self.assertIsNotNone(m, c.messages)
        self.assertEqual((m.group(1), os.path.dirname(m.group(2)), m.group(3)),
                         (c.target, c.folder, os.strerror(errno.EPERM)))
        return m.group(2)

    def assert_file(self, path, data, owner, mode, twin=None):
        st = os.lstat(path)
        self.assertEqual((stat.S_ISREG(st.st_mode), st.st_uid, st.st_gid, st.st_mode & 0o7777),
                         (True,) + owner + (mode,), path)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), data, path)
        if twin is not None:
            self.assertTrue(os.path.samestat(st, os.stat(twin)), path)

    def test_an_exchange_back_that_fails(self):
        """A file moved onto the name before the exchange, and the folder made
        immutable after it: the exchange back fails.  Then, with a second
        file moved onto the name over the new one between the exchanges, the
        third fails.  Each is said, naming the file left, and never followed
        by another try that would write over the name."""
        self.mount("ext4", os.path.join(self.top, "ext4"))
        mount = os.path.join(self.top, "ext4")
        move_in = moved_in((1234, 4321), 0o600)[0]

        def second_move(c, pid):
            moving = make(c.path("moving"), (5555, 5555), 0o640, b"second" * 40)
            os.link(moving, c.path("second.bmp"))
            os.rename(moving, c.target)

        def immutable(c, pid):
            subprocess.run(["chattr", "+i", c.folder], check=True)

        def immutable_later(c, pid):
            # the second exchange done and held at its exit in turn
            second_move(c, pid)
            c.hold.lasted()
            c.hold = self.held_at(None, pid, "renameat2", "the second exchange", since=c.hold)
            immutable(c, pid)

        # the second exchange fails: the name holds the new bytes, and the
        # file moved in is left under the temporary name
        c = self.fault_case(mount, [("linkat", "delay_exit=250000:when=1"), ("renameat2", "delay_exit=250000:when=1")],
                            [("linkat", lambda c, pid: move_in(c)), ("renameat2", immutable)])
        left = self.left_file(c)
        self.assert_file(c.target, self.images[0], (0, 0), 0o644)
        self.assert_file(left, THEIRS, (1234, 4321), 0o600, c.path("other.bmp"))
        self.assertEqual(sorted(os.listdir(c.folder)), sorted(["t.bmp", "other.bmp", os.path.basename(left)]))
        # the third fails: the first file moved in has the name, and the
        # second is left under the temporary name
        c = self.fault_case(mount, [("linkat", "delay_exit=250000:when=1"), ("renameat2", "delay_exit=600000:when=1+")],
                            [("linkat", lambda c, pid: move_in(c)), ("renameat2", immutable_later)])
        left = self.left_file(c)
        self.assert_file(c.target, THEIRS, (1234, 4321), 0o600, c.path("other.bmp"))
        self.assert_file(left, b"second" * 40, (5555, 5555), 0o640, c.path("second.bmp"))
        self.assertEqual(sorted(os.listdir(c.folder)),
                         sorted(["t.bmp", "other.bmp", "second.bmp", os.path.basename(left)]))

    def test_a_pipe_put_at_the_name_is_never_opened(self):
        """A pipe put at the name after the look-up, with a writer waiting
        for a reader: no save opens it for reading (which would let the
        writer go, to fail once the save closed it); the save writes into it
        once a reader comes, as open(path, "wb") would."""
        mount = os.path.join(self.top, "ext4")
        self.mount("ext4", mount)
        writers = []

        def writer_waiting():
            # the writer waits in its open of the pipe before the save
            # starts, and the pipe is then moved onto the name
            fifo = os.path.join(tempfile.mkdtemp(dir=mount), "pipe")
            os.mkfifo(fifo, 0o644)
            writer = subprocess.Popen(
                [sys.executable, "-c", "import os, signal, sys\n"
                 "signal.signal(signal.SIGPIPE, signal.SIG_IGN)\n"
                 "fd = os.open(sys.argv[1], os.O_WRONLY)\n"
                 "print('opened', flush=True)\n"
                 "try:\n"
                 "    os.write(fd, b'writer')\n"
                 "    print('wrote')\n"
                 "except OSError as e:\n"
                 "    print(e.strerror)\n", fifo], stdout=subprocess.PIPE)
            self.addCleanup(lambda: writer.poll() is None and writer.kill())
            writers.append((writer, fifo))
            until(lambda: waits_for_a_reader(writer.pid))

        def pipe_in(c, pid):
            writer, fifo = writers[-1]
            os.unlink(c.target)
            os.rename(fifo, c.target)
            c.hold.lasted()
            # the save, decided again, waits in its open of the pipe for a
            # reader; the writer is still waiting in its own
            until(lambda: waits_for_a_reader(pid))
            self.assertTrue(waits_for_a_reader(writer.pid))
            self.assertEqual(select.select([writer.stdout], [], [], 0)[0], [])
            reader = os.open(c.target, os.O_RDONLY)
            chunks = []
            while True:
                chunk = os.read(reader, 1 << 16)
                if not chunk:
                    break
                chunks.append(chunk)
            os.close(reader)
            c.read = b"".join(chunks)

        c = self.fault_case(mount, [("faccessat,faccessat2", "delay_exit=250000")],
                            [("faccessat,faccessat2", pipe_in)], writer_waiting)
        writer = writers[-1][0]
        self.assertEqual(c.messages, ["ok"])
        self.assertEqual(writer.communicate(timeout=30)[0].decode().split(), ["opened", "wrote"])
        self.assertEqual(sorted([c.read.replace(b"writer", b""), b"writer"]),
                         sorted([self.images[0], b"writer"]))
        self.assertTrue(stat.S_ISFIFO(os.lstat(c.target).st_mode))

    def test_two_saves_and_a_move_between_them(self):
        """Save A looks the old file up and a file of other access is moved
        onto the name; save B looks that one up, and makes its exchange
        between A's two (each held there).  Without turns, A takes B's copy
        for a file moved in over its own and B then replaces A's copy with
        the old file's access; with them B waits for A's turn (or its
        longest), and the name keeps the access of the file moved in, as
        every order of the two saves and the move leaves it."""
        mount = os.path.join(self.top, "ext4")
        self.mount("ext4", mount)
        folder = tempfile.mkdtemp(dir=mount)
        c = Change(folder, os.path.join(folder, "t.bmp"))
        c.messages, c.leaked = [], []
        make(c.target, (0, 0), 0o644, b"old")
        # B's exchange held, after its last look at the file moved in, past
        # A's first exchange, and then past A's others
        second = self.saver(self.sources[1], c.target, True,
                            [("renameat2", "delay_enter=900000:delay_exit=1000000:when=1")])
        first = None
        try:
            second.stdout.readline()
            first = self.saver(self.sources[0], c.target, False,
                               [("linkat", "delay_exit=500000:when=1"), ("renameat2", "delay_exit=800000:when=1")])
            pid = int(first.stdout.readline())
            self.held_at(first, pid, "linkat", "the link")
            moved_in((1234, 4321), 0o600)[0](c)
            second.stdin.write(b"\n")
            second.stdin.flush()
            for saver in (first, second):
                self.answer(c, *saver.communicate(timeout=60))
        finally:
            for saver in (first, second):
                if saver is not None and saver.poll() is None:
                    saver.kill()
                    saver.communicate()
        self.assertEqual((c.messages, c.leaked), (["ok", "ok"], ["0", "0"]))
        st = os.lstat(c.target)
        self.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o7777), (1234, 4321, 0o600))
        with open(c.target, "rb") as f:
            self.assertIn(f.read(), self.images)
        self.assertEqual(sorted(os.listdir(folder)), ["other.bmp", "t.bmp"])

    def test_a_turn_held_by_a_stopped_process(self):
        """A save waits its turn while another process holds the folder's,
        and goes on without it once it has waited its longest, so that a
        stopped process stops no save for ever."""
        folder = support.mkdtemp(self)
        target = make(os.path.join(folder, "t.bmp"), (0, 0), 0o644, b"old")
        holder = subprocess.Popen(
            [sys.executable, "-c", "import fcntl, os, sys, time\n"
             "fd = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)\n"
             "fcntl.flock(fd, fcntl.LOCK_EX)\n"
             "print('held', flush=True)\n"
             "time.sleep(120)\n", folder], stdout=subprocess.PIPE)
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline(), b"held\n")
        os.kill(holder.pid, signal.SIGSTOP)
        saver = self.saver(self.sources[0], target, False)
        self.addCleanup(lambda: saver.poll() is None and saver.kill())
        # the bound timed from the saver's line just before its save,
        # whatever its start-up took
        saver.stdout.readline()
        started, since = time.time(), Busy(saver.pid)
        blocked = since.blocked_until_the_end(60)
        self.assertIsNotNone(blocked, "no end within 60 seconds (a hang)")
        out, err = saver.communicate(timeout=60)
        self.assertEqual(out.decode().split(), ["ok", "0"], err)
        # put at the name once it had waited its 2 seconds (the file's change
        # time, which its link and its exchange move, is the kernel's coarse
        # clock, a few ms behind; its bytes were written before its turn),
        # and not much later: the time the saver spent neither running nor
        # waiting for a processor, however loaded the machine
        self.assertGreater(os.stat(target).st_ctime - started, 1.95)
        self.assertLess(blocked, 20)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), self.images[0])
        self.assertEqual(os.listdir(folder), ["t.bmp"])


    def test_savers_and_a_mover_unaided(self):
        """Four savers saving one name over and over while a file of other
        access is moved onto it, or its mode changed, at no step in
        particular; at each pause, with no save in flight, the name has the
        access the last change gave it, and no save has left a file."""
        mount = os.path.join(self.top, "ext4")
        self.mount("ext4", mount)
        rounds = 150
        for change in ("moved in", "a chmod"):
            with self.subTest(change=change):
                folder = tempfile.mkdtemp(dir=mount)
                target = make(os.path.join(folder, "t.bmp"), (1234, 4321), 0o600, b"old")
                savers = [subprocess.Popen([sys.executable, "-S", "-c", LOOPER.format(source=self.sources[i % 2],
                                                                                      target=target)],
                                           stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                           env=support.child_env(None, ())) for i in range(4)]
                try:
                    for saver in savers:
                        self.assertEqual(saver.stdout.readline(), b"ready\n")
                    saves = 0
                    for i in range(rounds):
                        for saver in savers:
                            saver.stdin.write(b"go\n")
                            saver.stdin.flush()
                        time.sleep(random.uniform(0.005, 0.03))
                        if change == "moved in":
                            owner, mode = (1234 + i, 4321), 0o600 if i % 2 else 0o640
                            moving = make(os.path.join(folder, "moving"), owner, mode, THEIRS)
                            os.link(moving, os.path.join(folder, "other.bmp"))
                            os.rename(moving, target)
                        else:
                            owner, mode = (1234, 4321), 0o600 if i % 2 else 0o640
                            # a chmod whose name was resolved just before a
                            # save's exchange lands on the file moved aside,
                            # after the save's last look at it: it changed no
                            # file at the name, and is made again
                            os.chmod(target, mode)
                            while os.lstat(target).st_mode & 0o7777 != mode:
                                os.chmod(target, mode)
                        time.sleep(random.uniform(0.005, 0.03))
                        answers = []
                        for saver in savers:
                            saver.stdin.write(b"stop\n")
                            saver.stdin.flush()
                        for saver in savers:
                            line = saver.stdout.readline().decode().strip()
                            while not line.startswith("stopped "):
                                answers.append(line)
                                line = saver.stdout.readline().decode().strip()
                            saves += int(line.split()[1])
                        where = "round %d of %s" % (i, change)
                        self.assertEqual(answers, [], where)
                        st = os.lstat(target)
                        self.assertEqual((stat.S_ISREG(st.st_mode), st.st_uid, st.st_gid, st.st_mode & 0o7777),
                                         (True,) + owner + (mode,), where)
                        with open(target, "rb") as f:
                            self.assertIn(f.read(), self.images + [THEIRS, b"old"], where)
                        self.assertEqual(sorted(os.listdir(folder)),
                                         ["other.bmp", "t.bmp"] if change == "moved in" else ["t.bmp"], where)
                        if change == "moved in":
                            with open(os.path.join(folder, "other.bmp"), "rb") as f:
                                self.assertEqual(f.read(), THEIRS, where)
                            os.unlink(os.path.join(folder, "other.bmp"))
                    # saves that met the changes, not just a quiet name
                    self.assertGreater(saves, rounds)
                finally:
                    for saver in savers:
                        saver.kill()
                        saver.communicate()


# Saves the image of the file `source` to `target` over and over between a
# line "go" and a line "stop", then prints any error and "stopped <saves>".
LOOPER = """
import os, select, sys
import quarel.ruzuvud as r
img = r.Image.load({source!r})
os.umask(0o022)
print("ready", flush=True)
stdin = os.fdopen(0, "rb", buffering=0)
while stdin.readline() == b"go\\n":
    saves = 0
    while not select.select([0], [], [], 0)[0]:
        try:
            img.save({target!r})
        except RuntimeError as e:
            print(e, flush=True)
        saves += 1
    stdin.readline()
    print("stopped", saves, flush=True)
"""

# Saves the image of the file `source` to `target` once a line comes in,
# printing its pid first and then what the save answered (as SAVER).  With
# `forks`, a thread of the C library's own, outside the interpreter lock,
# forks when a SIGUSR1 comes (the signal's handler is fork itself, and both
# processes then read on a pipe that no one writes, the child for good).
# With `user`, the save is made as that user.  Last, how many more
# descriptors it has open than before the save (none, whatever the save
# came to).
TURN_SAVER = """
import ctypes, os, signal, sys, threading
import quarel.ruzuvud as r
img = r.Image.load({source!r})
try:
    r.Image.load({source!r} + ".none")
except RuntimeError:
    pass
os.umask(0o022)
if {forks!r}:
    libc = ctypes.CDLL(None)
    libc.signal.restype = ctypes.c_void_p
    libc.signal.argtypes = (ctypes.c_int, ctypes.c_void_p)
    libc.signal(signal.SIGUSR1, ctypes.cast(libc.fork, ctypes.c_void_p))
    quiet, kept = os.pipe()
    threading.Thread(target=libc.read, args=(quiet, ctypes.create_string_buffer(1), 1), daemon=True).start()
    signal.pthread_sigmask(signal.SIG_BLOCK, [signal.SIGUSR1])
if {user!r}:
    os.setgroups([])
    os.setgid({user!r})
    os.setuid({user!r})
print(os.getpid(), flush=True)
sys.stdin.readline()
before = len(os.listdir("/proc/self/fd"))
try:
    img.save({target!r})
    print("ok", flush=True)
except RuntimeError as e:
    print(e, flush=True)
print(len(os.listdir("/proc/self/fd")) - before, flush=True)
"""

SIGSTOPPED = "signal=SIGSTOP:when=1"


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

    def saver(self, target, options, forks=False, user=0):
        """A saver of `target`, its pid, and strace with `options` attached
        to it before its save starts."""
        saver = subprocess.Popen([sys.executable, "-S", "-c", TURN_SAVER.format(
            source=self.source, target=target, forks=forks, user=user)], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=support.child_env(None, ()))
        self.addCleanup(ended, saver)
        pid = int(saver.stdout.readline())
        tracer = subprocess.Popen([shutil.which("strace"), "-f", "-qq", "-p", str(pid)] + options,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.addCleanup(ended, tracer)
        self.tracer = tracer
        until(lambda: tracer.poll() is not None or traced_by(pid) == tracer.pid)
        self.assertIsNone(tracer.poll(), tracer.stderr.read() if tracer.poll() is not None else None)
        saver.stdin.write(b"go\n")
        saver.stdin.flush()
        return saver, pid

    def go_on(self, pid):
        """Lets the stopped saver `pid` go on: SIGCONT, and again at each
        look until it has ended, since one that comes while strace is still
        handing it its SIGSTOP (a tracing stop, before the stop itself) is
        lost to the stop that follows."""
        done = threading.Event()

        def send():
            while not done.is_set():
                try:
                    with open("/proc/%d/stat" % pid) as f:
                        if f.read().rsplit(")", 1)[1].split()[0] in ("Z", "X"):
                            return
                    os.kill(pid, signal.SIGCONT)
                except (OSError, IndexError):
                    return
                done.wait(0.05)
        sender = threading.Thread(target=send, daemon=True)
        sender.start()
        self.addCleanup(sender.join)
        self.addCleanup(done.set)

    @staticmethod
    def stopped_at(saver, pid, calls):
        """Waits until the saver's main thread is stopped by strace's SIGSTOP
        just after one of the calls of the numbers `calls`."""
        def seen():
            if saver.poll() is not None:
                raise AssertionError("the saver ended before it was stopped")
            try:
                with open("/proc/%d/task/%d/stat" % (pid, pid)) as f:
                    state = f.read().rsplit(")", 1)[1].split()[0]
                with open("/proc/%d/task/%d/syscall" % (pid, pid)) as f:
                    number = int(f.read().split()[0])
            except (OSError, IndexError, ValueError):
                return False
            return state in ("t", "T") and number in calls
        until(seen)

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

    def assert_saved(self, saver, path):
        out, err = saver.communicate(timeout=60)
        self.assertEqual(out.decode().splitlines(), ["ok", "0"], err)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), self.data)

    def test_the_new_bytes_are_written_and_synced_before_the_turn(self):
        # so that saves of different files of one folder write side by side
        for kind in ("new", "old", "link"):
            with self.subTest(kind):
                here, there = self.folders()
                target = saved = os.path.join(here, "t.bmp")
                if kind == "old":
                    make(target, (0, 0), 0o644, b"old")
                elif kind == "link":
                    target, saved = self.linked(here, there)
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

    def test_the_turn_lasts_from_the_look_up_to_the_last_exchange(self):
        # each save stopped at its last step in turn: a new file just linked,
        # a replacement's temporary name just removed after its exchanges; a
        # folder it came through by a link is no longer its
        for kind, call in (("new", "linkat"), ("old", "unlinkat"), ("link", "unlinkat")):
            with self.subTest(kind):
                here, there = self.folders()
                target = saved = os.path.join(here, "t.bmp")
                if kind == "old":
                    make(target, (0, 0), 0o644, b"old")
                elif kind == "link":
                    target, saved = self.linked(here, there)
                saver, pid = self.saver(target, ["-o", "/dev/null", "-e", "trace=" + call,
                                                 "-e", "inject=%s:%s" % (call, SIGSTOPPED)])
                self.stopped_at(saver, pid, (CALLS[call],))
                held = {here: self.turn_held(here), there: self.turn_held(there)}
                self.go_on(pid)
                self.assert_saved(saver, saved)
                self.assertEqual(held, {here: kind != "link", there: kind == "link"})
                self.assertEqual((self.turn_held(here), self.turn_held(there)), (False, False))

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
                until(lambda: children(pid))
                child = children(pid)[0]
                self.addCleanup(os.kill, child, signal.SIGKILL)
                if not any(in_call(pid, n) for n in numbers):
                    self.skipTest("the save went on before the fork")
                # the child holds the saver's output open: its lines, not
                # their end
                self.assertEqual((saver.stdout.readline(), saver.stdout.readline()), (b"ok\n", b"0\n"))
                saver.wait(timeout=60)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), self.data)
                self.assertTrue(os.path.exists("/proc/%d" % child))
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
        # was given; the save decides again, and makes a new file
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
        self.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o7777), (0, 0, 0o644))
        self.assertFalse(flags_of(target) & FS_NODUMP_FL)
        self.assertEqual(os.listdir(here), ["t.bmp"])

    def test_a_save_waits_2_seconds_for_all_its_turns(self):
        # the turns of both folders held, of a link's folder and of the
        # file's; the first given after 1.5 s of waiting, the save waits at
        # most what is left of its 2 s for the second.  Its waits are told by
        # strace's times of its tries, each taken before the save reads its
        # clock after it: those it made before its last came before its bound
        here, there = self.folders()
        target, saved = self.linked(here, there)
        locks = []
        for folder in (here, there):
            locks.append(os.open(folder, os.O_RDONLY | os.O_DIRECTORY))
            self.addCleanup(os.close, locks[-1])
            fcntl.flock(locks[-1], fcntl.LOCK_EX)
        log = os.path.join(self.top, "flock.log")
        saver, pid = self.saver(target, ["-ttt", "-o", log, "-e", "trace=flock"])
        until(lambda: sleeping_in(pid, CLOCK_NANOSLEEP))
        time.sleep(1.5)  # the wait to be cut short, not a state awaited
        fcntl.flock(locks[0], fcntl.LOCK_UN)
        self.assert_saved(saver, saved)
        tries = []
        with open(log) as f:
            for line in f:
                m = re.match(r"(\d+) +([0-9.]+) flock\(\d+, LOCK_EX\|LOCK_NB\) += (-?\d+)", line)
                if m and int(m.group(1)) == pid:
                    tries.append((float(m.group(2)), int(m.group(3))))
        given = [i for i, (_, answer) in enumerate(tries) if answer == 0]
        self.assertTrue(given, tries)
        first, second = tries[:given[0] + 1], tries[given[0] + 1:]
        self.assertGreater(len(second), 1, tries)
        waited = (first[-1][0] - first[0][0]) + (second[-2][0] - second[0][0])
        self.assertGreater(first[-1][0] - first[0][0], 1.4, tries)
        self.assertLess(waited, 2.01, tries)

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
        until(lambda: children(pid))
        child = children(pid)[0]
        self.addCleanup(os.kill, child, signal.SIGKILL)
        # the child back in the read its thread was in when it forked
        until(lambda: sleeping_in(child, READ))
        self.assertTrue(in_call(pid, CALLS["linkat"]))
        os.kill(pid, signal.SIGKILL)
        # strace keeps it stopped in the call until the delay is over; let
        # go by strace, it dies at once
        self.tracer.kill()
        saver.wait(timeout=60)
        self.assertTrue(os.path.exists("/proc/%d" % child))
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


def ended(process):
    """Ends the process `process` if it still runs, and lets go of its
    pipes."""
    if process.poll() is None:
        process.kill()
    for stream in (process.stdin, process.stdout, process.stderr):
        if stream is not None:
            stream.close()
    process.wait()


def traced_by(pid):
    """The process that traces the main thread of the process `pid`."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("TracerPid:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def opening(pid, flags):
    """Whether the main thread of the process `pid` waits in an openat of a
    file with the access mode of `flags`."""
    try:
        with open("/proc/%d/task/%d/syscall" % (pid, pid)) as f:
            call = f.read().split()
        return call[0] == str(OPENAT) and int(call[3], 16) & os.O_ACCMODE == flags & os.O_ACCMODE
    except (OSError, IndexError, ValueError):
        return False


def children(pid):
    """The children of the process `pid`."""
    out = []
    for entry in os.listdir("/proc"):
        try:
            with open("/proc/%s/status" % entry) as f:
                if "\nPPid:\t%d\n" % pid in f.read():
                    out.append(int(entry))
        except (OSError, ValueError):
            pass
    return out


def making_unnamed(pid):
    """Whether the main thread of the process `pid` is held (by strace) in
    an openat that makes a file without a name (O_TMPFILE)."""
    try:
        with open("/proc/%d/task/%d/stat" % (pid, pid)) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        with open("/proc/%d/task/%d/syscall" % (pid, pid)) as f:
            call = f.read().split()
        return state == "t" and call[0] == str(OPENAT) and int(call[3], 16) & os.O_TMPFILE == os.O_TMPFILE
    except (OSError, IndexError, ValueError):
        return False


def sleeping_in(pid, number):
    """Whether the main thread of the process `pid` waits in the call
    `number`."""
    try:
        with open("/proc/%d/task/%d/syscall" % (pid, pid)) as f:
            return f.read().split()[0] == str(number)
    except (OSError, IndexError):
        return False


class Busy(object):
    """The process `pid` from now on: the time, and the seconds its main
    thread had run and waited for a processor (/proc/PID/schedstat)."""

    def __init__(self, pid):
        self.pid = pid
        self.at, self.busy = time.monotonic(), self.busy_of(pid)

    @staticmethod
    def busy_of(pid):
        with open("/proc/%d/schedstat" % pid) as f:
            ran, waited = f.read().split()[:2]
        return (int(ran) + int(waited)) / 1e9

    @staticmethod
    def own_wait():
        with open("/proc/thread-self/schedstat") as f:
            return int(f.read().split()[1]) / 1e9

    def blocked_until_the_end(self, limit):
        """The seconds from then to the process's end (seen before it is
        reaped) that its main thread neither ran nor waited for a processor:
        the end is seen a look later, less what this thread waited for a
        processor since the look before.  None: no end within `limit`
        seconds."""
        deadline = self.at + limit
        waited = self.own_wait()
        while True:
            found = os.waitid(os.P_PID, self.pid, os.WEXITED | os.WNOHANG | os.WNOWAIT)
            seen, now_waited = time.monotonic(), self.own_wait()
            if found is not None:
                return (seen - (now_waited - waited) - self.at -
                        (self.busy_of(self.pid) - self.busy))
            if seen > deadline:
                return None
            waited = now_waited
            time.sleep(0.005)


CLOCK_NANOSLEEP = 230
READ = 0
OPENAT = 257
# The lengths in µs of the holds of a case, the first and those of its
# tries again, where a change came after the hold it was made in.
HOLDS = (250000, 1000000, 4000000)


class Late(AssertionError):
    """A change that came after the hold it was made in had ended, or a
    hold that ended before it was seen."""


class Hold(object):
    """A thread of the process `pid` held in one of the calls `numbers`:
    thread is its id and how often it had been switched from then, which a
    thread that has run since has grown."""

    def __init__(self, pid, numbers, thread):
        self.pid, self.numbers, self.thread, self.checked = pid, numbers, thread, False

    def lasted(self):
        """Raises Late unless the thread is still in the hold (checked once:
        the first look answers for what came before it)."""
        if not self.checked:
            if self.thread not in held_threads(self.pid, self.numbers):
                raise Late("the hold ended before the change was made")
            self.checked = True


def held_threads(pid, numbers):
    """The threads of the process `pid` stopped (by strace) in one of the
    calls `numbers`: (id, switches), switches the times it has been switched
    from, which grow when it runs."""
    found = set()
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return found
    for tid in tasks:
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
            with open("/proc/%d/task/%s/syscall" % (pid, tid)) as f:
                fields = f.read().split()
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                switches = tuple(line for line in f if "ctxt_switches:" in line)
        except OSError:
            continue
        if state == "t" and fields and fields[0].isdigit() and int(fields[0]) in numbers:
            found.add((tid, switches))
    return found


def waits_for_a_reader(pid):
    """Whether the main thread of the process `pid` waits in an open of a
    pipe for writing until a reader comes (where the kernel names what a
    thread waits in)."""
    try:
        with open("/proc/%d/task/%d/wchan" % (pid, pid)) as f:
            where = f.read().strip()
    except OSError:
        return False
    return blocked_in(pid, OPENAT) and where in ("wait_for_partner", "0")


def blocked_in(pid, number):
    """Whether the main thread of the process `pid`, which saves, waits in
    the call `number` (an openat) opening a file for writing; the real
    runtime's other threads open files of their own."""
    try:
        with open("/proc/%d/task/%d/syscall" % (pid, pid)) as f:
            call = f.read().split()
        return call[0] == str(number) and int(call[3], 16) & os.O_ACCMODE == os.O_WRONLY
    except (OSError, IndexError, ValueError):
        return False


if __name__ == "__main__":
    unittest.main()
