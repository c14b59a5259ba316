"""Byte[] parameters that the CLR writes into: the byte[] converter's
refusals first, then a read-only buffer is refused."""
import array
import io
import unittest

import generated_case as gcase

READ_ONLY = "argument must be read-write bytes-like object, not '%s'"


class WritableByteArrayTest(gcase.GeneratedTestCase):

    def calls(self):
        """(label, call, refusal of the buffer from the exception, position of
        the buffer among the logged arguments)."""
        r = self.r
        fmt = r.PixelDataFormat.rgb_24_bpp
        sc = r.StreamContainer(io.BytesIO())
        converter = self.gen.instance(r.IColorConverter, "Quarel.Ruzuvud.IColorConverter")
        indexed = self.gen.instance(r.IIndexedColorConverter,
                                    "Quarel.Ruzuvud.IIndexedColorConverter")
        # an overload group raises one TypeError listing every candidate's
        # refusal, whatever its type (the type is then None here)
        return [
            ("StreamContainer.read(bytes)", lambda b: sc.read(b),
             lambda e: (None, e.args[0][0]), 1),
            ("StreamContainer.read(buffer, offset, count)", lambda b: sc.read(b, 0, 0),
             lambda e: (None, e.args[0][1]), 1),
            ("IColorConverter.convert", lambda b: converter.convert(fmt, b"in", 0, 0, 1, 1, fmt, b, 0),
             lambda e: (type(e), e.args[0]), 8),
            ("IIndexedColorConverter.fill_indexedto_indexed_map",
             lambda b: indexed.fill_indexedto_indexed_map(b, fmt, fmt),
             lambda e: (type(e), e.args[0]), 1),
        ]

    def test_refusals_in_the_byte_array_converters_order(self):
        cases = [
            ("abcd", TypeError, "can't build byte[] from 'str'"),
            (4, TypeError, "can't build byte[] from 'int'"),
            ([1, 2], TypeError, "can't build byte[] from 'list'"),
            (memoryview(bytearray(8))[::2], BufferError, "can't get internal buffer"),
            # not contiguous comes before read-only
            (memoryview(b"abcdefgh")[::2], BufferError, "can't get internal buffer"),
            (b"abcd", TypeError, READ_ONLY % "bytes"),
            (memoryview(b"abcd"), TypeError, READ_ONLY % "memoryview"),
        ]
        for label, call, refusal, _ in self.calls():
            for value, error, message in cases:
                with self.subTest(call=label, value=value):
                    with self.assertRaises(Exception) as cm:
                        call(value)
                    got_type, got_message = refusal(cm.exception)
                    if got_type is not None:
                        self.assertIs(got_type, error)
                    self.assertEqual(got_message, message)

    def test_writable_buffers_and_none_are_taken(self):
        values = [bytearray(4), memoryview(bytearray(4)), array.array("i", [1, 2]), None]
        for label, call, _, position in self.calls():
            for value in values:
                with self.subTest(call=label, value=value):
                    self.gen.clear_calls()
                    call(value)
                    logged = self.gen.calls()[-1][2][position]
                    self.assertEqual(logged, None if value is None else bytes(value))


if __name__ == "__main__":
    unittest.main()
