"""What an image of the stand-in's image road does with the files it is
made from and saved to: a path's image saves itself back to it, a save
replaces a file whole or not at all and never takes one it may not, links,
relative names, names that are no UTF-8 and names near the system's limits
lead to the file they name, and a failed read or write raises what a CLR
file stream raises."""
import errno
import io
import os
import shutil
import signal
import stat
import subprocess
import sys
import time
import unittest

import road_support as rs
import support
import test_generated_bmp as gbmp
from held_calls import CALLS, opening, sleeping_in, until
from road_support import NO_UNNAMED_FILES, argb

# Saves the image of the file `source` over the file `target` while no file
# may grow beyond 1000 bytes (a failing disk), and prints the error.
FAILING_DISK = """
import resource, signal
import quarel.ruzuvud as r
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
img = r.Image.load({source!r})
resource.setrlimit(resource.RLIMIT_FSIZE, (1000, 1000))
try:
    img.save({target!r})
except RuntimeError as e:
    print(e)
"""

# Loads the file `source`, then, as a user other than root where the tests
# run as root, prints the error of loading `unreadable` and of saving the
# image to `unwritable`.
NOT_PERMITTED = """
import os
import quarel.ruzuvud as r
img = r.Image.load({source!r})
if os.geteuid() == 0:
    os.setgid(65534)
    os.setgroups([])
    os.setuid(65534)
for call in (lambda: r.Image.load({unreadable!r}), lambda: img.save({unwritable!r})):
    try:
        call()
    except RuntimeError as e:
        print(e)
"""


# As the user that the code `as_watcher` makes it (not root), until the file
# `stop` exists, tries to open each temporary file of a save in `folder` for
# reading and for writing; then prints, once, each way it opened one and
# whether its bytes were `whole` then (the `old` file's bytes, which it has
# once the save exchanges it for the new one, count as no opening), and
# "seen" if it saw one (printed at the end, so that a full pipe never stops
# it watching).
OPENS_TEMPORARY_FILES = """
import os
{as_watcher}whole, old = {whole!r}, {old!r}
seen = False
opened = set()
while not os.path.exists({stop!r}):
    for name in os.listdir({folder!r}):
        if not name.endswith(".tmp"):
            continue
        seen = True
        for flags in (os.O_RDONLY, os.O_WRONLY):
            try:
                fd = os.open(os.path.join({folder!r}, name), flags)
            except OSError:
                continue
            try:
                if flags == os.O_RDONLY:
                    got = b""
                    while True:
                        more = os.read(fd, 65536)
                        if not more:
                            break
                        got += more
                else:
                    got = b"?" * os.fstat(fd).st_size
                if got == old or (flags == os.O_WRONLY and len(got) == len(old)):
                    continue  # the old file, under that name once it is exchanged for the new one
                state = "whole" if got == whole or (flags == os.O_WRONLY and len(got) == len(whole)) else "partial"
            finally:
                os.close(fd)
            opened.add((state, flags))
for state, flags in sorted(opened):
    print("opened", state, flags)
if seen:
    print("seen")
"""

# Saves the image of the file `source` over the file `target` under umask 0.
SAVES_UNDER_UMASK_0 = """
import os
import quarel.ruzuvud as r
{prelude}
img = r.Image.load({source!r})
os.umask(0)
img.save({target!r})
"""

# Given the path of a file, makes it (exclusively, with the bytes "theirs")
# for each line read, at the time.perf_counter() time the line gives (the
# system's monotonic clock, shared with the test), and answers "made" or
# "there" (it existed).
MAKES_THE_FILE = """
import os, sys, time
path = sys.argv[1]
while True:
    line = sys.stdin.buffer.readline()
    if not line:
        break
    at = float(line)
    while time.perf_counter() < at:
        pass
    try:
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
    except FileExistsError:
        answer = b"there"
    else:
        os.write(fd, b"theirs")
        os.close(fd)
        answer = b"made"
    sys.stdout.buffer.write(answer + b"\\n")
    sys.stdout.buffer.flush()
"""


class RoadFileTest(unittest.TestCase):
    """What an image of the road does with the files it is made from and
    saved to."""

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud as r
        cls.r, cls.bmp, cls.png = r, r.fileformats.bmp, r.fileformats.png

    def write(self, data, name="image.bmp", folder=None):
        path = os.path.join(folder or support.mkdtemp(self), name)
        with open(path, "wb") as f:
            f.write(data)
        return path

    refused = rs.refused

    def test_an_image_made_from_a_path_saves_itself_back_to_it(self):
        R, ct, rgb = self.r.Rectangle, self.png.PngColorType, self.bmp.BitmapCompression.RGB
        bmp_data = gbmp.bmp(4, 3, 24, per_metre=(11811, 11811))[0]
        png_data = rs.png(4, 3, rs.RGBA)[0]
        cases = [("Image.load", bmp_data, lambda p: self.r.Image.load(p)),
                 ("Image.load of a PNG", png_data, lambda p: self.r.Image.load(p)),
                 ("BmpImage", bmp_data, lambda p: self.bmp.BmpImage(p)),
                 ("BmpImage with params", bmp_data, lambda p: self.bmp.BmpImage(p, 32, rgb, 72.0, 72.0)),
                 ("create_from_file_with_params", bmp_data,
                  lambda p: self.bmp.BmpImage.create_from_file_with_params(p, 24, rgb, 96.0, 96.0)),
                 ("PngImage", png_data, lambda p: self.png.PngImage(p)),
                 ("PngImage with a colour type", png_data, lambda p: self.png.PngImage(p, ct.TRUECOLOR)),
                 ("create_from_file_with_color_type", png_data,
                  lambda p: self.png.PngImage.create_from_file_with_color_type(p, ct.TRUECOLOR_WITH_ALPHA))]
        here = os.getcwd()
        self.addCleanup(os.chdir, here)
        for (name, data, make), relative in ((case, relative) for case in cases for relative in (False, True)):
            with self.subTest(name, relative=relative):
                path = self.write(data, "image")
                elsewhere = support.mkdtemp(self)
                if relative:
                    # its own file is the one it was loaded from, wherever the
                    # working folder goes then
                    os.chdir(os.path.dirname(path))
                    img = make("image")
                    os.chdir(elsewhere)
                    self.assertEqual(self.refused("System.IO.FileNotFoundException", lambda: make("image")),
                                     "Could not find file 'image'.")
                else:
                    img = make(path)
                raster = self.r.RasterImage._cast_as(img).value
                raster.set_pixel(1, 1, self.r.Color.from_argb(argb(255, 9, 8, 7)))
                want = list(raster.load_argb_32_pixels(R(0, 0, 4, 3)))
                resolution = (raster.horizontal_resolution, raster.vertical_resolution)
                img.save()
                with open(path, "rb") as f:
                    self.assertEqual(f.read(2), data[:2])  # its own format
                again = self.r.RasterImage._cast_as(self.r.Image.load(path)).value
                self.assertEqual((again.width, again.height, again.bits_per_pixel), (4, 3, img.bits_per_pixel))
                self.assertEqual(list(again.load_argb_32_pixels(R(0, 0, 4, 3))), want)
                # within what pixels per metre, rounded, hold
                for got, was in zip((again.horizontal_resolution, again.vertical_resolution), resolution):
                    self.assertLessEqual(abs(got - was), 0.0254 / 2)
                self.assertEqual(os.listdir(elsewhere), [])

    def test_an_image_made_without_a_file_asks_save_for_a_path(self):
        bmp_data = gbmp.bmp(4, 3, 24)[0]
        png_data = rs.png(4, 3, rs.RGB)[0]
        path = self.write(bmp_data)
        cases = [("a stream", lambda: self.r.Image.load(io.BytesIO(bmp_data))),
                 ("a stream", lambda: self.bmp.BmpImage(io.BytesIO(bmp_data))),
                 ("a stream", lambda: self.png.PngImage(io.BytesIO(png_data))),
                 ("a stream", lambda: self.bmp.BmpImage.create_from_stream_with_params(
                     io.BytesIO(bmp_data), 32, self.bmp.BitmapCompression.RGB, 72.0, 72.0)),
                 ("another image", lambda: self.bmp.BmpImage(self.bmp.BmpImage(path))),
                 ("another image", lambda: self.png.PngImage(self.bmp.BmpImage(path))),
                 ("a width and height", lambda: self.bmp.BmpImage(4, 3)),
                 ("a width and height", lambda: self.png.PngImage(4, 3))]
        for origin, make in cases:
            with self.subTest(origin):
                self.assertEqual(self.refused("System.NotSupportedException", make().save),
                                 "the image was made from %s, not from a file, so it has no file of its own to "
                                 "save to: give save a path or a stream" % origin)
        with open(path, "rb") as f:
            self.assertEqual(f.read(), bmp_data)

    def test_save_without_over_write_never_replaces_a_file(self):
        folder = support.mkdtemp(self)
        img = self.bmp.BmpImage(io.BytesIO(gbmp.bmp(4, 3, 24)[0]))
        out = io.BytesIO()
        img.save(out)
        existing = self.write(b"the user's file", "kept.bmp", folder)
        os.symlink(os.path.join(folder, "nowhere"), os.path.join(folder, "link.bmp"))
        for name in ("kept.bmp", "link.bmp"):
            with self.subTest(name):
                path = os.path.join(folder, name)
                self.assertEqual(self.refused("System.IO.IOException", lambda: img.save(path, False)),
                                 "The file '%s' already exists." % path)
                self.assertEqual(self.refused("System.IO.IOException", lambda: img.save(path, over_write=False)),
                                 "The file '%s' already exists." % path)
        with open(existing, "rb") as f:
            self.assertEqual(f.read(), b"the user's file")
        self.assertFalse(os.path.lexists(os.path.join(folder, "nowhere")))
        new = os.path.join(folder, "new.bmp")
        img.save(new, False)
        img.save(existing, True)
        for path in (new, existing):
            with open(path, "rb") as f:
                self.assertEqual(f.read(), out.getvalue())
        self.assertEqual(sorted(os.listdir(folder)), ["kept.bmp", "link.bmp", "new.bmp"])

    def test_save_without_over_write_takes_no_file_made_meanwhile(self):
        # Another process makes the file while save(path, False) runs, at
        # times spread over the save: whichever comes second must fail, so
        # the file is never the image's when the other process made it.
        folder = support.mkdtemp(self)
        path = os.path.join(folder, "raced.bmp")
        out = io.BytesIO()
        img = self.bmp.BmpImage(io.BytesIO(gbmp.bmp(600, 600, 24)[0]))
        img.save(out)
        child = subprocess.Popen([sys.executable, "-c", MAKES_THE_FILE, path],
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        self.addCleanup(child.wait)
        self.addCleanup(child.stdin.close)
        self.addCleanup(child.stdout.close)
        start = time.perf_counter()
        img.save(path, False)
        took = time.perf_counter() - start
        both, deadline = [], time.monotonic() + 30
        for round_ in range(300):
            if time.monotonic() > deadline:
                break
            os.unlink(path)
            # both start at a time ahead, the other process up to a save's
            # time later
            at = time.perf_counter() + 0.005
            child.stdin.write(b"%.9f\n" % (at + took * (round_ % 60) / 50))
            child.stdin.flush()
            while time.perf_counter() < at:
                pass
            try:
                img.save(path, False)
                saved = True
            except RuntimeError as e:
                self.assertEqual(str(e), "Proxy error(System.IO.IOException): The file '%s' already exists." % path)
                saved = False
            made = child.stdout.readline() == b"made\n"
            with open(path, "rb") as f:
                self.assertEqual(f.read(), out.getvalue() if saved else b"theirs", round_)
            if saved and made:
                both.append(round_)
        self.assertEqual(both, [])

    def test_a_save_through_a_link_writes_the_file_it_leads_to(self):
        folder = support.mkdtemp(self)
        links, files = os.path.join(folder, "links"), os.path.join(folder, "files")
        os.mkdir(links)
        os.mkdir(files)
        here = os.getcwd()
        self.addCleanup(os.chdir, here)
        elsewhere = support.mkdtemp(self)
        os.chdir(elsewhere)  # a relative link is read from its own folder
        out = io.BytesIO()
        img = self.bmp.BmpImage(io.BytesIO(gbmp.bmp(4, 3, 24)[0]))
        img.save(out)
        loop = "%s : '%%s'" % os.strerror(errno.ELOOP)

        def chain_of(prefix, count, end):
            return [("%s%d.bmp" % (prefix, i), "%s%d.bmp" % (prefix, i + 1) if i + 1 < count else end)
                    for i in range(count)]

        def through_via(prefix, count, end):
            return [(link, "via/" + target) for link, target in chain_of(prefix, count, "../files/" + end)]

        os.symlink(".", os.path.join(links, "via"))
        # name, links (name in links/, target), the file it leads to (None: a loop)
        cases = [("to a missing file", [("abs.bmp", os.path.join(files, "abs.bmp"))], "files/abs.bmp"),
                 ("relative, to a missing file", [("rel.bmp", "../files/rel.bmp")], "files/rel.bmp"),
                 ("relative, beside it", [("near.bmp", "near-target.bmp")], "links/near-target.bmp"),
                 ("a chain to a missing file", [("chain.bmp", "hop.bmp"), ("hop.bmp", "../files/end.bmp")],
                  "files/end.bmp"),
                 ("to itself", [("self.bmp", "self.bmp")], None),
                 ("a loop of two", [("a.bmp", "b.bmp"), ("b.bmp", "a.bmp")], None),
                 # as many links as the system follows for one name, and one more
                 ("a chain of 40", chain_of("c", 40, "../files/forty.bmp"), "files/forty.bmp"),
                 ("a chain of 41", chain_of("d", 41, "../files/forty-one.bmp"), None),
                 # each through the folder link "via" too: twice the links
                 ("20 links through a folder link", through_via("t", 20, "twenty.bmp"), "files/twenty.bmp"),
                 ("25 links through a folder link", through_via("v", 25, "twenty-five.bmp"), None)]
        for name, chain, leads_to in cases:
            with self.subTest(name):
                for link, target in chain:
                    os.symlink(target, os.path.join(links, link))
                before = sorted(os.listdir(links)), sorted(os.listdir(files))
                path = os.path.join(links, chain[0][0])
                if leads_to is None:
                    # refused where a load refuses it
                    self.assertEqual(self.refused("System.IO.IOException", lambda: self.r.Image.load(path)),
                                     loop % path)
                    self.assertEqual(self.refused("System.IO.IOException", lambda: img.save(path)), loop % path)
                    self.assertEqual((sorted(os.listdir(links)), sorted(os.listdir(files))), before)
                else:
                    img.save(path)
                    with open(os.path.join(folder, leads_to), "rb") as f:
                        self.assertEqual(f.read(), out.getvalue())
                for link, target in chain:
                    self.assertEqual(os.readlink(os.path.join(links, link)), target)
                self.assertEqual(os.listdir(elsewhere), [])

    def test_a_save_replaces_a_file_whole_or_not_at_all(self):
        folder = support.mkdtemp(self)
        data = gbmp.bmp(40, 30, 24)[0]
        source = self.write(data, "source.bmp", folder)
        img = self.r.Image.load(source)
        # the file's permission bits stay (with an execute bit, which no
        # umask gives a new file); a link is written through
        target = self.write(b"old" * len(data), "target.bmp", folder)
        os.chmod(target, 0o751)
        os.symlink("target.bmp", os.path.join(folder, "link.bmp"))
        img.save(os.path.join(folder, "link.bmp"))
        self.assertTrue(os.path.islink(os.path.join(folder, "link.bmp")))
        self.assertEqual(os.stat(target).st_mode & 0o7777, 0o751)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), data)
        # a write that fails halfway leaves the file as it was, and no other file
        os.chmod(target, 0o644)
        with open(target, "wb") as f:
            f.write(b"the user's file")
        res = support.run_python(FAILING_DISK.format(source=source, target=target))
        self.assertEqual(res.returncode, 0, res)
        self.assertTrue(res.stdout.startswith("Proxy error(System.IO.IOException): "), res)
        self.assertIn("'%s'" % target, res.stdout)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"the user's file")
        self.assertEqual(sorted(os.listdir(folder)), ["link.bmp", "source.bmp", "target.bmp"])
        # a refused save touches nothing, and names the file
        text = self.refused("System.NotSupportedException", lambda: img.save(target, self.r.imageoptions.JpegOptions()))
        self.assertIn("'%s'" % target, text)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"the user's file")

    def test_a_replaced_file_keeps_its_owner_and_its_other_links_the_old_bytes(self):
        if os.geteuid() != 0:
            self.skipTest("only root gives a file another owner")
        folder = support.mkdtemp(self)
        data = gbmp.bmp(4, 3, 24)[0]
        img = self.r.Image.load(self.write(data, "source.bmp", folder))
        target = self.write(b"old", "target.bmp", folder)
        os.chown(target, 4321, 4322)
        other = os.path.join(folder, "other.bmp")
        os.link(target, other)
        img.save(target)
        st = os.stat(target)
        self.assertEqual((st.st_uid, st.st_gid, st.st_nlink), (4321, 4322, 1))
        with open(target, "rb") as f:
            self.assertEqual(f.read(), data)
        with open(other, "rb") as f:
            self.assertEqual(f.read(), b"old")

    def test_a_save_never_opens_its_temporary_file_to_another_user(self):
        if os.geteuid() != 0:
            self.skipTest("only root runs a process as another user")
        strace = shutil.which("strace")
        if strace is None:
            self.skipTest("strace holds the save's owner and mode changes")
        # under umask 0, in a folder others may read, on a file system without
        # files that have no name (so that the temporary file has a name all
        # along), another user tries to open the temporary file while the save
        # is held before and after each change of owner, mode or attributes:
        # never before its bytes are whole, and only as that user may open the
        # finished file (the file's owner too, who gets the file at its owner
        # change: with no more than the finished file's bits)
        folder, elsewhere = support.mkdtemp(self), support.mkdtemp(self)
        os.chmod(folder, 0o755)
        os.chmod(elsewhere, 0o755)
        data = gbmp.bmp(4, 3, 24)[0]
        source = self.write(data, "source.bmp", elsewhere)
        read, write = os.O_RDONLY, os.O_WRONLY
        # the target's mode, owner and ACL; the watcher (nobody where not
        # given: uid, groups), and how it may open the file
        nobody = None
        in_its_group = (5555, [4322])
        cases = [(0o600, (4321, 4322), None, nobody, set()), (0o606, (4321, 4322), None, nobody, {read, write}),
                 (0o600, (65534, 65534), None, nobody, {read, write}), (0o400, (65534, 65534), None, nobody, {read}),
                 (0o440, (65534, 65534), None, nobody, {read}), (0o000, (65534, 65534), None, nobody, set()),
                 (0o644, (65534, 65534), None, nobody, {read, write}),
                 (0o4644, (65534, 65534), None, nobody, {read, write}),
                 # the group's bits refuse a member of it whom the others' allow
                 (0o604, (4321, 4322), None, in_its_group, set()),
                 # the ACL refuses a member of the group whom the group's bits allow
                 (0o640, (4321, 4322), "u::rw,u:5555:-,g::r,m::r,o::-", in_its_group, set())]
        for mode, owner, file_acl, watcher_is, opens in cases:
            with self.subTest(mode=oct(mode), owner=owner, acl=file_acl, watcher=watcher_is):
                target = self.write(b"old", "target.bmp", folder)
                os.chmod(target, mode)
                os.chown(target, *owner)
                os.chmod(target, mode)
                if file_acl:
                    rs.set_attribute(self, target, "system.posix_acl_access", rs.acl(file_acl))
                    self.assertEqual(os.stat(target).st_mode & 0o7777, mode)
                if watcher_is is None:
                    as_watcher = support.AS_NOBODY
                else:
                    uid, groups = watcher_is
                    as_watcher = "os.setgroups(%r)\nos.setgid(%d)\nos.setuid(%d)\n" % (groups, groups[0], uid)
                stop = os.path.join(elsewhere, "stop")
                watcher = subprocess.Popen(
                    [sys.executable, "-c", OPENS_TEMPORARY_FILES.format(folder=folder, stop=stop, whole=data, old=b"old",
                                                                        as_watcher=as_watcher)],
                    stdout=subprocess.PIPE, env=support.child_env(None, ()))
                try:
                    saver = subprocess.run(
                        [strace, "-f", "-qq", "-o", "/dev/null", "-e", "trace=fchmod,fchown,fsetxattr,fremovexattr",
                         "-e", "inject=fchmod,fchown,fsetxattr,fremovexattr:delay_enter=300000:delay_exit=300000",
                         sys.executable, "-c", SAVES_UNDER_UMASK_0.format(source=source, target=target,
                                                                          prelude=NO_UNNAMED_FILES)],
                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=support.child_env(None, ()), timeout=60)
                finally:
                    with open(stop, "wb"):
                        pass
                    out = watcher.communicate(timeout=60)[0].decode().splitlines()
                os.unlink(stop)
                if saver.returncode == 77:
                    self.skipTest("the filter that refuses O_TMPFILE is written for x86-64")
                self.assertEqual(saver.returncode, 0, saver)
                self.assertEqual(out[-1:], ["seen"])
                self.assertEqual([line for line in out[:-1] if not line.startswith("opened whole ")], [])
                self.assertEqual({int(line.split()[-1]) for line in out[:-1]}, opens, out)
                st = os.stat(target)
                self.assertEqual((st.st_mode & 0o7777, st.st_uid, st.st_gid), (mode,) + owner)
                with open(target, "rb") as f:
                    self.assertEqual(f.read(), data)
                self.assertEqual(os.listdir(folder), ["target.bmp"])

    def test_a_relative_path_names_one_file_by_its_full_name(self):
        # "." and ".." are resolved by name, as the CLR makes a full path: the
        # image's file is the one that name gives, whatever becomes of the
        # folders it passed and of the links among them
        here = os.getcwd()
        self.addCleanup(os.chdir, here)
        folder = support.mkdtemp(self)
        mine, other = gbmp.bmp(4, 3, 24)[0], gbmp.bmp(5, 2, 24)[0]
        inner = os.path.join(folder, "a", "b", "c")
        os.makedirs(inner)
        os.makedirs(os.path.join(folder, "deep", "er"))
        os.symlink(os.path.join(folder, "deep", "er"), os.path.join(folder, "link"))
        self.write(other, "x.bmp", os.path.join(folder, "deep"))
        cases = [("past folders removed since", inner, "../../../x.bmp"),
                 ("back out of a link", folder, "link/../x.bmp"),
                 ("with . and repeated slashes", folder, "./a//./b/../../x.bmp")]
        for name, start, relative in cases:
            with self.subTest(name):
                path = self.write(mine, "x.bmp", folder)
                os.chdir(start)
                img = self.bmp.BmpImage(relative)
                self.assertEqual((img.width, img.height), (4, 3))
                os.chdir(here)
                shutil.rmtree(os.path.join(folder, "a"))
                img.set_pixel(0, 0, self.r.Color.from_argb(argb(255, 1, 2, 3)))
                img.save()
                self.assertEqual(self.bmp.BmpImage(path).get_argb_32_pixel(0, 0), argb(255, 1, 2, 3))
                os.chdir(folder)
                img.save("link/../saved.bmp")
                self.assertEqual(self.r.Image.load(os.path.join(folder, "saved.bmp")).width, 4)
                os.chdir(here)
                os.makedirs(inner)
        with open(os.path.join(folder, "deep", "x.bmp"), "rb") as f:
            self.assertEqual(f.read(), other)
        self.assertEqual(sorted(os.listdir(os.path.join(folder, "deep"))), ["er", "x.bmp"])

    def test_dot_dot_past_the_root_is_the_root(self):
        here = os.getcwd()
        self.addCleanup(os.chdir, here)
        data = gbmp.bmp(4, 3, 24)[0]
        for given, start in (("/.." + "%s", None), ("/../../.%s", None), ("..%s", "/"), ("../..%s", "/")):
            with self.subTest(given, start=start):
                path = self.write(data)
                if start:
                    os.chdir(start)
                img = self.r.Image.load(given % path)
                os.chdir(here)
                self.assertEqual((img.width, img.height), (4, 3))
                img.save()
                # its own file has the full name, which a failed save names
                os.unlink(path)
                os.mkdir(path)
                self.assertEqual(self.refused("System.UnauthorizedAccessException", img.save),
                                 "Access to the path '%s' is denied." % path)

    def test_a_relative_link_is_read_from_its_folder_past_the_path_limit(self):
        here = os.getcwd()
        self.addCleanup(os.chdir, here)
        os.chdir(support.mkdtemp(self))
        while len(os.getcwd()) <= os.pathconf("/", "PC_PATH_MAX") + 100:
            os.mkdir("d" * 200)
            os.chdir("d" * 200)
        os.makedirs(os.path.join("inner", "files"))
        os.symlink(os.path.join("files", "target.bmp"), os.path.join("inner", "link.bmp"))
        data = gbmp.bmp(4, 3, 24)[0]
        img = self.bmp.BmpImage(io.BytesIO(data))
        img.save(os.path.join("inner", "link.bmp"))
        with open(os.path.join("inner", "files", "target.bmp"), "rb") as f:
            self.assertEqual(f.read(), data)
        again = self.bmp.BmpImage(os.path.join("inner", "link.bmp"))
        again.set_pixel(0, 0, self.r.Color.from_argb(argb(255, 7, 8, 9)))
        again.save()
        self.assertEqual(self.bmp.BmpImage(os.path.join("inner", "files", "target.bmp")).get_argb_32_pixel(0, 0),
                         argb(255, 7, 8, 9))
        self.assertTrue(os.path.islink(os.path.join("inner", "link.bmp")))
        self.assertEqual((sorted(os.listdir("inner")), os.listdir(".")), (["files", "link.bmp"], ["inner"]))

    def test_a_working_folder_that_is_gone_refuses_a_relative_path(self):
        from quarel.ruzuvud import sources
        # the kernel still finds "../x.bmp" from a removed working folder,
        # but the image would have no full name to save back to
        here = os.getcwd()
        self.addCleanup(os.chdir, here)
        folder = support.mkdtemp(self)
        data = gbmp.bmp(4, 3, 24)[0]
        self.write(data, "x.bmp", folder)
        img = self.bmp.BmpImage(io.BytesIO(data))
        gone = os.path.join(folder, "gone")
        os.mkdir(gone)
        os.chdir(gone)
        os.rmdir(gone)
        options = self.r.imageoptions.BmpOptions()
        options.source = sources.FileCreateSource("../made.bmp")
        cases = [("Image.load", lambda: self.r.Image.load("../x.bmp"), "../x.bmp"),
                 ("BmpImage", lambda: self.bmp.BmpImage("../x.bmp"), "../x.bmp"),
                 ("PngImage", lambda: self.png.PngImage("x.bmp"), "x.bmp"),
                 ("save", lambda: img.save("../saved.bmp"), "../saved.bmp"),
                 ("save without over_write", lambda: img.save("../saved.bmp", False), "../saved.bmp"),
                 ("Image.create", lambda: self.r.Image.create(options, 4, 3), "../made.bmp")]
        for name, call, path in cases:
            with self.subTest(name):
                self.assertEqual(self.refused("System.IO.DirectoryNotFoundException", call),
                                 "Could not find a part of the path '%s'." % path)
        self.assertIs(self.r.Image.can_load("../x.bmp"), False)
        os.chdir(here)
        self.assertEqual(os.listdir(folder), ["x.bmp"])

    @unittest.skipUnless(sys.getfilesystemencoding() == "utf-8", "names as UTF-8 bytes")
    def test_names_that_are_no_utf_8_keep_their_bytes(self):
        # as os.listdir and os.fsdecode give them: a lone surrogate U+DC80 to
        # U+DCFF for each byte that is no UTF-8
        here = os.getcwd()
        self.addCleanup(os.chdir, here)
        folder = support.mkdtemp(self)
        raw = os.fsencode(folder)
        mine, bait = gbmp.bmp(4, 3, 24)[0], gbmp.bmp(5, 2, 24)[0]
        red = self.r.Color.from_argb(argb(255, 200, 0, 0))
        # a file of the name the bytes would become as U+FFFD, which a save
        # must never write
        os.mkdir(os.path.join(raw, b"x\xff"))
        os.mkdir(os.path.join(raw, "x\ufffd".encode()))
        baits = [b"x\xef\xbf\xbd/a.bmp", b"p\xef\xbf\xbd.bmp"]
        for name in [b"p\xff.bmp"] + baits:
            with open(os.path.join(raw, name), "wb") as f:
                f.write(mine if name == b"p\xff.bmp" else bait)
        listed = [n for n in os.listdir(folder) if n.startswith("p") and "\ufffd" not in n]
        self.assertEqual(listed, ["p\udcff.bmp"])

        def in_working_folder():
            os.chdir(os.path.join(raw, b"x\xff"))
            return "a.bmp"

        cases = [("a working folder whose name is no UTF-8", in_working_folder, b"x\xff/a.bmp"),
                 ("a listed file", lambda: os.path.join(folder, listed[0]), b"p\xff.bmp"),
                 ("a decoded file name", lambda: os.fsdecode(os.path.join(raw, b"p\xff.bmp")), b"p\xff.bmp"),
                 # bytes that look like UTF-8 and are none: U+D800 encoded, "/" in two bytes
                 ("an encoded surrogate", lambda: os.fsdecode(os.path.join(raw, b"e\xed\xa0\x80.bmp")),
                  b"e\xed\xa0\x80.bmp"),
                 ("an overlong form", lambda: os.fsdecode(os.path.join(raw, b"o\xe0\x80\xaf.bmp")), b"o\xe0\x80\xaf.bmp")]

        def first_pixels(name):
            with open(os.path.join(raw, name), "rb") as f:
                img = self.bmp.BmpImage(io.BytesIO(f.read()))
            return [img.get_argb_32_pixel(x, 0) == argb(255, 200, 0, 0) for x in (0, 1)]

        for name, path_of, written in cases:
            with self.subTest(name):
                with open(os.path.join(raw, written), "wb") as f:
                    f.write(mine)
                path = path_of()
                img = self.bmp.BmpImage(path)
                self.assertEqual((img.width, img.height), (4, 3))
                img.set_pixel(0, 0, red)
                img.save()
                self.assertEqual(first_pixels(written), [True, False])
                img.set_pixel(1, 0, red)
                img.save(path)
                self.assertEqual(first_pixels(written), [True, True])
                os.chdir(here)
                for bait_name in baits:
                    with open(os.path.join(raw, bait_name), "rb") as f:
                        self.assertEqual(f.read(), bait, bait_name)
        img.save(os.path.join(folder, "new\udcfe.bmp"))
        with open(os.path.join(raw, b"new\xfe.bmp"), "rb") as f:
            self.assertEqual(f.read()[:2], b"BM")
        missing = os.path.join(folder, "m\udcff.bmp")
        self.assertEqual(self.refused("System.IO.FileNotFoundException", lambda: self.r.Image.load(missing)),
                         "Could not find file '%s'." % missing.replace("\udcff", "\\udcff"))
        # a lone surrogate that stands for no byte is refused, naming the path;
        # so are two that a file of their pair's character does not make one
        for name in ("s\U0001f600.bmp", "s\U000100ff.bmp"):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(mine)
        for unit in ("\ud800", "\udc41", "\udfff", "\ud83d\ude00", "\ud800\udcff"):
            with self.subTest("refused", unit=unit):
                path = os.path.join(folder, "s%s.bmp" % unit)
                shown = path.replace(unit, "".join("\\u%04x" % ord(c) for c in unit))
                for call in (lambda: img.save(path), lambda: self.r.Image.load(path),
                             lambda: self.r.Image.can_load(path)):
                    text = self.refused("System.ArgumentException", call)
                    self.assertIn("'%s'" % shown, text)
        self.assertEqual(sorted(os.listdir(raw)),
                         sorted([b"e\xed\xa0\x80.bmp", b"new\xfe.bmp", b"o\xe0\x80\xaf.bmp", b"p\xff.bmp",
                                 "p\ufffd.bmp".encode(), "s\U0001f600.bmp".encode(), "s\U000100ff.bmp".encode(),
                                 b"x\xff", "x\ufffd".encode()]))
        for name in ("s\U0001f600.bmp", "s\U000100ff.bmp"):
            with open(os.path.join(folder, name), "rb") as f:
                self.assertEqual(f.read(), mine)

    def test_names_near_the_systems_limit_are_read_and_written(self):
        # the temporary file beside a file is longer than its name, and a
        # relative name may make a full one longer than the system takes at
        # once: the road works in the open folder
        here = os.getcwd()
        self.addCleanup(os.chdir, here)
        data = gbmp.bmp(4, 3, 24)[0]
        limit = os.pathconf("/", "PC_PATH_MAX") - 1

        def deep(length):
            """A new folder whose name is `length` bytes long."""
            path = support.mkdtemp(self)
            while len(path) < length:
                left = length - len(path) - 1
                step = min(200, left) - (left - 200 == 1)  # never one byte left over
                path = os.path.join(path, "d" * step)
                os.mkdir(path)
            return path

        def absolute(length):
            folder = deep(length - 21)
            return os.path.join(folder, "n" * 16 + ".bmp")

        def relative(length, inner=""):
            folder = deep(limit - 100)
            os.chdir(folder)
            if inner:
                os.mkdir(inner)
            return os.path.join(inner, "r" * (length - len(os.path.join(folder, inner, ""))))

        def absolute_past(length):
            # made in steps from the working folder, which ends in its folder
            os.chdir(deep(limit - 100))
            while len(os.getcwd()) < length - 250:
                os.mkdir("e" * 200)
                os.chdir("e" * 200)
            return os.path.join(os.getcwd(), "a" * (length - len(os.getcwd()) - 1))

        def long_leaf(length):
            # a temporary name's prefix is cut to keep it within NAME_MAX
            return os.path.join(deep(length - 251), "n" * 246 + ".bmp")

        cases = [("the longest full name", absolute, limit),
                 ("a name of 250 bytes", long_leaf, 600),
                 ("a full name 20 bytes short of it", absolute, limit - 20),
                 ("a relative name past it when made full", relative, limit + 100),
                 ("a relative name whose folder is past it", lambda n: relative(n, "e" * 150), limit + 200),
                 ("a full name past it, which the system's open refuses", absolute_past, 5057)]
        for name, make, length in cases:
            with self.subTest(name):
                path = make(length)
                self.assertEqual(len(os.path.join(os.getcwd(), path)), length)
                # Python's open of a name past the limit, from its folder
                short = os.path.basename(path) if len(path) > limit else path
                with open(short, "wb") as f:
                    f.write(data)
                img = self.bmp.BmpImage(path)
                img.set_pixel(0, 0, self.r.Color.from_argb(argb(255, 7, 8, 9)))
                img.save()
                self.assertEqual(self.bmp.BmpImage(path).get_argb_32_pixel(0, 0), argb(255, 7, 8, 9))
                img.save(path, self.r.imageoptions.PngOptions())
                with open(short, "rb") as f:
                    self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
                self.assertEqual(os.listdir(os.path.dirname(short) or "."), [os.path.basename(path)])
                os.chdir(here)

    def test_failed_reads_and_writes_raise_what_a_clr_file_stream_raises(self):
        folder = support.mkdtemp(self)
        img = self.bmp.BmpImage(io.BytesIO(gbmp.bmp(4, 3, 24)[0]))
        missing = os.path.join(folder, "no folder", "image.bmp")
        links = support.mkdtemp(self)
        into_missing, dangling = os.path.join(links, "into missing.bmp"), os.path.join(links, "dangling.bmp")
        os.symlink(missing, into_missing)
        os.symlink(os.path.join(links, "none.bmp"), dangling)
        denied = "System.UnauthorizedAccessException", "Access to the path '%s' is denied."
        not_found = "System.IO.DirectoryNotFoundException", "Could not find a part of the path '%s'."
        cases = [("load a folder", lambda: self.r.Image.load(folder), denied, folder),
                 ("BmpImage of a folder", lambda: self.bmp.BmpImage(folder), denied, folder),
                 ("PngImage of a folder", lambda: self.png.PngImage(folder), denied, folder),
                 ("save to a folder", lambda: img.save(folder), denied, folder),
                 ("save into a missing folder", lambda: img.save(missing), not_found, missing),
                 ("save with options into a missing folder",
                  lambda: img.save(missing, self.r.imageoptions.PngOptions()), not_found, missing),
                 ("load from a missing folder", lambda: self.r.Image.load(missing), not_found, missing),
                 ("save through a link into a missing folder", lambda: img.save(into_missing), not_found,
                  into_missing),
                 ("load through a link into a missing folder", lambda: self.r.Image.load(into_missing), not_found,
                  into_missing),
                 ("load through a link to a missing file", lambda: self.r.Image.load(dangling),
                  ("System.IO.FileNotFoundException", "Could not find file '%s'."), dangling),
                 ("load a missing file", lambda: self.r.Image.load(os.path.join(folder, "none.bmp")),
                  ("System.IO.FileNotFoundException", "Could not find file '%s'."), os.path.join(folder, "none.bmp")),
                 # a file that opens and then fails to read (at address 0)
                 ("load a file that cannot be read", lambda: self.r.Image.load("/proc/self/mem"),
                  ("System.IO.IOException", "Input/output error : '%s'"), "/proc/self/mem")]
        # a name with a slash after it is a folder's
        kept = self.write(gbmp.bmp(4, 3, 24)[0], "kept.bmp")
        cases += [("load a file with a slash after it", lambda: self.r.Image.load(kept + "/"), not_found, kept + "/"),
                  ("save to a file with a slash after it", lambda: img.save(kept + "/"), not_found, kept + "/"),
                  ("save to a new name with a slash after it", lambda: img.save(os.path.join(folder, "new/")),
                   not_found, os.path.join(folder, "new/"))]
        for name, call, (exception, text), path in cases:
            with self.subTest(name):
                self.assertEqual(self.refused(exception, call), text % path)
        with open(kept, "rb") as f:
            self.assertEqual(f.read(), gbmp.bmp(4, 3, 24)[0])
        self.assertEqual(os.listdir(os.path.dirname(kept)), ["kept.bmp"])
        self.assertIs(self.r.Image.can_load(folder), False)
        self.assertEqual(os.listdir(folder), [])
        self.assertEqual(sorted(os.listdir(links)), ["dangling.bmp", "into missing.bmp"])
        # a path the user may not read or write (in a folder the user may enter)
        os.chmod(folder, 0o755)
        locked = os.path.join(folder, "locked")
        os.mkdir(locked, 0o555)
        unreadable = self.write(gbmp.bmp(4, 3, 24)[0], "unreadable.bmp", folder)
        os.chmod(unreadable, 0)
        source = self.write(gbmp.bmp(4, 3, 24)[0], "source.bmp")
        res = support.run_python(NOT_PERMITTED.format(source=source, unreadable=unreadable,
                                                      unwritable=os.path.join(locked, "x.bmp")))
        self.assertEqual(res.returncode, 0, res)
        self.assertEqual(res.stdout.splitlines(), ["Proxy error(%s): %s" % (denied[0], denied[1] % p)
                                                   for p in (unreadable, os.path.join(locked, "x.bmp"))])


    def test_a_save_to_a_full_device(self):
        # a device of the test's own that is always full (as /dev/full),
        # written in place and left a device
        if os.geteuid() != 0:
            self.skipTest("only root makes a device node")
        full = os.path.join(support.mkdtemp(self), "full")
        os.mknod(full, 0o666 | stat.S_IFCHR, os.makedev(1, 7))
        try:
            os.close(os.open(full, os.O_WRONLY))
        except OSError as e:
            self.skipTest("the temporary folder's file system opens no devices: %s" % e.strerror)
        img = self.bmp.BmpImage(io.BytesIO(gbmp.bmp(4, 3, 24)[0]))
        before = None
        for i in range(4):
            if i == 1:
                before = descriptors()  # after the first, for which the real runtime opens files of its own
            self.assertEqual(self.refused("System.IO.IOException", lambda: img.save(full)),
                             "No space left on device : '%s'" % full)
        self.assertEqual(descriptors(), before)
        st = os.lstat(full)
        self.assertEqual((stat.S_ISCHR(st.st_mode), st.st_rdev), (True, os.makedev(1, 7)))
        self.assertEqual(os.listdir(os.path.dirname(full)), ["full"])

    def test_failing_saves_and_loads_give_back_every_descriptor(self):
        folder = support.mkdtemp(self)
        img = self.bmp.BmpImage(io.BytesIO(gbmp.bmp(4, 3, 24)[0]))
        kept = self.write(gbmp.bmp(4, 3, 24)[0], "kept.bmp", folder)
        loop = os.path.join(folder, "loop.bmp")
        os.symlink(loop, loop)
        os.mkdir(os.path.join(folder, "a folder"))
        damaged = self.write(b"BM" + bytes(40), "damaged.bmp", folder)
        cases = [("a missing folder", lambda: img.save(os.path.join(folder, "none", "x.bmp"))),
                 ("a file that is there, without over_write", lambda: img.save(kept, False)),
                 ("a folder at the name", lambda: img.save(os.path.join(folder, "a folder"))),
                 ("a loop of links", lambda: img.save(loop)),
                 ("a file with a slash after it", lambda: img.save(kept + "/")),
                 ("a name too long for its folder", lambda: img.save(os.path.join(folder, "x" * 300))),
                 ("a load of a missing file", lambda: self.r.Image.load(os.path.join(folder, "none.bmp"))),
                 ("a load of a damaged file", lambda: self.r.Image.load(damaged))]
        if os.geteuid() == 0 and shutil.which("chattr") is not None:
            fixed = self.write(gbmp.bmp(4, 3, 24)[0], "fixed.bmp", folder)
            if subprocess.run(["chattr", "+i", fixed], stderr=subprocess.PIPE).returncode == 0:
                self.addCleanup(subprocess.run, ["chattr", "-i", fixed])
                cases.append(("an immutable file", lambda: img.save(fixed)))
        for name, call in cases:
            with self.subTest(name):
                # once first: the real runtime opens files of its own for the
                # first exception of a kind
                with self.assertRaises(RuntimeError):
                    call()
                before = descriptors()
                for _ in range(5):
                    with self.assertRaises(RuntimeError):
                        call()
                self.assertEqual(descriptors(), before)

    def test_a_save_needs_no_more_descriptors_than_an_open(self):
        # with one or two descriptors left, a save and a load do what
        # open(path, "wb") and open(path, "rb") do there
        folder = support.mkdtemp(self)
        old = self.write(b"old", "old.bmp", folder)
        source = self.write(gbmp.bmp(4, 3, 24)[0], "source.bmp")
        res = support.run_python(support.FILL_DESCRIPTORS + FEW_DESCRIPTORS.format(folder=folder, old=old, source=source))
        self.assertEqual(res.returncode, 0, res)
        lines = res.stdout.splitlines()
        self.assertEqual(lines[:4], ["1 open ok", "1 new ok", "2 open ok", "2 new ok"], res)
        self.assertEqual(lines[4:], ["Proxy error(System.IO.FileNotFoundException): Could not find file '%s'."
                                     % os.path.join(folder, "none.bmp")] * 2, res)
        with open(old, "rb") as f:
            self.assertEqual(f.read(), gbmp.bmp(4, 3, 24)[0])
        for left in (1, 2):
            with open(os.path.join(folder, "new%d.bmp" % left), "rb") as f:
                self.assertEqual(f.read(), gbmp.bmp(4, 3, 24)[0])
        self.assertEqual(sorted(os.listdir(folder)), ["new1.bmp", "new2.bmp", "old.bmp"])

    def test_a_script_answers_before_the_roads_own_file_calls(self):
        # a member the road answers with its own code (Image.can_load of a
        # path) gives a scripted answer first, once, and then the road's
        import quarel_standin_gen as gen
        self.addCleanup(gen.clear_scripts)
        path = os.path.join(support.mkdtemp(self), "none.bmp")
        gen.script("WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_Image_4B725488", "call_000_CanLoad", True, count=1)
        self.assertIs(self.r.Image.can_load(path), True)
        self.assertIs(self.r.Image.can_load(path), False)

    def test_saves_with_few_descriptors_left_through_a_link_and_to_a_full_device(self):
        # a link into another folder costs a save no descriptor more than a
        # name in its own: with 1, 2 or 3 left, it writes where open(path,
        # "wb") writes, through the link to a file and to a missing one; and
        # a save by name that fails (a full device, with 1 left) gives back
        # every descriptor, as the others do
        folder = support.mkdtemp(self)
        os.mkdir(os.path.join(folder, "links"))
        os.mkdir(os.path.join(folder, "files"))
        source = self.write(gbmp.bmp(4, 3, 24)[0], "source.bmp")
        paths = []
        for left in (1, 2, 3):
            for kind in ("old", "new"):
                link = os.path.join(folder, "links", "%s%d.bmp" % (kind, left))
                os.symlink("../files/%s%d.bmp" % (kind, left), link)
                if kind == "old":
                    self.write(b"old", "%s%d.bmp" % (kind, left), os.path.join(folder, "files"))
                paths.append(link)
        expected = ["%s ok 0" % path for path in paths]
        full = os.path.join(folder, "full1")
        if os.geteuid() == 0:
            os.mknod(full, 0o666 | stat.S_IFCHR, os.makedev(1, 7))
            try:
                os.close(os.open(full, os.O_WRONLY))
                expected.append("%s Proxy error(System.IO.IOException): No space left on device : '%s' 0"
                                % (full, full))
            except OSError:
                os.unlink(full)  # a file system that opens no devices
        res = support.run_python(support.FILL_DESCRIPTORS + FEW_DESCRIPTORS_SAVES.format(folder=folder, source=source,
                                                              paths=paths + [full] * os.path.exists(full)))
        self.assertEqual(res.returncode, 0, res)
        self.assertEqual(res.stdout.splitlines(), expected, res)
        for path in paths:
            with self.subTest(path=path):
                self.assertTrue(os.path.islink(path))
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), gbmp.bmp(4, 3, 24)[0])
        self.assertEqual(sorted(os.listdir(os.path.join(folder, "files"))),
                         sorted(os.path.basename(path) for path in paths))


def descriptors():
    return len(os.listdir("/proc/self/fd"))


# Saves to each of `paths` with as many descriptors left under
# RLIMIT_NOFILE as the digit in its name says, printing what the save
# answered and how many more descriptors are open after it than before.
FEW_DESCRIPTORS_SAVES = """
import errno, os, re, resource
import quarel.ruzuvud as r
img = r.Image.load({source!r})
img.save({source!r})
try:
    r.Image.load(os.path.join({folder!r}, "none.bmp"))
except RuntimeError:
    pass
lower_descriptor_limit()
for path in {paths!r}:
    left = int(re.search("[0-9]", os.path.basename(path)).group())
    before = len(os.listdir("/proc/self/fd"))
    fillers = fill_descriptors(left)
    try:
        img.save(path)
        line = "%s ok" % path
    except RuntimeError as e:
        line = "%s %s" % (path, e)
    for fd in fillers:
        os.close(fd)
    print(line, len(os.listdir("/proc/self/fd")) - before)
"""


# Saves and loads with `left` descriptors left under RLIMIT_NOFILE: an
# existing file, a new one, and a load of a missing file (which open() says
# is missing).
FEW_DESCRIPTORS = """
import errno, os, resource
import quarel.ruzuvud as r
img = r.Image.load({source!r})
img.save({source!r})
try:
    r.Image.load(os.path.join({folder!r}, "none.bmp"))
except RuntimeError:
    pass
lower_descriptor_limit()
out = []
for left in (1, 2):
    # every descriptor under the limit taken, and then `left` of them freed
    fillers = fill_descriptors(left)
    for what, path in (("open", {old!r}), ("new", os.path.join({folder!r}, "new%d.bmp" % left))):
        try:
            img.save(path)
            out.append("%d %s ok" % (left, what))
        except RuntimeError as e:
            out.append("%d %s %s" % (left, what, e))
    try:
        r.Image.load(os.path.join({folder!r}, "none.bmp"))
    except RuntimeError as e:
        out.append(str(e))
    for fd in fillers:
        os.close(fd)
print("\\n".join(out[:2] + out[3:5] + [out[2], out[5]]))
"""

# A pipe at the name, with nobody at its other end: the main thread's save
# onto it, or load of it, waits in its open, and in its writes or reads of
# an image larger than the pipe holds, as open() and the file's own calls
# do, with the interpreter lock let go of.  Another thread, once it sees the main thread
# waiting there, comes to the other end (and the call goes on), or sends
# SIGINT (and the call ends with KeyboardInterrupt); `open` makes the same
# calls with the interpreter's own open().
PIPE_PROGRAM = """
import io, os, signal, tempfile, threading, time
import quarel.ruzuvud as r
from quarel.ruzuvud.fileformats.bmp import BmpImage
folder = tempfile.mkdtemp()
made = io.BytesIO()
BmpImage(300, 300).save(made)
def waiting_in_open():
    # the main thread blocked in openat
    with open("/proc/%d/task/%d/syscall" % (os.getpid(), os.getpid())) as f:
        return f.read().split()[0] == "257"
def when_waiting(then):
    def run():
        while not waiting_in_open():
            time.sleep(0.005)
        then()
    threading.Thread(target=run).start()
def read_end():
    with open(pipe, "rb") as f:
        got.append(f.read())
def write_end():
    with open(pipe, "wb") as f:
        f.write(made.getvalue())
def interrupt():
    os.kill(os.getpid(), signal.SIGINT)
for case, call, other in (("save", "save", read_end), ("load", "load", write_end),
                          ("save, Ctrl-C", "save", interrupt),
                          ("load, Ctrl-C", "load", interrupt)):
    for how in ("module", "open"):
        pipe = os.path.join(folder, "%s %s" % (case, how))
        os.mkfifo(pipe)
        got = []
        when_waiting(other)
        try:
            if call == "save" and how == "module":
                BmpImage(300, 300).save(pipe)
                outcome = "saved"
            elif call == "save":
                with open(pipe, "wb") as f:
                    f.write(made.getvalue())
                outcome = "saved"
            elif how == "module":
                outcome = "loaded %dx%d" % (lambda i: (i.width, i.height))(r.Image.load(pipe))
            else:
                with open(pipe, "rb") as f:
                    outcome = "loaded 300x300" if f.read() == made.getvalue() else "?"
        except KeyboardInterrupt:
            outcome = "KeyboardInterrupt"
        while threading.active_count() > 1:
            time.sleep(0.005)
        print(case, how, outcome, got == [made.getvalue()] if got else None, flush=True)
"""

# Signals that come while a call waits at a pipe, each sent by another
# thread once it sees the main thread waiting in the call (or the reader
# has taken its first bytes), as in PIPE_PROGRAM: Ctrl-C and a handler of
# SIGALRM that raises TimeoutError, during a save into a pipe whose reader
# takes 1000 bytes and then stops until the call has ended, and during the
# open of each call that reads.  Each call is made by the module and, with
# the same signal at the same moment, by open(); the line says how each
# ended, and how many bytes the stalled reader had taken by then.
PIPE_SIGNALS_PROGRAM = """
import io, os, signal, tempfile, threading, time
import quarel.ruzuvud as r
from quarel.ruzuvud.fileformats.bmp import BmpImage
signal.signal(signal.SIGINT, signal.default_int_handler)
def alarm(signum, frame):
    raise TimeoutError("the handler's own")
signal.signal(signal.SIGALRM, alarm)
folder = tempfile.mkdtemp()
made = io.BytesIO()
BmpImage(600, 600).save(made)
made = made.getvalue()
OPENAT, WRITE = 257, 1
def in_call(number):
    with open("/proc/%d/task/%d/syscall" % (os.getpid(), os.getpid())) as f:
        return f.read().split()[0] == str(number)
def when(seen, then):
    def run():
        while not seen():
            time.sleep(0.005)
        then()
    threading.Thread(target=run).start()
def waiting_in_open(signum):
    when(lambda: in_call(OPENAT), lambda: os.kill(os.getpid(), signum))
def stalled_reader(signum):
    def read():
        fd = os.open(pipe, os.O_RDONLY)
        while len(taken) < 1000:
            taken.extend(os.read(fd, 1000 - len(taken)))
        took_some.set()
        ended.wait(60)
        while True:
            more = os.read(fd, 1 << 16)
            if not more:
                break
            taken.extend(more)
        os.close(fd)
    threading.Thread(target=read).start()
    when(lambda: took_some.is_set() and in_call(WRITE), lambda: os.kill(os.getpid(), signum))
def save_open(pipe):
    with open(pipe, "wb") as f:
        f.write(made)
def read_open(pipe):
    with open(pipe, "rb") as f:
        f.read()
took_some, ended = threading.Event(), threading.Event()
for case, call, by_open, other in (
        ("save, a stalled reader, Ctrl-C", lambda p: BmpImage(600, 600).save(p), save_open,
         lambda: stalled_reader(signal.SIGINT)),
        ("can_load, Ctrl-C", r.Image.can_load, read_open, lambda: waiting_in_open(signal.SIGINT)),
        ("get_file_format, Ctrl-C", r.Image.get_file_format, read_open,
         lambda: waiting_in_open(signal.SIGINT)),
        ("save, an alarm", lambda p: BmpImage(600, 600).save(p), save_open,
         lambda: waiting_in_open(signal.SIGALRM)),
        ("load, an alarm", r.Image.load, read_open, lambda: waiting_in_open(signal.SIGALRM)),
        ("can_load, an alarm", r.Image.can_load, read_open, lambda: waiting_in_open(signal.SIGALRM)),
        ("get_file_format, an alarm", r.Image.get_file_format, read_open,
         lambda: waiting_in_open(signal.SIGALRM))):
    for how, made_by in (("module", call), ("open", by_open)):
        pipe = os.path.join(folder, "%s %s" % (case, how))
        os.mkfifo(pipe)
        taken = bytearray()
        took_some.clear()
        ended.clear()
        other()
        try:
            outcome = "answered %r" % (made_by(pipe),)
        except (KeyboardInterrupt, TimeoutError) as e:
            outcome = "%s(%s)" % (type(e).__name__, e)
        except RuntimeError as e:
            outcome = "RuntimeError of %r" % (e.__cause__,)
        stalled = len(taken)
        ended.set()
        while threading.active_count() > 1:
            time.sleep(0.005)
        print(" ".join([case, how, outcome] + (["taken %d" % stalled] if stalled else [])), flush=True)
"""

# A save of a large image as PNG into a pipe that nobody reads, which the
# test sends Ctrl-C while it encodes (seen stopped running zlib's code);
# another thread comes to the other end if the save waits in its open.
ENCODING_PROGRAM = """
import os, signal, threading, time
import quarel.ruzuvud as r
from quarel.ruzuvud.imageoptions import PngOptions
signal.signal(signal.SIGINT, signal.default_int_handler)
pipe, noise = {pipe!r}, {noise!r}
img = r.Image.load(noise)
ended = threading.Event()
read = []
def reader():
    while not ended.is_set():
        with open("/proc/%d/task/%d/syscall" % (os.getpid(), os.getpid())) as f:
            if f.read().split()[0] == "257":
                with open(pipe, "rb") as f:
                    read.append(len(f.read()))
                return
        time.sleep(0.005)
threading.Thread(target=reader).start()
print("encoding", flush=True)
try:
    img.save(pipe, PngOptions())
    outcome = "saved"
except KeyboardInterrupt:
    outcome = "KeyboardInterrupt"
ended.set()
while threading.active_count() > 1:
    time.sleep(0.005)
print(outcome, "read" if read else "never read")
"""


def interrupt_in(pid, library, limit=120):
    """Sends SIGINT to the process `pid` once its main thread is seen
    stopped (SIGSTOP) running the code of `library` (a part of the name of
    a file it has mapped), and lets it go on; whether it was seen so before
    it waited in an open or ended (within `limit` seconds, a guard)."""
    task = "/proc/%d/task/%d/" % (pid, pid)
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            with open("/proc/%d/maps" % pid) as f:
                spans = [tuple(int(n, 16) for n in line.split()[0].split("-"))
                         for line in f if library in line.split()[-1]]
            os.kill(pid, signal.SIGSTOP)
            try:
                state = "R"
                while state not in "TtZX":
                    with open(task + "stat") as f:
                        state = f.read().rsplit(")", 1)[1].split()[0]
                with open(task + "syscall") as f:
                    call = f.read().split()
                if state in "tT" and call[0] == "-1" and any(low <= int(call[2], 16) < high
                                                             for low, high in spans):
                    os.kill(pid, signal.SIGINT)
                    return True
            finally:
                os.kill(pid, signal.SIGCONT)
        except (OSError, IndexError, ValueError):
            return False
        if state in "ZX" or call[0] == "257":
            return False
        time.sleep(0.001)
    return False

class PipeAtTheNameTest(unittest.TestCase):
    def test_an_open_waiting_for_the_other_end_lets_other_threads_run_and_takes_ctrl_c(self):
        try:
            res = support.run_python(PIPE_PROGRAM, timeout=120)
        except subprocess.TimeoutExpired:
            self.fail("no answer within 120 seconds (the other end never came)")
        self.assertEqual(res.returncode, 0, res)
        lines = res.stdout.splitlines()
        self.assertEqual(lines, [
            "save module saved True", "save open saved True",
            "load module loaded 300x300 None", "load open loaded 300x300 None",
            "save, Ctrl-C module KeyboardInterrupt None", "save, Ctrl-C open KeyboardInterrupt None",
            "load, Ctrl-C module KeyboardInterrupt None", "load, Ctrl-C open KeyboardInterrupt None",
        ], res)

    def test_a_signal_at_a_pipe_ends_each_call_as_it_ends_open(self):
        # Ctrl-C ends a save whose reader stalls at once (not once the
        # reader takes everything), and can_load and get_file_format as it
        # ends a load; a handler's own exception ends each call as itself
        try:
            res = support.run_python(PIPE_SIGNALS_PROGRAM, timeout=240)
        except subprocess.TimeoutExpired:
            self.fail("no answer within 240 seconds")
        self.assertEqual(res.returncode, 0, res)
        expected = []
        for case, outcome in (("save, a stalled reader, Ctrl-C", "KeyboardInterrupt() taken 1000"),
                              ("can_load, Ctrl-C", "KeyboardInterrupt()"),
                              ("get_file_format, Ctrl-C", "KeyboardInterrupt()"),
                              ("save, an alarm", "TimeoutError(the handler's own)"),
                              ("load, an alarm", "TimeoutError(the handler's own)"),
                              ("can_load, an alarm", "TimeoutError(the handler's own)"),
                              ("get_file_format, an alarm", "TimeoutError(the handler's own)")):
            expected += ["%s module %s" % (case, outcome), "%s open %s" % (case, outcome)]
        self.assertEqual(res.stdout.splitlines(), expected, res)

    def test_ctrl_c_while_a_save_encodes_ends_it_before_its_open_waits(self):
        # the signal's handler runs before the open that would wait for a
        # reader, as it runs before the interpreter's own open(): the save
        # ends with KeyboardInterrupt and the pipe is never opened
        folder = support.mkdtemp(self)
        pipe, noise = os.path.join(folder, "pipe"), os.path.join(folder, "noise.bmp")
        os.mkfifo(pipe)
        with open(noise, "wb") as f:
            f.write(gbmp.file_of(2000, 2000, 24, os.urandom(2000 * 2000 * 3)))
        child = subprocess.Popen([sys.executable, "-c", ENCODING_PROGRAM.format(pipe=pipe, noise=noise)],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=support.child_env())
        try:
            self.assertEqual(child.stdout.readline(), b"encoding\n")
            self.assertTrue(interrupt_in(child.pid, "libz.so"), "the save was never seen encoding")
            out, err = child.communicate(timeout=120)
        finally:
            if child.poll() is None:
                child.kill()
                child.communicate()
        self.assertEqual((child.returncode, out), (0, b"KeyboardInterrupt never read\n"), err)


# Saves the image of the file `source` to `target` (a pipe, or a file) once
# /proc is hidden under an empty file system in a mount namespace of its
# own, having printed its pid and whether /proc/self is there; then what
# the save came to.  Where the namespace or the mount cannot be made, it
# says why.
WITHOUT_PROC = """
import ctypes, os, subprocess, sys
import quarel.ruzuvud as r
img = r.Image.load({source!r})
libc = ctypes.CDLL(None, use_errno=True)
if libc.unshare(0x00020000) != 0:
    print("no mount namespace of its own:", os.strerror(ctypes.get_errno()), flush=True)
    sys.exit(0)
for args in (["mount", "--make-rprivate", "/"], ["mount", "-t", "tmpfs", "none", "/proc"]):
    res = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if res.returncode != 0:
        print("no tmpfs over /proc:", res.stdout.decode().strip(), flush=True)
        sys.exit(0)
print(os.getpid(), os.path.exists("/proc/self"), flush=True)
try:
    img.save({target!r})
    print("saved", flush=True)
except RuntimeError as e:
    print(e, flush=True)
"""


# The import once /proc is hidden so, then a save of the image of the file
# `source` to `target`: what each came to.
IMPORT_WITHOUT_PROC = """
import ctypes, os, subprocess, sys
libc = ctypes.CDLL(None, use_errno=True)
if libc.unshare(0x00020000) != 0:
    print("no mount namespace of its own:", os.strerror(ctypes.get_errno()), flush=True)
    sys.exit(0)
for args in (["mount", "--make-rprivate", "/"], ["mount", "-t", "tmpfs", "none", "/proc"]):
    res = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if res.returncode != 0:
        print("no tmpfs over /proc:", res.stdout.decode().strip(), flush=True)
        sys.exit(0)
try:
    import quarel.ruzuvud as r
except ImportError as e:
    print("ImportError", type(e.__cause__).__name__, str(e.__cause__).split(" [")[0], flush=True)
    sys.exit(0)
r.Image.load({source!r}).save({target!r})
print("saved", flush=True)
"""


class WithoutProcTest(unittest.TestCase):
    """Where /proc is not mounted, a save onto a pipe opens it as
    open(path, "wb") does: it waits for a reader that is not there yet, and
    writes the image whole, waiting while the pipe is full, with a reader
    there before it as with one that came once it waited.  Root's save of a
    file replaces it whole, as with /proc.  The real runtime does not start
    there (an ImportError); the stand-in does."""

    def test_a_save_onto_a_pipe_waits_for_its_reader(self):
        if os.geteuid() != 0:
            self.skipTest("hiding /proc in a mount namespace takes root")
        # more than a pipe holds
        data = gbmp.bmp(200, 200, 24)[0]
        self.assertGreater(len(data), 1 << 16)
        for reader_first in (True, False):
            with self.subTest("a reader waiting" if reader_first else "no reader yet"):
                folder = support.mkdtemp(self)
                source, pipe = os.path.join(folder, "source.bmp"), os.path.join(folder, "pipe")
                with open(source, "wb") as f:
                    f.write(data)
                os.mkfifo(pipe)
                reader = os.open(pipe, os.O_RDONLY | os.O_NONBLOCK) if reader_first else None
                child = subprocess.Popen([sys.executable, "-c", WITHOUT_PROC.format(source=source, target=pipe)],
                                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=support.child_env())
                self.addCleanup(child.wait)
                self.addCleanup(child.kill)
                said = child.stdout.readline().decode().split()
                if said[:1] == ["no"]:
                    if reader is not None:
                        os.close(reader)
                    self.skipTest(" ".join(said))
                pid = int(said[0])
                self.assertEqual(said[1], "False")
                if reader is None:
                    # the save waits in its open for a reader, or has ended
                    until(lambda: opening(pid, os.O_WRONLY) or child.poll() is not None, limit=60)
                    reader = os.open(pipe, os.O_RDONLY | os.O_NONBLOCK)
                try:
                    # the pipe full: the save waits in a write, or has ended
                    until(lambda: sleeping_in(pid, CALLS["write"]) or child.poll() is not None, limit=60)
                    os.set_blocking(reader, True)
                    chunks = [os.read(reader, 1 << 16)]
                    while chunks[-1]:
                        chunks.append(os.read(reader, 1 << 16))
                finally:
                    os.close(reader)
                out, err = child.communicate(timeout=60)
                self.assertEqual(out.decode().splitlines(), ["saved"], err)
                self.assertEqual(b"".join(chunks), data)

    def test_root_replaces_a_file_whole(self):
        # root opens the file it looked up by its handle: its save of a file
        # of another owner, with an attribute and another hard link, puts a
        # new file with all of that access in its place, and the other link
        # keeps the old bytes
        if os.geteuid() != 0:
            self.skipTest("hiding /proc in a mount namespace takes root")
        data = gbmp.bmp(4, 3, 24)[0]
        folder = support.mkdtemp(self)
        source, target, other = (os.path.join(folder, leaf) for leaf in ("source.bmp", "t.bmp", "other.bmp"))
        with open(source, "wb") as f:
            f.write(data)
        with open(target, "wb") as f:
            f.write(b"old")
        os.chown(target, 1234, 4321)
        os.chmod(target, 0o640)
        try:
            os.setxattr(target, "user.origin", b"theirs")
        except OSError as e:
            if e.errno not in (errno.ENOTSUP, errno.EOPNOTSUPP):
                raise
            self.skipTest("the file system takes no user. attributes")
        os.link(target, other)
        before = os.stat(target).st_ino
        res = support.run_python(WITHOUT_PROC.format(source=source, target=target), timeout=120)
        said = res.stdout.split()
        if said[:1] == ["no"]:
            self.skipTest(res.stdout.strip())
        self.assertEqual(said[1:], ["False", "saved"], res)
        st = os.stat(target)
        self.assertNotEqual(st.st_ino, before)
        self.assertEqual((st.st_uid, st.st_gid, st.st_mode & 0o7777, st.st_nlink), (1234, 4321, 0o640, 1))
        self.assertEqual(os.getxattr(target, "user.origin"), b"theirs")
        for path, held in ((target, data), (other, b"old")):
            with open(path, "rb") as f:
                self.assertEqual(f.read(), held)
        self.assertEqual(sorted(os.listdir(folder)), ["other.bmp", "source.bmp", "t.bmp"])

    def test_an_import_without_proc(self):
        # the real runtime does not start without /proc, and its import
        # fails with an ImportError whose cause says so; the stand-in
        # starts, and saves
        if os.geteuid() != 0:
            self.skipTest("hiding /proc in a mount namespace takes root")
        data = gbmp.bmp(4, 3, 24)[0]
        folder = support.mkdtemp(self)
        source, target = os.path.join(folder, "source.bmp"), os.path.join(folder, "t.bmp")
        with open(source, "wb") as f:
            f.write(data)
        res = support.run_python(IMPORT_WITHOUT_PROC.format(source=source, target=target),
                                 timeout=120)
        if res.stdout.startswith("no"):
            self.skipTest(res.stdout.strip())
        if support.ON_REAL_RUNTIME:
            self.assertEqual(res.stdout, "ImportError RuntimeError coreclr_initialize failed "
                                         "(0x8007001f)\n", res)
        else:
            self.assertEqual(res.stdout, "saved\n", res)
            with open(target, "rb") as f:
                self.assertEqual(f.read(), data)
        self.assertEqual(res.returncode, 0, res)


if __name__ == "__main__":
    unittest.main()
