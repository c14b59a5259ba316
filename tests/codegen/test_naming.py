"""The naming rules: Python names derived from CLR names."""
import os
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "codegen"))

from rzvgen import naming  # noqa: E402


class NamingTest(unittest.TestCase):

    def test_snake_case_of_methods_properties_and_parameters(self):
        cases = [("GetArgb32Pixel", "get_argb_32_pixel"), ("Color1", "color1"),
                 ("Rgb16Bpp565", "rgb_16_bpp_565"), ("FaxT4Options", "fax_t4_options"),
                 ("ISOSpeed", "iso_speed"), ("Timecode23976", "timecode23976"),
                 ("GetEmboss3x3", "get_emboss_3x3"), ("filePath", "file_path"),
                 ("overWrite", "over_write"), ("Save", "save"), ("X", "x"),
                 ("CanLoadStreamWithOptions", "can_load_stream_with_options")]
        for clr, python in cases:
            with self.subTest(clr):
                self.assertEqual(naming.snake_name(clr), python)

    def test_upper_case_of_fields_constants_and_members(self):
        cases = [("Os22XBitmapHeaderSize", "OS_22X_BITMAP_HEADER_SIZE"), ("MaxL", "MAX_L"),
                 ("Iso8601Format", "ISO_8601_FORMAT"), ("Rotate90FlipNone", "ROTATE_90_FLIP_NONE"),
                 ("RotateNoneFlipXY", "ROTATE_NONE_FLIP_XY"), ("Html5Canvas", "HTML_5_CANVAS"),
                 ("Jpeg2000", "JPEG2000"), ("FOdg", "F_ODG"), ("BigTiff", "BIG_TIFF"),
                 ("CubicBSpline", "CUBIC_B_SPLINE"), ("SinC", "SIN_C"),
                 ("ReadWriteBytesCount", "READ_WRITE_BYTES_COUNT")]
        for clr, python in cases:
            with self.subTest(clr):
                self.assertEqual(naming.upper_name(clr), python)

    def test_type_members_lose_a_leading_single_i_before_a_capitalised_word(self):
        cases = [("IEscape", False, "escape"), ("IGraphicsMode", False, "graphics_mode"),
                 ("IPixelType", False, "pixel_type"), ("IEscape", True, "ESCAPE"),
                 # a capital run, another first word, a lower-case or digit follower
                 ("ISOSpeed", False, "iso_speed"), ("IsEnabled", False, "is_enabled"),
                 ("AEmrText", False, "a_emr_text"), ("IO", False, "io"), ("I", False, "i"),
                 ("Ix", False, "ix"), ("I2C", False, "i2c"), ("IIRFilter", False, "iir_filter"),
                 ("Index", True, "INDEX")]
        for clr, upper, python in cases:
            with self.subTest(clr, upper=upper):
                self.assertEqual(naming.type_member_name(clr, upper), python)
        # parameters and enumeration members keep it
        self.assertEqual(naming.snake_name("IEscape"), "i_escape")
        self.assertEqual(naming.member_name("IEscape"), "I_ESCAPE")

    def test_members_written_as_python_names_stand_as_written(self):
        cases = [("AD_COUNTERCLOCKWISE", "AD_COUNTERCLOCKWISE"), ("EMR_POLYBEZIER16", "EMR_POLYBEZIER16"),
                 ("ILLUMINANT_D50", "ILLUMINANT_D50"), ("CLOSEFIGURE", "CLOSEFIGURE"),
                 ("Closefigure", "CLOSEFIGURE"), ("Rotate90FlipNone", "ROTATE_90_FLIP_NONE")]
        for written, python in cases:
            with self.subTest(written):
                self.assertEqual(naming.member_name(written), python)
        for not_snake in ("Ad_Clockwise", "AD__X", "_AD", "AD_", "ad_x"):
            with self.subTest(not_snake):
                self.assertFalse(naming.is_upper_snake(not_snake))

    def test_underscores_separate_words(self):
        for clr, python in (("create_with_double", "create_with_double"),
                            ("Get_BlurMotion", "get_blur_motion"), ("To_Complex", "to_complex")):
            with self.subTest(clr):
                self.assertEqual(naming.snake_name(clr), python)

    def test_only_clr_identifiers_are_named(self):
        for bad in ("", "2D", "_Pixel", "Über", "a-b", "get__pixel", "get_"):
            with self.subTest(bad):
                self.assertFalse(naming.is_clr_identifier(bad))
                with self.assertRaises(ValueError):
                    naming.snake_name(bad)


if __name__ == "__main__":
    unittest.main()
