"""What the road tests make their files, folders, images and savers of:
PNGs of each kind and the ARGB values of their pixels and of a BMP's,
deflate data written a symbol at a time, a stream that gives its bytes a
few at a time, files of a given owner and
mode, their attribute flags and ACLs, the program of a process that saves,
and the filter that leaves a process no files without a name."""
import bisect
import errno
import fcntl
import io
import os
import struct
import zlib

GRAY, RGB, PALETTE, RGBA = 0, 2, 3, 6
CHANNELS = {GRAY: 1, RGB: 3, PALETTE: 1, 4: 2, RGBA: 4}


def chunk(kind, body):
    return (struct.pack(">I", len(body)) + kind + body +
            struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    return a if pa <= pb and pa <= pc else (b if pb <= pc else c)


def filtered(rows, bpp):
    """The scanlines, each with the next of the five filters in turn."""
    out, prior = b"", bytes(len(rows[0]))
    for y, row in enumerate(rows):
        kind = y % 5
        line = bytearray()
        for i, v in enumerate(row):
            a = row[i - bpp] if i >= bpp else 0
            b = prior[i]
            c = prior[i - bpp] if i >= bpp else 0
            pred = (0, a, b, (a + b) // 2, paeth(a, b, c))[kind]
            line.append((v - pred) % 256)
        out += bytes([kind]) + bytes(line)
        prior = row
    return out


def png(width, height, colour_type, palette=b"", trns=b"", depth=8, interlace=0, extra=b"", span=None,
        rows=None, after=b""):
    """A PNG of the rows of samples given, or of a recognisable pattern of
    samples below span (by default the number of colours, or 256), with the
    chunks `extra` after IHDR and `after` after the image data: (file, rows
    of samples)."""
    n = CHANNELS[colour_type]
    span = span or len(palette) // 3 or 256
    rows = rows or [bytes(((y * 31 + x * 7 + k * 50) % span) for x in range(width) for k in range(n))
                    for y in range(height)]
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, interlace)
    data = zlib.compress(filtered(rows, n))
    body = chunk(b"IHDR", ihdr) + extra
    if palette:
        body += chunk(b"PLTE", palette)
    if trns:
        body += chunk(b"tRNS", trns)
    # the image data split over two chunks
    body += chunk(b"IDAT", data[:5]) + chunk(b"IDAT", data[5:]) + after + chunk(b"IEND", b"")
    return b"\x89PNG\r\n\x1a\n" + body, rows


# The lengths and distances of deflate's matches that each code starts
# at, and the extra bits that follow each code.
LENGTH_BASES = [3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131,
                163, 195, 227, 258]
LENGTH_EXTRA = [0] * 8 + [1] * 4 + [2] * 4 + [3] * 4 + [4] * 4 + [5] * 4 + [0]
DISTANCE_BASES = [1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193, 257, 385, 513, 769, 1025, 1537,
                  2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577]
DISTANCE_EXTRA = [0, 0] + [n // 2 for n in range(28)]


class Deflate:
    """Raw deflate data written a symbol at a time in blocks of the fixed
    codes, for streams zlib would never write: `data()` is its bytes."""

    def __init__(self):
        self.bits = []

    def put(self, value, count):
        """`count` bits of `value`, its lowest first (a header, extra bits)."""
        self.bits += [value >> i & 1 for i in range(count)]
        return self

    def code(self, value, count):
        """A code of `count` bits, its highest bit first."""
        self.bits += [value >> i & 1 for i in reversed(range(count))]
        return self

    def block(self, last=True, kind=1):
        """A block's header: the last block or not, and its type (1, fixed codes)."""
        return self.put(int(last), 1).put(kind, 2)

    def symbol(self, s):
        """A literal byte (0 to 255), the block's end (256) or a length code."""
        if s < 144:
            return self.code(0x30 + s, 8)
        if s < 256:
            return self.code(0x190 + s - 144, 9)
        if s < 280:
            return self.code(s - 256, 7)
        return self.code(0xC0 + s - 280, 8)

    def literals(self, data):
        for byte in data:
            self.symbol(byte)
        return self

    def match(self, length, distance):
        """A match of `length` bytes `distance` back."""
        i = bisect.bisect_right(LENGTH_BASES, length) - 1
        self.symbol(257 + i).put(length - LENGTH_BASES[i], LENGTH_EXTRA[i])
        d = bisect.bisect_right(DISTANCE_BASES, distance) - 1
        return self.code(d, 5).put(distance - DISTANCE_BASES[d], DISTANCE_EXTRA[d])

    def end(self):
        return self.symbol(256)

    def data(self):
        """The bits as bytes, the last one filled out with zeros."""
        bits = self.bits + [0] * (-len(self.bits) % 8)
        return bytes(sum(bits[i + k] << k for k in range(8)) for i in range(0, len(bits), 8))


def zlib_wrapped(deflate, raw):
    """The zlib stream of the deflate data `deflate`: a header, and after it
    the checksum of the bytes `raw`."""
    return b"\x78\x01" + deflate + struct.pack(">I", zlib.adler32(raw) & 0xFFFFFFFF)


def chunks_of(data):
    """The (type, data) of every chunk of a PNG, checksums checked."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, chunks = 8, []
    while at < len(data):
        length, = struct.unpack_from(">I", data, at)
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        crc, = struct.unpack_from(">I", data, at + 8 + length)
        assert crc == zlib.crc32(kind + body) & 0xFFFFFFFF
        chunks.append((kind, body))
        at += 12 + length
    return chunks


def decode(data):
    """(width, height, colour type, rows of samples) of a PNG the road wrote."""
    chunks = chunks_of(data)
    assert chunks[0][0] == b"IHDR" and chunks[-1] == (b"IEND", b"")
    width, height, depth, ctype, comp, filt, inter = struct.unpack(">IIBBBBB", chunks[0][1])
    assert (depth, comp, filt, inter) == (8, 0, 0, 0) and ctype in (RGB, RGBA)
    raw = zlib.decompress(b"".join(b for k, b in chunks if k == b"IDAT"))
    line = width * CHANNELS[ctype] + 1
    assert len(raw) == line * height and all(raw[y * line] == 0 for y in range(height))
    return width, height, ctype, [raw[y * line + 1:(y + 1) * line] for y in range(height)]


PALETTE_BYTES = bytes((i * 37 + k * 11) % 256 for i in range(5) for k in range(3))


def expected_rgba(colour_type, rows, palette=b"", trns=b""):
    """The rows as red, green, blue, alpha samples."""
    out = []
    for row in rows:
        line = bytearray()
        for x in range(len(row) // CHANNELS[colour_type]):
            s = row[x * CHANNELS[colour_type]:(x + 1) * CHANNELS[colour_type]]
            if colour_type == GRAY:
                line += bytes([s[0]] * 3 + [0 if trns and s[0] == trns[1] else 255])
            elif colour_type == PALETTE:
                i = s[0]
                line += palette[i * 3:i * 3 + 3] + bytes([trns[i] if i < len(trns) else 255])
            elif colour_type == RGB:
                line += s + (b"\x00" if trns and s == trns[1::2] else b"\xff")
            else:
                line += s
        out.append(bytes(line))
    return out


CASES = [("grayscale", GRAY, {}, 8, False),
         ("truecolour", RGB, {}, 24, False),
         ("truecolour with alpha", RGBA, {}, 32, True),
         ("palette", PALETTE, {"palette": PALETTE_BYTES}, 8, False),
         ("palette with transparency", PALETTE, {"palette": PALETTE_BYTES, "trns": b"\x00\x80"}, 8, True),
         # the key colour of the sample pattern's pixel (1, 0): 7 (grey), 7, 57, 107 (red, green, blue)
         ("grayscale with a key colour", GRAY, {"trns": b"\x00\x07"}, 8, True),
         ("truecolour with a key colour", RGB, {"trns": b"\x00\x07\x00\x39\x00\x6b"}, 24, True),
         # a tRNS chunk beside alpha samples is ignored, as decoders do
         ("truecolour with alpha and a tRNS chunk", RGBA, {"trns": b"\x00\x07\x00\x39\x00\x6b"}, 32, True)]


def argb(a, r, g, b):
    """The signed 32-bit ARGB value the road's pixel members use."""
    v = a << 24 | r << 16 | g << 8 | b
    return v - (1 << 32) if v >= 1 << 31 else v


class Trickle(io.RawIOBase):
    """A stream that gives at most `most` bytes a read and cannot seek: a
    load's bytes arrive in many short pieces; `at` is how far it was read."""

    def __init__(self, data, most=997):
        io.RawIOBase.__init__(self)
        self.data, self.most, self.at = data, most, 0

    def readable(self):
        return True

    def readinto(self, buffer):
        view = memoryview(buffer).cast("B")
        n = min(len(view), self.most, len(self.data) - self.at)
        view[:n] = self.data[self.at:self.at + n]
        self.at += n
        return n


def bmp_pixels(data):
    """The ARGB values of a BMP the fixture made, rows top-down."""
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    top_down, height = height < 0, abs(height)
    stride = (bits * width + 31) // 32 * 4
    palette = data[54:offset]
    out = []
    for y in range(height):
        r = y if top_down else height - 1 - y
        row = data[offset + r * stride:offset + (r + 1) * stride]
        line = []
        for x in range(width):
            if bits <= 8:
                i = (row[x * bits // 8] >> (8 - bits - x * bits % 8)) & ((1 << bits) - 1)
                b, g, rd = palette[i * 4:i * 4 + 3]
                line.append(argb(255, rd, g, b))
            elif bits == 16:
                v = row[2 * x] | row[2 * x + 1] << 8
                c = [((v >> s) & 31) << 3 | ((v >> s) & 31) >> 2 for s in (0, 5, 10)]
                line.append(argb(255, c[2], c[1], c[0]))
            else:
                px = row[x * bits // 8:(x + 1) * bits // 8]
                line.append(argb(px[3] if bits == 32 else 255, px[2], px[1], px[0]))
        out.append(line)
    return out


def make(path, owner, mode, data):
    """The file `path`, made with the bytes `data`, the owner and group
    `owner` and the permission bits `mode`."""
    with open(path, "wb") as f:
        f.write(data)
    os.chown(path, *owner)
    os.chmod(path, mode)
    return path


FS_IOC_GETFLAGS = 0x80086601
FS_IOC_SETFLAGS = 0x40086602
FS_NODUMP_FL = 0x40


def flags_of(path):
    """The attribute flags of the file `path` (chattr's), as
    FS_IOC_GETFLAGS reads them; a pipe is opened without waiting for a
    writer."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
    try:
        return struct.unpack("l", fcntl.ioctl(fd, FS_IOC_GETFLAGS, bytes(8)))[0]
    finally:
        os.close(fd)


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
    """Gives the file `path` the extended attribute `name`, or skips the
    test `testcase` where its file system takes none of that name."""
    try:
        os.setxattr(path, name, value)
    except OSError as e:
        if e.errno in (errno.ENOTSUP, errno.EOPNOTSUPP):
            testcase.skipTest("the file system takes no %s" % name)
        raise


def root_only(testcase):
    """Skips the test `testcase` unless it runs as root."""
    if os.geteuid() != 0:
        testcase.skipTest("only root makes files of other users and runs a process as one")


def refused(self, exception, call):
    """The message of the CLR exception of the type `exception` that
    `call()` raises, which the test `self` checks it raises (a method of
    the test classes that take it)."""
    with self.assertRaises(RuntimeError) as cm:
        call()
    text = str(cm.exception)
    self.assertTrue(text.startswith("Proxy error(%s): " % exception), text)
    return text[len("Proxy error(%s): " % exception):]


# Makes the call number `call` of the process (x86-64's numbers) fail with
# the error `error` where its argument number `arg` (its low 32 bits) has a
# bit of `bits` (`test` 0x45) or is `bits` (`test` 0x15), by a filter of the
# system's; then runs `check`, which asserts that it does.  Elsewhere than
# on x86-64 the process exits with 77.
REFUSES_A_CALL = """
import ctypes, errno, os, platform, struct, sys, tempfile
if platform.machine() != "x86_64":
    sys.exit(77)
def op(code, k, jt=0, jf=0):
    return struct.pack("HBBI", code, jt, jf, k)
program = b"".join([op(0x20, 4), op(0x15, 0xC000003E, 0, 5), op(0x20, 0), op(0x15, {call}, 0, 3),
                    op(0x20, 16 + 8 * {arg}), op({test}, {bits}, 0, 1), op(0x06, 0x50000 | {error}),
                    op(0x06, 0x7FFF0000)])
class Program(ctypes.Structure):
    _fields_ = [("len", ctypes.c_ushort), ("filter", ctypes.c_char_p)]
libc = ctypes.CDLL(None, use_errno=True)
assert libc.prctl(38, 1, 0, 0, 0) == 0
assert libc.prctl(22, 2, ctypes.byref(Program(len(program) // 8, program)), 0, 0) == 0
{check}
"""

# Makes the process's file system one without files that have no name:
# a filter of the open call (openat) refuses O_TMPFILE in its flags as such
# a file system does (EOPNOTSUPP), so that a save takes its way for one.
NO_UNNAMED_FILES = REFUSES_A_CALL.format(call=257, arg=2, test=0x45, bits=0x400000,
                                         error=errno.EOPNOTSUPP, check="""
try:
    os.close(os.open(".", os.O_TMPFILE | os.O_WRONLY, 0o600))
    sys.exit("O_TMPFILE still opens")
except OSError as e:
    assert e.errno == errno.EOPNOTSUPP, e
""")


# Saves the image of the file `source` to `target`, printing its pid first
# and then what the save answered ("ok", or the CLR exception's type and
# message), once a line comes in where `wait` is set (at once where not);
# with `stamp` it prints the time just before its save, on a line after its
# id.  With `forks`, a thread of the C library's own, outside the
# interpreter lock, forks when a SIGUSR1 comes (the signal's handler is fork
# itself, and both processes then read on a pipe that no one writes, the
# child for good).  With `user`, the save is made as that user.  Last, how
# many more descriptors it has open than before the save (none, whatever
# the save came to; the real runtime opens files of its own for its first
# exception, which a load of a missing file raises first).  The code
# `prelude` runs first.  A thread of its own waits for good in a read, so
# that a stop of the whole process (a SIGSTOP) is told from the stop of one
# thread in a call that strace looks at.
SAVER = """
{prelude}
import ctypes, os, signal, sys, threading, time
import quarel.ruzuvud as r
idle, never = os.pipe()
threading.Thread(target=os.read, args=(idle, 1), daemon=True).start()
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
if {wait!r}:
    sys.stdin.readline()
before = len(os.listdir("/proc/self/fd"))
if {stamp!r}:
    print(repr(time.time()), flush=True)
try:
    img.save({target!r})
    print("ok", flush=True)
except RuntimeError as e:
    print(e, flush=True)
print(len(os.listdir("/proc/self/fd")) - before, flush=True)
"""


def saver_program(source, target, wait=True, stamp=False, forks=False, user=0, prelude=""):
    """The code of a saver (SAVER) of the file `source` to `target`."""
    return SAVER.format(source=source, target=target, wait=wait, stamp=stamp, forks=forks, user=user,
                        prelude=prelude)
