"""What a save by path of the stand-in's image road does to who may open
the file: a saved file keeps its owner, group, permission bits, ACL and
extended attributes (replaced where a new file can be given them all,
written in place where not), a new one gets what Python's open gives it,
every file is on the disk before it has its name, a full disk refuses an
in-place write before a byte changes, and a save refuses a name wherever
the system's own open of it refuses."""
import errno
import io
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

import support
import test_generated_bmp as gbmp
import test_road_files

# As the user `uid` of the groups `groups` (`gid` first) under the umask
# `umask`, writes the file `twin` in place through Python's open, then saves
# the image of the file `source` to `target`, and prints the error, if any.
SAVES_AS = """
import os
import quarel.ruzuvud as r
img = r.Image.load({source!r})
data = open({source!r}, "rb").read()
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

_ACL_TAGS = {"u": 0x01, "U": 0x02, "g": 0x04, "G": 0x08, "m": 0x10, "o": 0x20}


def acl(text):
    """The value of system.posix_acl_access (or _default) for an ACL written
    as getfacl's short form, "u::rw,u:5555:rw,g::-,m::rw,o::-"."""
    entries = []
    for entry in text.split(","):
        tag, who, perms = entry.split(":")
        if who:
            tag = tag.upper()
        perm = sum(bit for letter, bit in (("r", 4), ("w", 2), ("x", 1)) if letter in perms)
        entries.append((_ACL_TAGS[tag], int(who) if who else 0xFFFFFFFF, perm))
    return struct.pack("<I", 2) + b"".join(struct.pack("<HHI", tag, perm, who)
                                          for tag, who, perm in sorted(entries))


def access_of(path):
    """All that says who may open the file `path`."""
    st = os.stat(path)
    attributes = {name: os.getxattr(path, name) for name in os.listxattr(path)}
    return st.st_uid, st.st_gid, st.st_mode & 0o7777, attributes


def set_attribute(testcase, path, name, value):
    try:
        os.setxattr(path, name, value)
    except OSError as e:
        if e.errno in (errno.ENOTSUP, errno.EOPNOTSUPP):
            testcase.skipTest("the file system takes no %s" % name)
        raise


def root_only(testcase):
    if os.geteuid() != 0:
        testcase.skipTest("only root makes files of other users and runs a process as one")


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

    def save_as(self, target, uid=None, groups=(), umask=0o022, twin=""):
        source = os.path.join(support.mkdtemp(self), "source.bmp")
        os.chmod(os.path.dirname(source), 0o755)
        with open(source, "wb") as f:
            f.write(self.data)
        uid = os.geteuid() if uid is None else uid
        groups = list(groups) or [os.getegid()]
        res = support.run_python(SAVES_AS.format(source=source, target=target, uid=uid, gid=groups[0],
                                                 groups=groups, umask=umask, twin=twin))
        self.assertEqual((res.returncode, res.stdout), (0, ""), res)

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
        # the last write to the file, then its sync, then the link or rename
        # that names it (or, in place, the end of the save)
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
                    lines = f.read().splitlines()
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
                    self.assertTrue(named and named[-1] > synced[-1], lines)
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

    def held_save(self, target, calls, meanwhile, delay=1.5, over_write=True):
        """Saves the image to `target` in a child whose calls `calls` strace
        holds for `delay` seconds each as they return, and runs `meanwhile(pid)` half that
        time after the save starts; the child's result."""
        root_only(self)
        strace = shutil.which("strace")
        if strace is None:
            self.skipTest("strace holds the save at a call")
        source = self.make(os.path.join(support.mkdtemp(self), "source.bmp"), data=self.data)
        code = ("import os, sys, quarel.ruzuvud as r\n"
                "img = r.Image.load(%r)\n"
                "print(os.getpid(), flush=True)\n"
                "img.save(%r, %r)\n" % (source, target, over_write))
        child = subprocess.Popen([strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + calls,
                                  "-e", "inject=%s:delay_exit=%d" % (calls, delay * 1e6), sys.executable, "-c", code],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=support.child_env(None, ()))
        try:
            pid = int(child.stdout.readline())
            time.sleep(delay / 2)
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
                code, err = self.held_save(target, "fsync", lambda pid: os.kill(pid, signal.SIGKILL))
                self.assertIn(code, (-signal.SIGKILL, 128 + signal.SIGKILL), err)
                self.assertEqual(os.listdir(folder), ["target.bmp"] if exists else [])
                if exists:
                    with open(target, "rb") as f:
                        self.assertEqual(f.read(), b"old")

    def test_a_file_made_meanwhile_is_written_in_place(self):
        # made (with another link) while a new file's bytes are synced:
        # save(path) writes it as open(path, "wb") would, in place
        folder = self.folder()
        target, other = os.path.join(folder, "target.bmp"), os.path.join(folder, "other.bmp")

        def make(pid):
            self.make(target, (1234, 4321), 0o666, data=b"theirs" * 100)
            os.link(target, other)
        code, err = self.held_save(target, "fsync", make)
        self.assertEqual(code, 0, err)
        for path in (target, other):
            with open(path, "rb") as f:
                self.assertEqual(f.read(), self.data)
        st = os.stat(target)
        self.assertEqual((st.st_nlink, st.st_uid, st.st_gid, st.st_mode & 0o7777), (2, 1234, 4321, 0o666))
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
    refuses."""

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud as r
        cls.r = r
        cls.data = gbmp.bmp(4, 3, 24)[0]

    refused = test_road_files.RoadFileTest.refused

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


if __name__ == "__main__":
    unittest.main()
