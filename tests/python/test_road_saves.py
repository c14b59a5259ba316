"""What a save by path of the stand-in's image road does to the file at
its name and to who may open it: a saved file keeps its owner, group,
permission bits, ACL, extended attributes and attribute flags (replaced
where a new file can be given them all, written in place where not,
refused where Python's open refuses), and not its file capabilities; a new
one gets what Python's open gives it; every file is on the disk before it
has any name; a full disk refuses an in-place write before a byte changes;
a kill leaves no other file; who may open the file is read when it is
opened; a save acts on the file at its name when it acts (one moved in,
made, removed or saved by another process since it looked, with or without
exchanges of names), and gives up after a few tries; and a save and a load
refuse a name wherever the system's own open of it refuses (too many
links, a link it will not follow), but for "." and "..", read by name, and
a running program, which a save that replaces it replaces."""
import errno
import io
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import threading
import time
import unittest

import road_support as rs
import support
import test_generated_bmp as gbmp
from held_calls import CALLS, Late, held_in, in_call, until, until_in_call
from road_support import REFUSES_A_CALL, access_of, acl, flags_of, root_only, set_attribute

# After the code `prelude`, as the user `uid` of the groups `groups` (`gid`
# first) under the umask `umask`, writes the file `twin` in place through
# Python's open, then saves the image of the file `source` to `target`, and
# prints the error, if any.
SAVES_AS = """
import os
import quarel.ruzuvud as r
img = r.Image.load({source!r})
data = open({source!r}, "rb").read()
{prelude}
if os.geteuid() != {uid}:
    os.setgroups({groups!r})
    os.setgid({gid})
    os.setuid({uid})
os.umask({umask})
if {twin!r}:
    with open({twin!r}, "r+b") as f:
        f.write(data)
        f.truncate()
try:
    img.save({target!r})
except RuntimeError as e:
    print(e)
"""

# A file system that exchanges no names: renameat2 with RENAME_EXCHANGE
# fails with EINVAL.
NO_EXCHANGES = REFUSES_A_CALL.format(call=316, arg=4, test=0x45, bits=2, error=errno.EINVAL, check="""
folder = tempfile.mkdtemp()
for leaf in ("a", "b"):
    open(os.path.join(folder, leaf), "wb").close()
assert libc.renameat2(-100, os.path.join(folder, "a").encode(), -100, os.path.join(folder, "b").encode(), 2) == -1
assert ctypes.get_errno() == errno.EINVAL
import shutil
shutil.rmtree(folder)
""")

# No attribute flag may be set (FS_IOC_SETFLAGS fails with EPERM).
NO_FLAG_CHANGES = REFUSES_A_CALL.format(call=16, arg=1, test=0x15, bits=0x40086602, error=errno.EPERM, check="""
import fcntl
with tempfile.TemporaryFile() as f:
    try:
        fcntl.ioctl(f, 0x40086602, struct.pack("i", 0))
        sys.exit("FS_IOC_SETFLAGS still sets")
    except OSError as e:
        assert e.errno == errno.EPERM, e
""")

class SaveAccessTest(unittest.TestCase):
    """A save changes a file's bytes, never who may open it."""

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud as r
        cls.r = r
        cls.data = gbmp.bmp(4, 3, 24)[0]

    def folder(self, mode=0o777, gid=None):
        folder = os.path.join(support.mkdtemp(self), "in")
        os.mkdir(folder)
        os.chmod(os.path.dirname(folder), 0o755)
        if gid is not None:
            os.chown(folder, 0, gid)
        os.chmod(folder, mode)
        return folder

    def make(self, path, owner=None, mode=0o644, access_acl=None, attribute=None, data=b"old"):
        with open(path, "wb") as f:
            f.write(data)
        if owner is not None:
            os.chown(path, *owner)
        os.chmod(path, mode)
        if access_acl:
            set_attribute(self, path, "system.posix_acl_access", acl(access_acl))
        if attribute:
            set_attribute(self, path, "user.origin", attribute)
        return path

    def save_as(self, target, uid=None, groups=(), umask=0o022, twin="", prelude="", printed=""):
        source = os.path.join(support.mkdtemp(self), "source.bmp")
        os.chmod(os.path.dirname(source), 0o755)
        with open(source, "wb") as f:
            f.write(self.data)
        uid = os.geteuid() if uid is None else uid
        groups = list(groups) or [os.getegid()]
        res = support.run_python(SAVES_AS.format(source=source, target=target, uid=uid, gid=groups[0],
                                                 groups=groups, umask=umask, twin=twin, prelude=prelude))
        if res.returncode == 77:
            self.skipTest("the filter that refuses a call is written for x86-64")
        self.assertEqual((res.returncode, res.stdout.strip()), (0, printed), res)

    def test_a_saved_file_keeps_who_may_open_it(self):
        root_only(self)
        # target: owner, mode, ACL, a user attribute; the saver; whether the
        # file is written in place (a new file could not be given it all)
        the_acl = "u::rw,u:5555:rw,g::-,m::rw,o::-"
        cases = [("root's own file in a setgid folder", 0o2777, (0, 0), 0o660, None, (0, [0]), False),
                 ("a user's own file in a setgid folder", 0o2777, (65534, 65534), 0o660, None,
                  (65534, [65534]), False),
                 ("root's own file with an ACL", 0o777, (0, 0), 0o660, the_acl, (0, [0]), False),
                 ("another user's file with an ACL, saved by root", 0o777, (1234, 4321), 0o660, the_acl, (0, [0]),
                  False),
                 ("a user's own file with an ACL", 0o777, (65534, 65534), 0o660, the_acl, (65534, [65534]), False),
                 ("root's own file in a folder with a default ACL", (0o777, "u::rwx,u:5555:rw,g::rwx,m::rwx,o::-"),
                  (0, 0), 0o640, None, (0, [0]), False),
                 ("a member of the file's group", 0o777, (1234, 4321), 0o664, None, (65534, [4321]), True),
                 ("a user outside the file's group", 0o777, (1234, 4321), 0o646, None, (65534, [65534]), True),
                 ("a setuid file of another user", 0o777, (1234, 4321), 0o4666, None, (65534, [65534]), True),
                 ("a user's own file of a group it is not in", 0o777, (65534, 4322), 0o660, None, (65534, [65534]),
                  True),
                 ("a user's own setgid file of a group it is not in", 0o777, (65534, 4322), 0o2664, None,
                  (65534, [65534]), True),
                 ("another user's setuid file, saved by root", 0o777, (1234, 4321), 0o4755, None, (0, [0]), False),
                 ("another user's setgid file, saved by root", 0o777, (1234, 4321), 0o2755, None, (0, [0]), False),
                 ("a user's own setgid file of the setgid folder's group, which it is not in", 0o2777,
                  (65534, 4321), 0o2664, None, (65534, [65534]), True),
                 ("a user's own file in a folder it may not write", 0o555, (65534, 65534), 0o644, None,
                  (65534, [65534]), True),
                 ("another user's file whose ACL lets the saver write", 0o777, (1234, 4321), 0o660,
                  "u::rw,u:65534:rw,g::r,m::rw,o::-", (65534, [65534]), True)]
        for name, folder_mode, owner, mode, file_acl, (uid, groups), in_place in cases:
            with self.subTest(name):
                folder_mode, folder_acl = folder_mode if isinstance(folder_mode, tuple) else (folder_mode, None)
                folder = self.folder(folder_mode, 4321)
                if folder_acl:
                    set_attribute(self, folder, "system.posix_acl_default", acl(folder_acl))
                # an old file longer than the new one, whose end must go
                target = self.make(os.path.join(folder, "target.bmp"), owner, mode, file_acl, b"kept",
                                   b"old" * 4000)
                twin = self.make(os.path.join(folder, "twin.bmp"), owner, mode, file_acl, b"kept")
                for path in (target, twin):
                    if folder_acl and not file_acl:
                        os.removexattr(path, "system.posix_acl_access")  # the one the folder gave it
                        os.chmod(path, mode)
                other = os.path.join(folder, "other.bmp")
                os.link(target, other)
                before, inode = access_of(target), os.stat(target).st_ino
                self.save_as(target, uid, groups, twin=twin if in_place else "")
                # in place, as the system's own write through open() leaves
                # it (which may clear a setuid bit); replaced, as it was
                self.assertEqual(access_of(target), access_of(twin) if in_place else before)
                self.assertEqual(access_of(target)[:2], before[:2])
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), self.data)
                # in place, the file itself and its other links; replaced, a
                # new file, and the other link keeps the old bytes
                self.assertEqual(os.stat(target).st_ino == inode, in_place)
                with open(other, "rb") as f:
                    self.assertEqual(f.read(), self.data if in_place else b"old" * 4000)
                self.assertEqual(sorted(os.listdir(folder)), ["other.bmp", "target.bmp", "twin.bmp"])

    def test_a_new_file_gets_what_open_gives_it(self):
        # compared with a file that Python's open(path, "wb") makes beside it
        # under the same umask: its mode, owner, group and ACL
        img = self.r.Image.load(io.BytesIO(self.data))
        default_acl = "u::rwx,u:5555:rw,g::rwx,m::rwx,o::-"
        cases = [("umask 0", 0, None, None), ("umask 002", 0o002, None, None), ("umask 022", 0o022, None, None),
                 ("umask 077", 0o077, None, None), ("a setgid folder", 0o022, 4321, None),
                 ("a folder with a default ACL", 0o022, None, default_acl),
                 ("a setgid folder with a default ACL", 0o077, 4321, default_acl)]
        mask = os.umask(0o022)
        self.addCleanup(os.umask, mask)
        for (name, umask, gid, folder_acl), over_write in ((c, o) for c in cases for o in (True, False)):
            with self.subTest(name, over_write=over_write):
                if gid is not None:
                    root_only(self)
                folder = self.folder(0o2777 if gid is not None else 0o777, gid)
                if folder_acl:
                    set_attribute(self, folder, "system.posix_acl_default", acl(folder_acl))
                os.umask(umask)
                try:
                    with open(os.path.join(folder, "opened.bmp"), "wb"):
                        pass
                    img.save(os.path.join(folder, "saved.bmp"), over_write)
                finally:
                    os.umask(0o022)
                self.assertEqual(access_of(os.path.join(folder, "saved.bmp")),
                                 access_of(os.path.join(folder, "opened.bmp")))
                self.assertEqual(sorted(os.listdir(folder)), ["opened.bmp", "saved.bmp"])

    @unittest.skipUnless(shutil.which("strace"), "strace shows the order of the save's calls")
    def test_every_file_is_on_the_disk_before_it_has_its_name(self):
        # the last write to the file, then its sync, then every link or
        # rename that names it (a temporary name too), or, in place, the end
        # of the save
        folder = self.folder()
        source = self.make(os.path.join(folder, "source.bmp"), data=self.data)
        calls = ("openat,open,write,pwrite64,ftruncate,fsync,fdatasync,linkat,link,renameat,renameat2,rename,"
                 "close")
        cases = [("a new file", "new.bmp", False, None), ("a new file, over_write False", "new2.bmp", False, False),
                 ("a replaced file", "replaced.bmp", True, None)]
        if os.geteuid() == 0:
            cases.append(("a file written in place", "in-place.bmp", True, None))
        for name, leaf, exists, over_write in cases:
            with self.subTest(name):
                target = os.path.join(folder, leaf)
                if exists:
                    self.make(target, (1234, 4321) if leaf == "in-place.bmp" else None, 0o666)
                log = os.path.join(support.mkdtemp(self), "calls")
                code = ("import os, quarel.ruzuvud as r\n"
                        "img = r.Image.load(%r)\n"
                        "os.write(1, b'start\\n')\n" % source)
                if leaf == "in-place.bmp":
                    code += support.AS_NOBODY
                code += "img.save(%r%s)\nos.write(1, b'end\\n')\n" % (target, "" if over_write is None else ", False")
                res = subprocess.run(["strace", "-f", "-qq", "-o", log, "-e", "trace=" + calls, sys.executable,
                                      "-c", code], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                     env=support.child_env(None, ()), timeout=120)
                self.assertEqual(res.returncode, 0, res)
                with open(log) as f:
                    lines = whole_calls(f.read().splitlines())
                start = next(i for i, line in enumerate(lines) if "write(1, \"start" in line)
                end = next(i for i, line in enumerate(lines) if "write(1, \"end" in line)
                lines = lines[start + 1:end]
                writes = [i for i, line in enumerate(lines) if re.search(r"\b(write|pwrite64)\(", line)]
                self.assertTrue(writes, lines)
                fd = re.search(r"\b(?:write|pwrite64)\((\d+),", lines[writes[-1]]).group(1)
                synced = [i for i, line in enumerate(lines) if re.search(r"\bf(data)?sync\(%s\) += 0" % fd, line)]
                named = [i for i, line in enumerate(lines) if re.search(r"\b(linkat|link|renameat2?|rename)\(", line)
                         and "= 0" in line]
                self.assertTrue(synced and synced[-1] > writes[-1], lines)
                if leaf == "in-place.bmp":
                    self.assertEqual(named, [], lines)
                else:
                    self.assertTrue(named, lines)
                    self.assertEqual([i for i in named if i < synced[-1]], [], lines)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), self.data)

    def test_a_full_disk_refuses_an_in_place_write_before_a_byte_changes(self):
        root_only(self)
        # another user's file on a small file system, written in place by a
        # user who may write it, with no room for its new length, and with
        # a file size limit below it
        disk = support.mkdtemp(self)
        os.chmod(disk, 0o755)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k,mode=0777", "tmpfs", disk],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE).returncode != 0:
            self.skipTest("a small file system to fill is mounted by root only where it may mount")
        self.addCleanup(subprocess.run, ["umount", "-l", disk])
        big = gbmp.bmp(120, 100, 24)[0]
        source = self.make(os.path.join(support.mkdtemp(self), "big.bmp"), data=big)
        os.chmod(os.path.dirname(source), 0o755)
        old = bytes(range(256)) * 24
        target = self.make(os.path.join(disk, "target.bmp"), (1234, 4321), 0o666, data=old)
        filler = os.open(os.path.join(disk, "filler"), os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while True:
                os.write(filler, b"\0" * 4096)
        except OSError as e:
            self.assertEqual(e.errno, errno.ENOSPC)
        finally:
            os.close(filler)
        saves = ("import os, resource, signal\n"
                 "import quarel.ruzuvud as r\n"
                 "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
                 "img = r.Image.load(%r)\n"
                 + support.AS_NOBODY +
                 "if %r:\n"
                 "    resource.setrlimit(resource.RLIMIT_FSIZE, (%d, %d))\n"
                 "try:\n"
                 "    img.save(%r)\n"
                 "except RuntimeError as e:\n"
                 "    print(e)\n")
        # room for the new length (in 4 KiB pages) less the old one's, and
        # not for a second copy
        room = 4096 * (-(-len(big) // 4096) - len(old) // 4096)
        cases = [("a full disk", False, errno.ENOSPC), ("a file size limit", True, errno.EFBIG),
                 ("room for its growth alone", False, None)]
        for name, limited, error in cases:
            with self.subTest(name):
                if error is None:
                    filler = os.path.join(disk, "filler")
                    os.truncate(filler, os.stat(filler).st_size - room)
                res = support.run_python(saves % (source, limited, len(old) * 2, len(old) * 2, target))
                self.assertEqual(res.returncode, 0, res)
                if error is None:
                    self.assertEqual(res.stdout, "")
                else:
                    self.assertEqual(res.stdout.strip(), "Proxy error(System.IO.IOException): %s : '%s'"
                                     % (os.strerror(error), target))
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), old if error else big)
                st = os.stat(target)
                self.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o7777), (1234, 4321, 0o666))
                self.assertEqual(sorted(os.listdir(disk)), ["filler", "target.bmp"])

    def held_save(self, target, calls, meanwhile, over_write=True, prelude="", hold="delay_exit=1500000"):
        """Saves the image to `target` in a child whose calls `calls` strace
        holds as `hold` says (an injection of strace's: by default 1.5 s
        each as they return), after the code `prelude`, and runs
        `meanwhile(pid)` once the child is seen held in one of them
        (held_calls.held_in), not where it ended first; the child's result.
        self.held is the child, strace's to reap (support.Process)."""
        root_only(self)
        strace = shutil.which("strace")
        if strace is None:
            self.skipTest("strace holds the save at a call")
        source = self.make(os.path.join(support.mkdtemp(self), "source.bmp"), data=self.data)
        code = ("import os, sys, quarel.ruzuvud as r\n"
                "img = r.Image.load(%r)\n"
                "%s\n"
                "print(os.getpid(), flush=True)\n"
                "img.save(%r, %r)\n" % (source, prelude, target, over_write))
        child = subprocess.Popen([strace, "-f", "-qq", "--seccomp-bpf", "-o", "/dev/null", "-e", "trace=" + calls,
                                  "-e", "inject=%s:%s" % (calls, hold), sys.executable, "-c", code],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=support.child_env(None, ()))
        try:
            pid = int(child.stdout.readline())
            try:
                self.held = support.Process(pid, lambda pid: support.parent_of(pid) == child.pid)
                self.addCleanup(self.held.close)
                held_in(pid, [CALLS[call] for call in calls.split(",")], calls,
                        ended=lambda: child.poll() is not None, limit=60)
            except (ProcessLookupError, Late):
                pass  # it ended first: its result says how
            else:
                meanwhile(pid)
        finally:
            out, err = child.communicate(timeout=60)
        return child.returncode, err

    def test_a_kill_during_a_save_leaves_no_other_file(self):
        # killed while the new bytes are synced: the old file, or no file
        for name, exists in (("a replaced file", True), ("a new file", False)):
            with self.subTest(name):
                folder = self.folder()
                target = os.path.join(folder, "target.bmp")
                if exists:
                    self.make(target)
                code, err = self.held_save(target, "fsync", lambda pid: self.held.signal(signal.SIGKILL))
                self.assertIn(code, (-signal.SIGKILL, 128 + signal.SIGKILL), err)
                self.assertEqual(os.listdir(folder), ["target.bmp"] if exists else [])
                if exists:
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), b"old")

    def test_a_file_made_meanwhile_is_saved_as_the_file_now_there(self):
        # made (with another link) while a new file's bytes are synced:
        # save(path) saves that file as a save of it would, replaced with
        # its own access by root, written in place by a user who is not its
        # owner (as open(path, "wb") writes it)
        for name, prelude, in_place in (("by root", "", False), ("by another user", support.AS_NOBODY, True)):
            with self.subTest(name):
                folder = self.folder()
                target, other = os.path.join(folder, "target.bmp"), os.path.join(folder, "other.bmp")

                def make(pid):
                    self.make(target, (1234, 4321), 0o666, data=b"theirs" * 100)
                    os.link(target, other)
                code, err = self.held_save(target, "fsync", make, prelude=prelude)
                self.assertEqual(code, 0, err)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), self.data)
                with open(other, "rb") as f:
                    self.assertEqual(f.read(), self.data if in_place else b"theirs" * 100)
                st = os.stat(target)
                self.assertEqual((st.st_nlink, st.st_uid, st.st_gid, st.st_mode & 0o7777),
                                 (2 if in_place else 1, 1234, 4321, 0o666))
                self.assertEqual(sorted(os.listdir(folder)), ["other.bmp", "target.bmp"])

    def moves_in(self, target, owner, mode, data):
        """What, run meanwhile, moves a file of `owner` and `mode` holding
        `data` onto the name `target`, with another link `other.bmp`
        beside it: the file's inode, once moved (a list to append to)."""
        moved = []

        def move(pid):
            folder = os.path.dirname(target)
            moving = self.make(os.path.join(folder, "moving"), owner, mode, data=data)
            os.link(moving, os.path.join(folder, "other.bmp"))
            moved.append(os.stat(moving).st_ino)
            os.rename(moving, target)
        return move, moved

    def test_a_save_acts_on_the_file_at_its_name_when_it_acts(self):
        # another process changes what is at the name after the save has
        # looked it up (held as it checks the saver's access) or once it has
        # opened the file (held as the new bytes are synced): the save
        # decides again for what is there then, and no file that it did not
        # open loses its bytes or its access
        theirs = b"theirs" * 100
        other_image = gbmp.bmp(5, 2, 24)[0]
        at_look_up, at_sync = "faccessat,faccessat2", "fsync"

        def saved_by_another_process(target):
            # another save, by a process started beforehand that saves when
            # told to, whose file then gets another link: it waits for the
            # held save's turn, and so saves after it
            source = self.make(os.path.join(support.mkdtemp(self), "other.bmp"), data=other_image)
            saver = subprocess.Popen([sys.executable, "-c", "import sys, quarel.ruzuvud as r\n"
                                      "img = r.Image.load(%r)\nprint('ready', flush=True)\nsys.stdin.readline()\n"
                                      "img.save(%r)\n" % (source, target)],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=support.child_env(None, ()))
            self.addCleanup(saver.wait)
            self.addCleanup(saver.kill)
            self.assertEqual(saver.stdout.readline(), b"ready\n")

            def save(pid):
                saver.communicate(b"\n", timeout=60)
                self.assertEqual(saver.returncode, 0)
                os.link(target, os.path.join(os.path.dirname(target), "other.bmp"))
                moved.append(os.stat(target).st_ino)
            moved = []
            return save, moved

        def removed(target):
            return (lambda pid: os.unlink(target)), []
        # the saver, the file it saves (owner, mode), where it is held, what
        # happens then; what the name then holds (owner, mode), and whether
        # the file moved in is written in place (None: no file moved in;
        # "after": another save's, which comes after this one)
        cases = [("a file moved in after the look-up", "", (0, 0), 0o644, at_look_up,
                  lambda t: self.moves_in(t, (1234, 4321), 0o600, theirs), (1234, 4321, 0o600), False),
                 ("a file moved in while the new bytes are synced", "", (0, 0), 0o644, at_sync,
                  lambda t: self.moves_in(t, (1234, 4321), 0o600, theirs), (1234, 4321, 0o600), False),
                 ("another save told to save after the look-up, which waits its turn", "", (0, 0), 0o640,
                  at_look_up, saved_by_another_process, (0, 0, 0o640), "after"),
                 ("another user's file moved in while the owner's new bytes are synced", support.AS_NOBODY,
                  (65534, 65534), 0o644, at_sync, lambda t: self.moves_in(t, (1234, 4321), 0o666, theirs),
                  (1234, 4321, 0o666), True),
                 ("the saver's own file moved in after the look-up of another's", support.AS_NOBODY,
                  (1234, 4321), 0o666, at_look_up, lambda t: self.moves_in(t, (65534, 65534), 0o640, theirs),
                  (65534, 65534, 0o640), False),
                 ("removed after the look-up: a new file, of no bit the file there lacked", "", (1234, 4321),
                  0o640, at_look_up, removed, (0, 0, 0o640), None),
                 ("another user's file removed after the look-up: a new file", support.AS_NOBODY, (1234, 4321),
                  0o666, at_look_up, removed, (65534, 65534, 0o644), None),
                 ("removed while the new bytes are synced: the new file, as it was to be", "", (0, 0), 0o640,
                  at_sync, removed, (0, 0, 0o640), None)]
        for name, prelude, owner, mode, held, meanwhile, access, in_place in cases:
            with self.subTest(name):
                folder = self.folder()
                target = self.make(os.path.join(folder, "target.bmp"), owner, mode, data=b"old" * 100)
                action, moved = meanwhile(target)
                # the new file held once it is ready, in the save's turn: its
                # bytes and its access were synced before it
                code, err = self.held_save(target, "linkat" if held == at_sync else held, action,
                                           prelude=prelude + "os.umask(0o022)\n")
                self.assertEqual(code, 0, err)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), other_image if in_place == "after" else self.data)
                st = os.stat(target)
                self.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o7777), access)
                if in_place == "after":
                    self.assertEqual((sorted(os.listdir(folder)), st.st_ino), (["other.bmp", "target.bmp"], moved[0]))
                    continue
                if in_place is None:
                    self.assertEqual(os.listdir(folder), ["target.bmp"])
                    continue
                # replaced, the moved-in file's other link keeps its bytes;
                # written in place, it has the new ones
                self.assertEqual(st.st_ino == moved[0], in_place)
                with open(os.path.join(folder, "other.bmp"), "rb") as f:
                    self.assertEqual(f.read(), self.data if in_place else
                                     other_image if meanwhile is saved_by_another_process else theirs)
                self.assertEqual(sorted(os.listdir(folder)), ["other.bmp", "target.bmp"])

    def test_a_save_whose_name_changes_at_every_try_gives_up(self):
        # another process moves a file onto the name every few milliseconds
        # while each of the save's exchanges is held.  Files of other owners:
        # the save gives up with an IOException.  Files with all the access
        # of the one it opened (as concurrent saves of one file leave it):
        # it replaces the one its exchange finds.  Every file moved in keeps
        # its bytes and its access but for the one replaced (the last one at
        # the name, one that lost its name to the next under a temporary
        # name at most)
        cases = [("files of other owners", lambda n: (2000 + n, 4321), True),
                 ("files of the same access", lambda n: (2000, 4321), False)]
        for name, owner, gives_up in cases:
            with self.subTest(name):
                folder = self.folder()
                target = self.make(os.path.join(folder, "target.bmp"), owner(0), 0o600, data=b"theirs")
                stop = threading.Event()

                def move():
                    n = 1
                    while not stop.wait(0.01):
                        moving = self.make(os.path.join(folder, "moving"), owner(n), 0o600, data=b"theirs%d" % n)
                        os.rename(moving, target)
                        n += 1

                mover = threading.Thread(target=move)
                try:
                    # every naming call is held, longer than the mover takes
                    # to start, so that each try sees the name change however
                    # its calls fall
                    code, err = self.held_save(target, "renameat,renameat2", lambda pid: mover.start(),
                                               hold="delay_enter=300000")
                finally:
                    stop.set()
                    mover.join()
                if gives_up:
                    self.assertNotEqual(code, 0)
                    self.assertIn(b"System.IO.IOException", err)
                    self.assertIn(("The file '%s' was changed by another process during each of the save's 8 tries."
                                   % target).encode(), err)
                else:
                    self.assertEqual((code, err), (0, b""))
                self.assertEqual([leaf for leaf in os.listdir(folder)
                                  if leaf != "target.bmp" and not leaf.endswith(".tmp")], [])
                for leaf in os.listdir(folder):
                    path = os.path.join(folder, leaf)
                    with open(path, "rb") as f:
                        data = f.read()
                    # the name holds what was last put there: a file moved
                    # in, or the save's own where it replaced one and no
                    # move came after it before the mover stopped
                    saved = not gives_up and leaf == "target.bmp" and data == self.data
                    self.assertTrue(data.startswith(b"theirs") or saved, leaf)
                    st = os.stat(path)
                    self.assertEqual((st.st_uid >= 2000, st.st_gid, st.st_mode & 0o7777), (True, 4321, 0o600))

    def test_a_file_moved_in_between_the_exchanges_keeps_the_name(self):
        # a file moved in while the save's exchange is held comes back from
        # it; another, moved in over the new file while the exchange back is
        # held, keeps the name as its move meant (the first goes, as that
        # move would have taken it): the save then saves that one.  Each
        # move is made once the save is seen held there; a case whose hold
        # ended before its move (a loaded machine) is made again with holds
        # four and sixteen times as long
        for length in (2000000, 8000000, 32000000):
            folder = self.folder()
            target = self.make(os.path.join(folder, "target.bmp"), (0, 0), 0o644, data=b"old")
            moved = []

            def meanwhile(pid):
                exchange = held_in(pid, [CALLS["renameat2"]], "the exchange", ended=self.held.ended)
                os.rename(self.make(os.path.join(folder, "first"), (1234, 4321), 0o600, data=b"first"), target)
                exchange.lasted()
                back = held_in(pid, [CALLS["renameat2"]], "the exchange back", since=exchange,
                               ended=self.held.ended)
                os.rename(self.make(os.path.join(folder, "second"), (4321, 1234), 0o640, data=b"second"), target)
                back.lasted()
                moved.append(True)
            try:
                code, err = self.held_save(target, "renameat2", meanwhile, hold="delay_enter=%d:when=1..2" % length)
            except Late:
                continue
            if moved:
                break
        else:
            self.fail("each hold ended before its move, however long")
        self.assertEqual((code, err), (0, b""))
        with open(target, "rb") as f:
            self.assertEqual(f.read(), self.data)
        st = os.stat(target)
        self.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o7777), (4321, 1234, 0o640))
        self.assertEqual(os.listdir(folder), ["target.bmp"])

    def test_a_file_moved_in_is_not_lost_to_another_save_between_the_exchanges(self):
        # a file moved in while the save's exchange is held comes back from
        # it; while the exchange back is held, another save of the file runs
        # to its end and replaces the new file at the name (with the old
        # file's access, as it found it).  The moved-in file was never that
        # save's to remove: it gets the name back, hidden nowhere, and the
        # first save then saves it with its own access; nothing else is
        # left.  Each step waits for what the one before it leaves, however
        # slow the build
        folder = self.folder()
        target = self.make(os.path.join(folder, "target.bmp"), (0, 0), 0o644, data=b"old")
        source = os.path.join(support.mkdtemp(self), "source.bmp")
        with open(source, "wb") as f:
            f.write(self.data)
        seen = {}

        def meanwhile():
            try:
                # the save's new file has its temporary name: its exchange is held
                temps = lambda: [leaf for leaf in os.listdir(folder) if leaf.startswith(".target.bmp")]
                until(temps)
                mine = os.stat(os.path.join(folder, temps()[0])).st_ino
                first = self.make(os.path.join(folder, "first"), (1234, 4321), 0o600, data=b"first")
                seen["ino"] = os.stat(first).st_ino
                os.rename(first, target)
                # the exchange is done (the new file at the name): the
                # exchange back is held while the other save runs
                until(lambda: os.stat(target).st_ino == mine)
                seen["save"] = support.run_python("import quarel.ruzuvud as r\n"
                                                  "r.Image.load(%r).save(%r, True)\n" % (source, target))
            except BaseException as e:
                seen["error"] = e
        mover = threading.Thread(target=meanwhile)
        try:
            code, err = self.held_save(target, "renameat2", lambda pid: mover.start(),
                                       hold="delay_enter=10000000:when=1..2")
        finally:
            mover.join()
        self.assertNotIn("error", seen)
        self.assertEqual((code, err), (0, b""))
        self.assertEqual(seen["save"].returncode, 0, seen["save"])
        with open(target, "rb") as f:
            self.assertEqual(f.read(), self.data)
        self.assertEqual(os.listdir(folder), ["target.bmp"])
        st = os.stat(target)
        self.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o7777), (1234, 4321, 0o600))

    def test_access_given_to_the_file_during_its_save_is_the_access_it_keeps(self):
        # a chmod, a chown, both, an ACL or a user attribute while the new
        # bytes are synced: the save gives the new file the access the old
        # one has when it is put in its place (an ACL or an attribute shows
        # in the file's change time alone)
        the_acl = acl("u::rw,u:5555:rw,g::r,m::r,o::r")
        cases = [("chmod", None, 0o600, None), ("chown", (1234, 4321), 0o644, None),
                 ("both", (1234, 4321), 0o600, None),
                 ("an ACL", None, 0o644, ("system.posix_acl_access", the_acl)),
                 ("a user attribute", None, 0o644, ("user.origin", b"theirs"))]
        for name, owner, mode, attribute in cases:
            with self.subTest(name):
                folder = self.folder()
                target = self.make(os.path.join(folder, "target.bmp"), (0, 0), 0o644, data=b"old" * 100)

                def meanwhile(pid):
                    if attribute is not None:
                        os.setxattr(target, *attribute)
                        return
                    if owner is not None:
                        os.chown(target, *owner)
                    os.chmod(target, mode)
                code, err = self.held_save(target, "fsync", meanwhile)
                self.assertEqual((code, err), (0, b""))
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), self.data)
                st = os.stat(target)
                self.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o7777), (owner or (0, 0)) + (mode,))
                if attribute is not None:
                    self.assertEqual(os.getxattr(target, attribute[0]), attribute[1])
                self.assertEqual(os.listdir(folder), ["target.bmp"])

    def test_a_file_made_after_a_failed_exchange_keeps_its_bytes_and_access(self):
        # the file is removed while the save's exchange is held, so that the
        # exchange finds no file; another is made at the name while the
        # rename that follows is held: the new file never replaces it, and
        # the save decides again for it (replaced with its own access, its
        # other link keeping its bytes)
        folder = self.folder()
        target = self.make(os.path.join(folder, "target.bmp"), (0, 0), 0o644, data=b"old")

        def meanwhile(pid):
            # renameat2's fifth argument: RENAME_EXCHANGE; then the rename
            # that follows (RENAME_NOREPLACE), whichever call makes it
            until_in_call(pid, CALLS["renameat2"], {4: (2,)})
            os.unlink(target)
            until(lambda: in_call(pid, CALLS["renameat2"], {4: (0, 1)}) or in_call(pid, CALLS["renameat"]))
            theirs = self.make(os.path.join(folder, "theirs"), (1234, 4321), 0o600, data=b"theirs")
            os.link(theirs, os.path.join(folder, "other.bmp"))
            os.rename(theirs, target)
        code, err = self.held_save(target, "renameat,renameat2", meanwhile,
                                   hold="delay_enter=500000:when=1..2")
        self.assertEqual((code, err), (0, b""))
        with open(target, "rb") as f:
            self.assertEqual(f.read(), self.data)
        with open(os.path.join(folder, "other.bmp"), "rb") as f:
            self.assertEqual(f.read(), b"theirs")
        st = os.stat(target)
        self.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o7777, st.st_nlink), (1234, 4321, 0o600, 1))
        self.assertEqual(sorted(os.listdir(folder)), ["other.bmp", "target.bmp"])

    def test_a_link_changed_after_its_look_up_is_decided_again(self):
        # the name is a link to another file; while the save reads the link,
        # another process replaces it with a file of its own, or removes it:
        # the save decides again for what is at the name then, and the file
        # the link led to keeps its bytes
        for name, moves_in in (("replaced by a file", True), ("removed", False)):
            with self.subTest(name):
                folder = self.folder()
                end = self.make(os.path.join(folder, "end.bmp"), (0, 0), 0o644, data=b"end")
                target = os.path.join(folder, "target.bmp")
                os.symlink(end, target)

                def meanwhile(pid):
                    until_in_call(pid, CALLS["readlinkat"])
                    if moves_in:
                        self.moves_in(target, (1234, 4321), 0o600, b"theirs")[0](pid)
                    else:
                        os.unlink(target)
                code, err = self.held_save(target, "readlinkat", meanwhile, hold="delay_enter=500000")
                self.assertEqual((code, err), (0, b""))
                with open(end, "rb") as f:
                    self.assertEqual(f.read(), b"end")
                self.assertFalse(os.path.islink(target))
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), self.data)
                st = os.stat(target)
                self.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o7777),
                                 (1234, 4321, 0o600) if moves_in else (0, 0, 0o644))
                self.assertEqual(sorted(os.listdir(folder)),
                                 ["end.bmp"] + (["other.bmp"] if moves_in else []) + ["target.bmp"])

    def test_without_exchanges_a_save_looks_at_the_name_just_before_its_rename(self):
        # on a file system that exchanges no names (a filter makes the call
        # fail with EINVAL, as such a file system does): the file at the name
        # is compared with the one the save opened just before the rename
        # over it, so a file moved in while the new bytes are synced is
        # saved with its own access too
        theirs = b"theirs" * 100
        for name, moves_in, access in (("nothing meanwhile", False, (0, 0, 0o640)),
                                       ("a file moved in while the new bytes are synced", True, (1234, 4321, 0o600))):
            with self.subTest(name):
                folder = self.folder()
                target = self.make(os.path.join(folder, "target.bmp"), (0, 0), 0o640, data=b"old" * 100)
                if moves_in:
                    action = self.moves_in(target, (1234, 4321), 0o600, theirs)[0]
                else:
                    os.link(target, os.path.join(folder, "other.bmp"))
                    action = lambda pid: None
                code, err = self.held_save(target, "fsync", action, prelude=NO_EXCHANGES)
                if code == 77:
                    self.skipTest("the filter that refuses a call is written for x86-64")
                self.assertEqual(code, 0, err)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), self.data)
                # replaced: the other link keeps the bytes it had
                with open(os.path.join(folder, "other.bmp"), "rb") as f:
                    self.assertEqual(f.read(), theirs if moves_in else b"old" * 100)
                st = os.stat(target)
                self.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o7777, st.st_nlink), access + (1,))
                self.assertEqual(sorted(os.listdir(folder)), ["other.bmp", "target.bmp"])

    def test_who_may_open_the_file_is_read_when_it_is_opened(self):
        # a chmod between the save's check of access and its open of the
        # file counts: the replaced file has the mode it had then
        folder = self.folder()
        target = self.make(os.path.join(folder, "target.bmp"), mode=0o644)
        code, err = self.held_save(target, "faccessat,faccessat2", lambda pid: os.chmod(target, 0o600))
        self.assertEqual(code, 0, err)
        self.assertEqual(os.stat(target).st_mode & 0o7777, 0o600)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), self.data)

    def mount(self, *args):
        root_only(self)
        res = subprocess.run(["mount"] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if res.returncode != 0:
            self.skipTest("root may not mount here: %s" % res.stderr.decode().strip())
        self.addCleanup(subprocess.run, ["umount", "-l", args[-1]])

    def test_a_save_writes_in_place_where_a_replacement_cannot_be_completed(self):
        # as open(path, "wb") writes them, for root and for the file's owner,
        # leaving no other file: in an immutable folder (no new name) and an
        # append-only one (no rename or removal), a file mounted on its name,
        # and a file system with no free inode
        def fixed(flag):
            def arrange(folder, target, uid):
                if subprocess.run(["chattr", flag, folder], stderr=subprocess.PIPE).returncode != 0:
                    self.skipTest("the file system takes no chattr %s" % flag)
                self.addCleanup(subprocess.run, ["chattr", "-ia", folder])
            return arrange

        def mounted(folder, target, uid):
            elsewhere = self.make(os.path.join(support.mkdtemp(self), "mounted.bmp"), (uid, uid), 0o666,
                                  data=b"old" * 4000)
            self.mount("--bind", elsewhere, target)
            return elsewhere

        def out_of_inodes(folder, target, uid):
            self.mount("-t", "tmpfs", "-o", "size=1m,nr_inodes=8,mode=0777", "tmpfs", folder)
            self.make(target, (uid, uid), 0o666, data=b"old" * 4000)
            try:
                for i in range(100):
                    os.close(os.open(os.path.join(folder, "f%d" % i), os.O_WRONLY | os.O_CREAT, 0o600))
            except OSError as e:
                self.assertEqual(e.errno, errno.ENOSPC)
            else:
                self.fail("inodes left")
        cases = [("an immutable folder", fixed("+i")), ("an append-only folder", fixed("+a")),
                 ("a file mounted on its name", mounted), ("a file system out of inodes", out_of_inodes)]
        for (name, arrange), uid in ((c, u) for c in cases for u in (0, 65534)):
            with self.subTest(name, uid=uid):
                folder = self.folder(0o777)
                target = self.make(os.path.join(folder, "target.bmp"), (uid, uid), 0o666, data=b"old" * 4000)
                written = arrange(folder, target, uid) or target
                names = sorted(os.listdir(folder))
                inode = os.stat(target).st_ino
                self.save_as(target, uid, [uid])
                for path in (target, written):
                    with open(path, "rb") as f:
                        self.assertEqual(f.read(), self.data)
                self.assertEqual(os.stat(target).st_ino, inode)
                self.assertEqual(sorted(os.listdir(folder)), names)

    def test_a_replaced_file_keeps_its_attribute_flags(self):
        # chattr's flags, as the twin written in place through Python's open
        # keeps them, for root and for the file's owner; none that the folder
        # gives a new file; where the saver may not set one, written in
        # place; an append-only file is refused as open(path, "wb") refuses it
        root_only(self)
        if shutil.which("chattr") is None:
            self.skipTest("chattr sets the flags")
        denied = "Proxy error(System.UnauthorizedAccessException): Access to the path '%s' is denied."
        # the file's flags, the folder's, the saver, the file's mode, what
        # the save runs first; whether it replaces the file (None: refused)
        cases = [("+%s" % flag, flag, "", 0, 0o644, "", True) for flag in "AcCdDjmPsStTux"]
        cases += [("+AdSsuc, by the owner", "AdSsuc", "", 65534, 0o644, "", True),
                  ("+d, by the owner, who may not read the file", "d", "", 65534, 0o200, "", True),
                  ("none, in a folder whose +A and +S new files take", "", "AS", 0, 0o644, "", True),
                  ("+d, by a saver who may set no flag", "d", "", 0, 0o644, NO_FLAG_CHANGES, False),
                  ("+a", "a", "", 0, 0o644, "", None)]
        for name, flags, folder_flags, uid, mode, prelude, replaced in cases:
            with self.subTest(name):
                folder = self.folder()
                self.addCleanup(subprocess.run, ["chattr", "-R", "-a", folder], stderr=subprocess.PIPE)
                if folder_flags:
                    self.chattr("+" + folder_flags, folder)
                files = [self.make(os.path.join(folder, leaf), (uid, uid), mode, data=b"old" * 100)
                         for leaf in ("target.bmp", "twin.bmp")]
                for path in files:
                    if folder_flags:
                        self.chattr("-" + folder_flags, path)
                    if flags:
                        self.chattr("+" + flags, path)
                target, twin = files
                before, inode = flags_of(target), os.stat(target).st_ino
                self.assertEqual(flags_of(twin), before)
                if replaced is None:
                    self.save_as(target, uid, [uid], prelude=prelude, printed=denied % target)
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), b"old" * 100)
                    with self.assertRaises(PermissionError):
                        open(twin, "wb")
                else:
                    self.save_as(target, uid, [uid], prelude=prelude, twin=twin if mode & 0o400 else "")
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), self.data)
                self.assertEqual((flags_of(target), flags_of(twin)), (before, before))
                self.assertEqual(os.stat(target).st_ino != inode, bool(replaced))
                self.assertEqual(sorted(os.listdir(folder)), ["target.bmp", "twin.bmp"])

    def chattr(self, flags, path):
        res = subprocess.run(["chattr", flags, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if res.returncode != 0:
            self.skipTest("the file system takes no chattr %s: %s" % (flags, res.stderr.decode().strip()))

    def test_file_capabilities_stay_behind(self):
        # the system drops them from a file whose bytes change; a replaced
        # file gets none either
        root_only(self)
        target = self.make(os.path.join(self.folder(), "target.bmp"), mode=0o755)
        capability = struct.pack("<5I", 0x02000001, 1 << 13, 0, 0, 0)  # cap_net_raw, effective
        set_attribute(self, target, "security.capability", capability)
        self.assertEqual(os.getxattr(target, "security.capability"), capability)
        inode = os.stat(target).st_ino
        self.save_as(target)
        self.assertNotEqual(os.stat(target).st_ino, inode)  # replaced
        self.assertNotIn("security.capability", os.listxattr(target))
        self.assertEqual(os.stat(target).st_mode & 0o7777, 0o755)


class SaveLinksTest(unittest.TestCase):
    """A save and a load refuse a name wherever the system's own open of it
    refuses, but for "." and ".." read by name and a running program that a
    save replaces."""

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud as r
        cls.r = r
        cls.data = gbmp.bmp(4, 3, 24)[0]

    refused = rs.refused

    def test_folder_links_and_end_links_count_against_one_limit(self):
        folder = support.mkdtemp(self)
        os.symlink(".", os.path.join(folder, "via"))
        img = self.r.Image.load(io.BytesIO(self.data))
        # folder links on the way, links at the end: the system follows 40
        cases = [(30, 15), (40, 1), (39, 1), (25, 15), (0, 40), (0, 41), (41, 0)]
        for way, end in cases:
            with self.subTest(folder_links=way, end_links=end):
                prefix = "w%d-%d-" % (way, end)
                target = os.path.join(folder, prefix + "file.bmp")
                chain = [prefix + "%d" % i for i in range(end)] + [prefix + "file.bmp"]
                for link, to in zip(chain, chain[1:]):
                    os.symlink(to, os.path.join(folder, link))
                path = os.path.join(folder, *(["via"] * way + [chain[0]]))
                for exists in (False, True):
                    if exists:
                        with open(target, "wb") as f:
                            f.write(b"old")
                    try:
                        with open(path, "rb"):
                            pass
                        opens = None
                    except OSError as e:
                        opens = e.errno
                    self.assertIn(opens, (None, errno.ELOOP, errno.ENOENT))
                    if opens == errno.ELOOP:
                        loop = "%s : '%s'" % (os.strerror(errno.ELOOP), path)
                        self.assertEqual(self.refused("System.IO.IOException", lambda: img.save(path)), loop)
                        self.assertEqual(self.refused("System.IO.IOException", lambda: self.r.Image.load(path)),
                                         loop)
                        self.assertEqual(os.path.exists(target), exists)
                    else:
                        img.save(path)
                        self.assertEqual(self.r.Image.load(path).width, 4)
                        with open(target, "rb") as f:
                            self.assertEqual(f.read(), self.data)
                        os.unlink(target)
                        if exists:
                            break

    def test_dot_and_dot_dot_are_read_by_name_where_open_refuses_them(self):
        # the system's open refuses both names; the CLR's full name of each
        # is x.bmp, which a load and a save then read and write
        folder = support.mkdtemp(self)
        target = os.path.join(folder, "x.bmp")
        img = self.r.Image.load(io.BytesIO(self.data))
        for path, error in ((os.path.join(folder, "nosuch", "..", "x.bmp"), FileNotFoundError),
                            (os.path.join(folder, "x.bmp", "."), NotADirectoryError)):
            with self.subTest(path):
                with open(target, "wb") as f:
                    f.write(b"old")
                with self.assertRaises(error):
                    open(path, "rb")
                img.save(path)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), self.data)
                self.assertEqual(self.r.Image.load(path).width, 4)
                self.assertEqual(sorted(os.listdir(folder)), ["x.bmp"])

    def test_a_running_program_is_replaced_where_open_refuses_to_write_it(self):
        # the system's open refuses to write a program that runs (ETXTBSY):
        # a save that replaces it renames a new file over its name, which
        # the running program does not see; one that writes in place is
        # refused as that open is
        root_only(self)
        folder = os.path.join(support.mkdtemp(self), "in")
        os.mkdir(folder)
        os.chmod(os.path.dirname(folder), 0o755)
        os.chmod(folder, 0o777)
        program = os.path.join(folder, "program")
        source = os.path.join(support.mkdtemp(self), "source.bmp")
        with open(source, "wb") as f:
            f.write(self.data)
        os.chmod(os.path.dirname(source), 0o755)
        busy = "Proxy error(System.IO.IOException): %s : '%s'" % (os.strerror(errno.ETXTBSY), program)
        for name, as_nobody, printed in (("by root", "", ""), ("by a user who is not its owner", support.AS_NOBODY,
                                                              busy)):
            with self.subTest(name):
                shutil.copy(shutil.which("sleep"), program)
                os.chown(program, 1234, 1234)
                os.chmod(program, 0o777)
                running = subprocess.Popen([program, "60"])
                try:
                    exe = "/proc/%d/exe" % running.pid
                    for _ in range(1000):
                        if os.path.exists(exe) and os.readlink(exe) == program:
                            break
                        time.sleep(0.01)
                    with self.assertRaises(OSError) as opened:
                        open(program, "wb")
                    self.assertEqual(opened.exception.errno, errno.ETXTBSY)
                    inode = os.stat(program).st_ino
                    res = support.run_python("import os, quarel.ruzuvud as r\nimg = r.Image.load(%r)\n%s"
                                             "try:\n    img.save(%r)\nexcept RuntimeError as e:\n    print(e)\n"
                                             % (source, as_nobody, program))
                    self.assertEqual((res.returncode, res.stdout.strip()), (0, printed), res)
                    self.assertIsNone(running.poll())
                finally:
                    running.kill()
                    running.wait()
                with open(program, "rb") as f:
                    self.assertEqual(f.read() == self.data, not printed)
                self.assertEqual(os.stat(program).st_ino != inode, not printed)
                self.assertEqual(os.listdir(folder), ["program"])

    def test_a_link_the_system_will_not_follow_is_refused(self):
        root_only(self)
        switch = "/proc/sys/fs/protected_symlinks"
        try:
            with open(switch) as f:
                was = f.read().strip()
            with open(switch, "w") as f:
                f.write("1")
        except OSError:
            self.skipTest("the protection of links in sticky folders cannot be switched on here")

        def switch_back():
            with open(switch, "w") as f:
                f.write(was)
        self.addCleanup(switch_back)
        # in a sticky folder that all may write, the system follows a link
        # only for its owner or the folder's
        sticky = os.path.join(support.mkdtemp(self), "sticky")
        os.mkdir(sticky)
        os.chmod(os.path.dirname(sticky), 0o755)
        os.chmod(sticky, 0o1777)
        files = support.mkdtemp(self)
        theirs = os.path.join(files, "theirs.bmp")
        with open(theirs, "wb") as f:
            f.write(b"theirs")
        img = self.r.Image.load(io.BytesIO(self.data))
        cases = [("to a file", theirs), ("to a missing file", os.path.join(files, "missing.bmp"))]
        for name, to in cases:
            with self.subTest(name):
                link = os.path.join(sticky, "link.bmp")
                os.symlink(to, link)
                os.lchown(link, 4321, 4321)
                with self.assertRaises(PermissionError):
                    open(link, "rb")
                denied = "Access to the path '%s' is denied." % link
                self.assertEqual(self.refused("System.UnauthorizedAccessException", lambda: img.save(link)), denied)
                self.assertEqual(self.refused("System.UnauthorizedAccessException",
                                              lambda: self.r.Image.load(link)), denied)
                self.assertEqual(sorted(os.listdir(files)), ["theirs.bmp"])
                with open(theirs, "rb") as f:
                    self.assertEqual(f.read(), b"theirs")
                # the folder's owner's link is followed
                os.lchown(link, 0, 0)
                img.save(link)
                with open(to, "rb") as f:
                    self.assertEqual(f.read(), self.data)
                os.unlink(link)
                with open(theirs, "wb") as f:
                    f.write(b"theirs")
                if to != theirs:
                    os.unlink(to)
        # another user's link to a folder, on the way to a file: followed as
        # the system follows it, by a load, the loaded image's save(), a new
        # file's save, a link whose text passes it, and a missing file's load
        shared = os.path.join(sticky, "shared")
        os.symlink(files, shared)
        os.lchown(shared, 4321, 4321)
        path = os.path.join(shared, "theirs.bmp")
        with open(theirs, "wb") as f:
            f.write(self.data)
        with open(path, "rb"):
            pass
        loaded = self.r.Image.load(path)
        loaded.save()
        img.save(os.path.join(shared, "new.bmp"), False)
        via = os.path.join(support.mkdtemp(self), "via.bmp")
        os.symlink(os.path.join(shared, "by-link.bmp"), via)
        img.save(via)
        for leaf in ("theirs.bmp", "new.bmp", "by-link.bmp"):
            with open(os.path.join(files, leaf), "rb") as f:
                self.assertEqual(f.read(), self.data)
        missing = os.path.join(shared, "missing.bmp")
        self.assertEqual(self.refused("System.IO.FileNotFoundException", lambda: self.r.Image.load(missing)),
                         "Could not find file '%s'." % missing)
        self.assertEqual(sorted(os.listdir(files)), ["by-link.bmp", "new.bmp", "theirs.bmp"])


def whole_calls(lines):
    """strace's lines (pid first) with each call that another thread's cut
    in two ("name(args <unfinished ...>", then "<... name resumed>rest")
    made one line again, where it ended."""
    out, pending = [], {}
    for line in lines:
        pid, _, rest = line.partition(" ")
        if rest.endswith("<unfinished ...>"):
            pending[pid] = line[:-len("<unfinished ...>")].rstrip()
            continue
        resumed = re.match(r"\s*<\.\.\. \w+ resumed>(.*)", rest)
        if resumed is not None and pid in pending:
            line = pending.pop(pid) + resumed.group(1)
        out.append(line)
    return out


if __name__ == "__main__":
    unittest.main()
