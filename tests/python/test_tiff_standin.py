"""The stand-in CLR side of the TIFF stream readers and factories: bytes
that a call writes into a writable buffer, the bytes the CLR side keeps
from its arguments, and results of a runtime type that a test chooses."""
import array
import unittest

import test_tiff_formats as tf

BIGTIFF = "Quarel.Ruzuvud.FileFormats.Tiff.FileManagement.BigTiff."
READER_BE = BIGTIFF + "BigTiffReaderBE"
SHORT_TYPE = "Quarel.Ruzuvud.FileFormats.Tiff.TiffTagTypes.TiffShortType"
TAG_FACTORY = tf.NS + "WrpNs_Tiff.WrpNs_InstanceFactory.WrpCs_TiffTagF_0F3C2365"
TOO_SHORT = "Proxy error(System.ArgumentException): Destination array was not long enough."
BELOW_START = ("Proxy error(System.ArgumentOutOfRangeException): Number was less than the "
               "array's lower bound in the first dimension. (Parameter 'destinationIndex')")


class WrittenBufferTest(tf.TiffTestCase):

    def read_into(self, reader, buf, index, data):
        self.gen.script(tf.READER, "call_000_ReadBytes", len(data), outs=[data], count=1)
        return reader.read_bytes(buf, index, 0, len(data))

    def test_scripted_bytes_land_at_the_array_index(self):
        fm, bt = self.fm, self.bt
        readers = [fm.TiffStreamReader(b""), fm.TiffBigEndianStreamReader(b""),
                   bt.BigTiffReader(b""), bt.BigTiffReaderBE(b"")]
        # (array index, bytes written, the buffer after the call)
        cases = [(0, b"ab", b"ab.."), (2, b"ab", b"..ab"), (1, b"abc", b".abc"),
                 (0, b"abcd", b"abcd"), (4, b"", b"...."), (3, b"z", b"...z")]
        for reader in readers:
            for index, data, want in cases:
                with self.subTest(type(reader).__name__, index=index, data=data):
                    buf = bytearray(b"....")
                    self.gen.clear_calls()
                    self.assertEqual(self.read_into(reader, buf, index, data), len(data))
                    self.assertEqual(bytes(buf), want)
                    record = self.gen.calls()[-1]
                    # the call sees the buffer as it was when it started
                    self.assertEqual(record[2][1:], (b"....", index, 0, len(data)))
                    self.assertEqual(record[2][0], ("object",) + self.gen.object_of(reader))

    def test_bytes_beyond_the_buffer_are_refused_and_leave_it_alone(self):
        rd = self.fm.TiffStreamReader(b"")
        for index, data, message in ((3, b"ab", TOO_SHORT), (0, b"abcde", TOO_SHORT),
                                     (4, b"a", TOO_SHORT), (5, b"", TOO_SHORT),
                                     (2 ** 31 - 1, b"a", TOO_SHORT), (-1, b"a", BELOW_START),
                                     (-1, b"", BELOW_START), (-2 ** 31, b"a", BELOW_START)):
            with self.subTest(index=index, data=data):
                buf = bytearray(b"....")
                with self.assertRaises(RuntimeError) as cm:
                    self.read_into(rd, buf, index, data)
                self.assertEqual(str(cm.exception), message)
                self.assertEqual(buf, bytearray(b"...."))
        with self.assertRaises(RuntimeError) as cm:
            self.read_into(rd, None, 0, b"a")
        self.assertEqual(str(cm.exception),
                         "Proxy error(System.ArgumentNullException): Value cannot be null. "
                         "(Parameter 'array')")

    def test_any_writable_buffer_receives_the_bytes(self):
        rd = self.fm.TiffStreamReader(b"")
        backing = bytearray(b"......")
        buffers = [(array.array("B", b"...."), lambda b: b.tobytes(), b".ab."),
                   (memoryview(backing)[1:5], lambda b: bytes(backing), b"..ab.."),
                   (bytearray(b"...."), bytes, b".ab.")]
        for buf, read, want in buffers:
            with self.subTest(type(buf).__name__):
                self.assertEqual(self.read_into(rd, buf, 1, b"ab"), 2)
                self.assertEqual(read(buf), want)


class KeptBytesTest(tf.TiffTestCase):

    def test_readers_and_the_factory_keep_copies_of_their_bytes(self):
        fm, bt = self.fm, self.bt
        big = self.e.TiffByteOrder.BIG_ENDIAN
        writer = fm.TiffStreamWriter(None)
        # (call with the bytes, where the call record holds them)
        calls = [(fm.TiffStreamReader, 0), (lambda d: fm.TiffStreamReader(d, 1), 0),
                 (lambda d: fm.TiffStreamReader(d, 1, 2), 0),
                 (fm.TiffBigEndianStreamReader, 0),
                 (lambda d: fm.TiffBigEndianStreamReader(d, 0, 4), 0),
                 (bt.BigTiffReader, 0), (lambda d: bt.BigTiffReader(d, 2), 0),
                 (lambda d: bt.BigTiffReaderBE(d, 0, 3), 0),
                 (lambda d: fm.TiffStreamFactory.get_tiff_reader(d, 0, 4, big, True), 0),
                 (writer.write_bytes, 1)]
        for n, (call, at) in enumerate(calls):
            for kind in ("bytearray", "memoryview"):
                with self.subTest(n, kind=kind):
                    backing = bytearray(b"abcd")
                    data = backing if kind == "bytearray" else memoryview(backing)
                    self.gen.clear_calls()
                    call(data)
                    backing[0:2] = b"zz"
                    self.assertEqual(self.gen.calls()[-1][2][at], b"abcd")


class ChosenRuntimeTypeTest(tf.TiffTestCase):

    def test_a_factory_reader_of_a_chosen_type_is_that_reader(self):
        fm, bt = self.fm, self.bt
        big = self.e.TiffByteOrder.BIG_ENDIAN
        calls = [("call_000_GetTiffReader", lambda: fm.TiffStreamFactory.get_tiff_reader(
                     self.container(), big, True)),
                 ("call_001_GetTiffReader", lambda: fm.TiffStreamFactory.get_tiff_reader(
                     b"abcd", 0, 4, big, True))]
        for entry, call in calls:
            with self.subTest(entry):
                self.gen.script(tf.FACTORY, entry, new_object=READER_BE, count=1)
                got = call()
                self.assertIs(type(got), fm.TiffStreamReader)
                self.assertEqual(self.gen.object_of(got)[0], READER_BE)
                for cls, fits in ((bt.BigTiffReaderBE, True), (fm.TiffBigEndianStreamReader, True),
                                  (fm.TiffStreamReader, True), (bt.BigTiffReader, False)):
                    self.assertIs(cls._is_assignable(got), fits, cls.__name__)
                    cast = cls._cast_as(got)
                    self.assertEqual(cast.status, 1 if fits else 0, cls.__name__)
                    if fits:
                        self.assertIs(type(cast.value), cls)
                        self.assertEqual(self.gen.object_of(cast.value), self.gen.object_of(got))
                    else:
                        self.assertIsNone(cast.value)
                # its members reach the CLR object of the chosen type
                self.gen.clear_calls()
                got.read_bytes(0, 1)
                self.assertEqual(self.gen.calls()[-1][2][0], ("object",) + self.gen.object_of(got))
                self.assertIsNone(call())

    def test_a_created_tag_of_a_chosen_type_is_that_tag(self):
        tags, t = self.tags, self.t
        create = self.inst.TiffTagFactory.create_instance
        self.gen.script(TAG_FACTORY, "call_000_CreateInstance", new_object=SHORT_TYPE, count=1)
        got = create(3, 270)
        self.assertIs(type(got), t.TiffDataType)
        self.assertEqual(self.gen.object_of(got)[0], SHORT_TYPE)
        for cls, fits in ((tags.TiffShortType, True), (tags.TiffCommonArrayType, True),
                          (t.TiffDataType, True), (tags.TiffLongType, False),
                          (tags.TiffASCIIType, False)):
            with self.subTest(cls.__name__):
                self.assertIs(cls._is_assignable(got), fits)
                cast = cls._cast_as(got)
                self.assertEqual(cast.status, 1 if fits else 0)
                self.assertIs(type(cast.value), cls if fits else type(None))
        self.assertIsNone(create(3, 270))


if __name__ == "__main__":
    unittest.main()
