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
import subprocess
import sys
import tempfile
import time
import unittest

import support
import test_generated_bmp as gbmp
from held_calls import CALLS, Busy, Late, held_in, in_call, until, waits_for_a_reader
from road_support import FS_NODUMP_FL, acl, flags_of, make, root_only, saver_program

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

    def saver(self, source, target, wait, injections=(), stamp=False):
        """A saver process (road_support.SAVER), stopped by strace at the
        calls of each (calls, injection) of `injections`; with `stamp` it
        prints the time just before its save, on a line after its id."""
        cmd = [sys.executable, "-S", "-c", saver_program(source, target, wait=wait, stamp=stamp)]
        if injections:
            # stopping the process at the traced calls alone
            traced = ",".join(calls for calls, _ in injections)
            cmd = [shutil.which("strace"), "-f", "-qq", "--seccomp-bpf", "-o", "/dev/null", "-e",
                   "trace=" + traced] + sum((["-e", "inject=%s:%s" % i] for i in injections), []) + cmd
        return subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=support.child_env(None, ()))

    def held_at(self, held, pid, calls, step_name, since=None):
        """Waits until the process `pid` of the saver `held` (where given)
        is held in one of `calls` (held_in), a hold after the hold `since`
        where given; Late where the saver ended first."""
        return held_in(pid, [CALLS[call] for call in calls.split(",")], step_name, since,
                       ended=lambda: held is not None and held.poll() is not None)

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
        # the turn is the lock of the folder's open file that this process
        # keeps and hands the holder, which waits for good with it: the lock
        # is that open file's, and stays held whatever becomes of the holder
        lock = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, lock)
        fcntl.flock(lock, fcntl.LOCK_EX)
        holder = subprocess.Popen(
            [sys.executable, "-c", "import os, sys\n"
             "assert os.path.samestat(os.fstat(int(sys.argv[1])), os.stat(sys.argv[2]))\n"
             "print('held', flush=True)\n"
             "sys.stdin.read()\n", str(lock), folder],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, pass_fds=(lock,))
        self.addCleanup(holder.stdout.close)
        self.addCleanup(holder.stdin.close)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        self.assertEqual(holder.stdout.readline(), b"held\n")
        os.kill(holder.pid, signal.SIGSTOP)
        saver = self.saver(self.sources[0], target, False, stamp=True)
        self.addCleanup(lambda: saver.poll() is None and saver.kill())
        # the bound timed from the saver's own time just before its save,
        # whatever its start-up took (this thread may read its line only
        # well after it came, on a loaded machine)
        saver.stdout.readline()
        started, since = float(saver.stdout.readline()), Busy(saver.pid)
        blocked = since.blocked_until_the_end(60)
        self.assertIsNotNone(blocked, "no end within 60 seconds (a hang)")
        out, err = saver.communicate(timeout=60)
        self.assertEqual(out.decode().split(), ["ok", "0"], err)
        # put at the name once it had waited its 2 seconds (the file's change
        # time, which its link and its exchange move, is the kernel's coarse
        # clock, a few ms behind; its bytes were written before its turn),
        # and not much later: the time the saver spent neither running nor
        # waiting for a processor, however loaded the machine
        def holder_now():
            # what a save given its turn early would have found: the holder
            # gone, or the lock no longer held
            with open("/proc/%d/stat" % holder.pid) as f:
                state = f.read().rpartition(")")[2].split()[0]
            probe = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
            try:
                fcntl.flock(probe, fcntl.LOCK_EX | fcntl.LOCK_NB)
                held = False
            except BlockingIOError:
                held = True
            finally:
                os.close(probe)
            return "the holder %s, its lock %s; the saver said %r" % (
                state, "held" if held else "free", err.decode()[-2000:])
        waited_for = os.stat(target).st_ctime - started
        self.assertGreater(waited_for, 1.95, holder_now() if waited_for <= 1.95 else "")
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


# The lengths in µs of the holds of a case, the first and those of its
# tries again, where a change came after the hold it was made in.
HOLDS = (250000, 1000000, 4000000)


if __name__ == "__main__":
    unittest.main()
