"""The gif package and its child gif.blocks: module structure against the
model, the block model (GifBlock, the registry, the two interfaces and their
converters), constructor and group resolution of the image and the blocks,
value limits, the disposal method enumeration, constructors that raise, and
the construction failures of both modules."""
import io
import sys
import unittest

import format_support as fs
import generated_case as gcase
import support
import test_generated_binding as gb
import test_generated_model as gm

GIF = "quarel.ruzuvud.fileformats.gif"
BLOCKS = GIF + ".blocks"


def wrapper_class(name, clr, blocks=False):
    return ("WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_FileFormats.WrpNs_Gif.%sWrpCs_%s_%s"
            % ("WrpNs_Blocks." if blocks else "", name[:8], clr))


IMAGE = wrapper_class("GifImage", "3D2931E5")
BLOCK = wrapper_class("GifBlock", "EB50D672")
REGISTRY = wrapper_class("GifBlocksRegistry", "95FF7422")
IBLOCK = wrapper_class("IGifBlock", "2AA6F476")
FRAME = wrapper_class("GifFrameBlock", "EA3D4B99", True)
CONTROL = wrapper_class("GifGraphicsControlBlock", "BD2AC3E9", True)
COMMENT = wrapper_class("GifCommentBlock", "EC947A6D", True)
APPLICATION = wrapper_class("GifApplicationExtensionBlock", "0458F0C1", True)
UNKNOWN = wrapper_class("GifUnknownExtensionBlock", "DE8312B6", True)
PLAIN = wrapper_class("GifPlainTextRenderingBlock", "5A7419D1", True)


class GifStructureTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        import quarel.ruzuvud as r
        cls.r = r
        cls.model = dict((m["name"], m) for m in gm.load_model()["modules"])
        cls.gif, cls.blocks = sys.modules[GIF], sys.modules[BLOCKS]

    def test_the_package_and_its_child(self):
        import quarel.ruzuvud.fileformats as ff
        self.assertIs(ff.gif, self.gif)
        self.assertIs(self.gif.blocks, self.blocks)
        self.assertEqual((self.gif.__package__, self.gif.__path__), (GIF, []))
        self.assertEqual(self.blocks.__package__, GIF)
        self.assertFalse(hasattr(self.blocks, "__path__"))
        for module, want in ((self.gif, ["blocks", "DisposalMethod", "GifBlock", "GifBlocksRegistry",
                                         "GifImage", "IGifBlock", "IGifBlockLoaderDescriptor"]),
                             (self.blocks, ["GifApplicationExtensionBlock", "GifCommentBlock",
                                            "GifFrameBlock", "GifGraphicsControlBlock",
                                            "GifPlainTextRenderingBlock",
                                            "GifUnknownExtensionBlock"])):
            with self.subTest(module.__name__):
                info = self.model[module.__name__]
                own = [k for k in vars(module) if not k.startswith("__")]
                self.assertEqual(own, want)
                self.assertEqual(own, [c.rpartition(".")[2] for c in info["children"]] +
                                 info["enums"] + info["types"])
        self.assertEqual(self.model[GIF]["foreign_interfaces"][0],
                         "quarel.ruzuvud._wrpgen._interop._IDisposableWrapper")
        self.assertEqual(self.model[BLOCKS]["foreign_interfaces"][:2],
                         [GIF + ".IGifBlock", "quarel.ruzuvud._wrpgen._interop._IDisposableWrapper"])

    def test_bases_and_interface_sets(self):
        from quarel.ruzuvud._wrpgen import _interop
        from quarel.ruzuvud import xmp
        r, g, b = self.r, self.gif, self.blocks
        raster = [r.IObjectWithBounds, r.IRasterImageArgb32PixelLoader,
                  r.IRasterImageRawDataLoader, xmp.IHasXmpData, r.IHasMetadata]
        disposable = _interop._IDisposableWrapper
        cases = [(g.GifImage, r.RasterCachedMultipageImage,
                  raster + [r.IMultipageImage, r.IMultipageImageExt, disposable]),
                 (b.GifFrameBlock, r.RasterCachedImage,
                  raster + [g.IGifBlock, r.IAnimationFrame, disposable]),
                 (g.GifBlock, object, [g.IGifBlock])]
        cases += [(getattr(b, n), g.GifBlock, [g.IGifBlock])
                  for n in ("GifApplicationExtensionBlock", "GifCommentBlock",
                            "GifGraphicsControlBlock", "GifPlainTextRenderingBlock",
                            "GifUnknownExtensionBlock")]
        for cls, base, interfaces in cases:
            with self.subTest(cls.__name__):
                self.assertIs(cls.__base__, base)
                self.assertEqual(vars(cls)["_additional_interfaces"], set(interfaces))
                self.assertEqual(vars(cls)["_implicit_interfaces"], set(interfaces))
                self.assertIsNone(vars(cls)["_quarel_clr_host"])
                self.assertIsNone(vars(cls)["_quarel_clr_castable_obj"])
                self.assertEqual("__enter__" in vars(cls), disposable in interfaces)
        for cls in (g.GifBlocksRegistry, g.IGifBlock, g.IGifBlockLoaderDescriptor):
            with self.subTest(cls.__name__):
                self.assertNotIn("_additional_interfaces", vars(cls))
                self.assertIsNone(vars(cls)["_quarel_clr_host"])

    def test_static_constants_stand_where_their_installers_put_them(self):
        b, g = self.blocks, self.gif
        want = {"GifApplicationExtensionBlock": ["BLOCK_HEADER_SIZE", "EXTENSION_LABEL", "BLOCK_SIZE",
                                                 "APPLICATION_IDENTIFIER_SIZE",
                                                 "APPLICATION_AUTHENTICATION_CODE_SIZE"],
                "GifCommentBlock": ["EXTENSION_LABEL", "BLOCK_HEADER_SIZE"],
                "GifFrameBlock": ["EXTENSION_LABEL", "IMAGE_DESCRIPTOR_SIZE"],
                "GifGraphicsControlBlock": ["BLOCK_HEADER_SIZE", "EXTENSION_LABEL", "SUB_BLOCK_SIZE"],
                "GifPlainTextRenderingBlock": ["EXTENSION_LABEL", "BLOCK_SIZE", "SUB_BLOCK_SIZE"],
                "GifUnknownExtensionBlock": []}
        for name, fields in want.items():
            with self.subTest(name):
                own = [k for k in vars(getattr(b, name)) if k.isupper()]
                self.assertEqual(own, fields)
        self.assertEqual([k for k in vars(g.GifBlock) if k.isupper()], ["EXTENSION_INTRODUCER"])
        self.assertIn("registered_descriptors", vars(g.GifBlocksRegistry))
        self.assertIn("is_changed", dir(b.GifUnknownExtensionBlock))
        self.assertIn("EXTENSION_INTRODUCER", dir(b.GifUnknownExtensionBlock))

    def test_the_disposal_method_enumeration(self):
        dm = self.gif.DisposalMethod
        self.assertEqual([(m.name, int(m)) for m in dm],
                         [("NONE", 0), ("PRESERVE", 1), ("RESTORE", 2), ("PREVIUOS", 3),
                          ("UNDEFINED", 4)])
        self.assertIs(dm(3), dm.PREVIUOS)
        self.assertEqual(dm.__module__, GIF)
        self.assertEqual(vars(dm)["_quarel_clr_castable_obj"], Ellipsis)
        with self.assertRaises(ValueError):
            dm(7)


class GifBehaviourTest(gcase.GeneratedTestCase):

    @classmethod
    def setUpClass(cls):
        super(GifBehaviourTest, cls).setUpClass()
        cls.g, cls.b = sys.modules[GIF], sys.modules[BLOCKS]

    def reached(self, call):
        self.gen.clear_calls()
        call()
        return self.entries()[-1]

    def frame(self):
        return self.b.GifFrameBlock(4, 4)

    def asked(self):
        """The classes whose btp_IsAssignable the runtime was asked."""
        return [c[0] for c in self.control.call_log() if c[1] == "btp_IsAssignable"]

    def test_types_without_constructor(self):
        g = self.g
        for cls in (g.GifBlock, g.GifBlocksRegistry, g.IGifBlock, g.IGifBlockLoaderDescriptor):
            with self.subTest(cls.__name__):
                with self.assertRaisesRegex(TypeError, "^type has no available constructor$"):
                    cls()

    def test_constructors_reach_their_candidate(self):
        g, b = self.g, self.b
        frame, img = self.frame(), self.gen.instance(self.r.RasterImage, "Quarel.Ruzuvud.RasterImage")
        dm = g.DisposalMethod.RESTORE
        cases = [(lambda: g.GifImage(frame), "ctor_001_GifImage"),
                 (lambda: g.GifImage(frame, None), "ctor_000_GifImage"),
                 (lambda: g.GifImage(frame, None, False, 1, 2, 3, True), "ctor_002_GifImage"),
                 (lambda: b.GifFrameBlock(100, 50), "ctor_000_GifFrameBlock"),
                 (lambda: b.GifFrameBlock(width=100, height=50), "ctor_000_GifFrameBlock"),
                 (lambda: b.GifFrameBlock(1, 2, 3, 4), "ctor_001_GifFrameBlock"),
                 (lambda: b.GifFrameBlock(1, 2, 3, 4, None, True, False, 8), "ctor_002_GifFrameBlock"),
                 (lambda: b.GifFrameBlock(None), "ctor_003_GifFrameBlock"),
                 (lambda: b.GifFrameBlock(img, 1, 2), "ctor_004_GifFrameBlock"),
                 (lambda: b.GifFrameBlock(io.BytesIO()), "ctor_006_GifFrameBlock"),
                 (lambda: b.GifFrameBlock(io.BytesIO(), 0, 0, True, True, 8), "ctor_008_GifFrameBlock"),
                 (lambda: b.GifFrameBlock("a.gif"), "ctor_009_GifFrameBlock"),
                 (lambda: b.GifFrameBlock("a.gif", 65535, 0), "ctor_010_GifFrameBlock"),
                 (lambda: b.GifGraphicsControlBlock(), "ctor_000_GifGraphicsControlBlock"),
                 (lambda: b.GifGraphicsControlBlock(1, 2, 3), "ctor_001_GifGraphicsControlBlock"),
                 (lambda: b.GifGraphicsControlBlock(1, False, 3, True, dm),
                  "ctor_002_GifGraphicsControlBlock"),
                 (lambda: b.GifCommentBlock(), "ctor_000_GifCommentBlock"),
                 (lambda: b.GifCommentBlock(comment="text"), "ctor_001_GifCommentBlock"),
                 (lambda: b.GifCommentBlock(None), "ctor_001_GifCommentBlock"),
                 (lambda: b.GifApplicationExtensionBlock("abc", b"", bytearray()),
                  "ctor_001_GifApplicationExtensionBlock"),
                 (lambda: b.GifUnknownExtensionBlock(255, b""), "ctor_001_GifUnknownExtensionBlock"),
                 (lambda: b.GifUnknownExtensionBlock(extension_label=0, data=None),
                  "ctor_001_GifUnknownExtensionBlock"),
                 (lambda: b.GifPlainTextRenderingBlock(0, 0, 65535, 1, 8, 8, 1, 0, memoryview(b"x")),
                  "ctor_001_GifPlainTextRenderingBlock")]
        for call, entry in cases:
            with self.subTest(entry):
                self.assertEqual(self.reached(call)[1], entry)

    def test_no_candidate_gives_every_message_in_order(self):
        g, b = self.g, self.b
        frame = self.frame()
        cases = [(lambda: g.GifImage(), 3, None),
                 (lambda: g.GifImage(frame, None, False, 1, 2, 3), 3, None),
                 (lambda: g.GifImage(frame, None, False, 256, 2, 3, True), 3,
                  (2, "value '256' is out of the UINT8 range")),
                 (lambda: b.GifFrameBlock(65536, 1), 12, (0, "value '65536' is out of the UINT16 range")),
                 (lambda: b.GifFrameBlock(True, 1), 12, (0, "integer argument expected, got 'bool'")),
                 (lambda: b.GifGraphicsControlBlock(1, True, 3), 3, None),
                 (lambda: b.GifGraphicsControlBlock(1, False, 3, True, 2), 3,
                  (2, "can't build DisposalMethod value from 'int'")),
                 (lambda: b.GifCommentBlock(5), 2, (1, "can't build String from 'int'")),
                 (lambda: b.GifUnknownExtensionBlock(256, b""), 2,
                  (1, "value '256' is out of the UINT8 range")),
                 (lambda: b.GifUnknownExtensionBlock(True, b""), 2,
                  (1, "integer argument expected, got 'bool'")),
                 (lambda: b.GifApplicationExtensionBlock("abc", "x", b""), 2,
                  (1, "can't build byte[] from 'str'")),
                 (lambda: b.GifPlainTextRenderingBlock(0, 0, 65536, 1, 8, 8, 1, 0, b""), 2,
                  (1, "value '65536' is out of the UINT16 range"))]
        for call, count, message in cases:
            with self.subTest(count=count, message=message):
                self.gen.clear_calls()
                with self.assertRaises(TypeError) as cm:
                    call()
                self.assertEqual(len(cm.exception.args[0]), count)
                if message:
                    self.assertEqual(cm.exception.args[0][message[0]], message[1])
                self.assertEqual([e for c, e in self.entries() if e.startswith("ctor_")], [])

    def test_groups_try_own_candidates_then_the_inherited_attempts(self):
        r = self.r
        image, frame = self.g.GifImage(self.frame()), self.frame()
        settings = r.ImageResizeSettings()
        cases = [(lambda: image.resize(10, 20), "WrpCs_Image_", "call_000_Resize"),
                 (lambda: image.resize(10, 20, r.ResizeType.NEAREST_NEIGHBOUR_RESAMPLE), IMAGE,
                  "call_000_Resize"),
                 (lambda: image.resize(10, 20, settings), IMAGE, "call_001_Resize"),
                 (lambda: image.adjust_gamma(1.5), IMAGE, "call_000_AdjustGamma"),
                 (lambda: image.adjust_gamma(1, 2, 3), IMAGE, "call_001_AdjustGamma"),
                 (lambda: image.crop(1, 2, 3, 4), "WrpCs_RasterCa_", "call_001_Crop"),
                 (lambda: image.binarize_bradley(1.0), IMAGE, "call_000_BinarizeBradley"),
                 (lambda: image.binarize_bradley(1.0, 3), "WrpCs_RasterCa_",
                  "call_000_BinarizeBradley"),
                 (lambda: image.rotate(90.0), "WrpCs_RasterIm_", "call_001_Rotate"),
                 (lambda: image.dither(r.DitheringMethod(0), 8), "WrpCs_RasterIm_", "call_000_Dither"),
                 (lambda: image.set_frame_time(65535), IMAGE, "call_000_SetFrameTime"),
                 (lambda: frame.resize(1, 2), "WrpCs_Image_", "call_000_Resize"),
                 (lambda: frame.resize(1, 2, settings), FRAME, "call_000_Resize"),
                 (lambda: frame.resize(1, 2, r.ResizeType.NEAREST_NEIGHBOUR_RESAMPLE),
                  "WrpCs_RasterCa_", "call_000_Resize"),
                 (lambda: frame.replace_non_transparent_colors(-1), FRAME,
                  "call_000_ReplaceNonTransparentColors"),
                 (lambda: frame.replace_color(r.Color.from_argb(1), 2, r.Color.from_argb(3)),
                  "WrpCs_RasterIm_", "call_000_ReplaceColor")]
        for call, owner, entry in cases:
            with self.subTest(entry, owner=owner):
                clr_class, got = self.reached(call)
                self.assertEqual(got, entry)
                self.assertIn(owner, clr_class)
        for call, count in ((lambda: image.resize(), 3), (lambda: image.adjust_gamma(), 2),
                            (lambda: frame.replace_non_transparent_colors(0xFF000000), 2)):
            with self.subTest(count=count):
                with self.assertRaises(TypeError) as cm:
                    call()
                self.assertEqual(len(cm.exception.args[0]), count)
        with self.assertRaisesRegex(OverflowError, "^value '65536' is out of the UINT16 range$"):
            image.set_frame_time(65536)

    def test_the_block_interface_converter(self):
        g, b = self.g, self.b
        image = g.GifImage(self.frame())
        comment = b.GifCommentBlock("c")
        for block in (None, comment, self.frame(), b.GifGraphicsControlBlock()):
            with self.subTest(type(block).__name__):
                self.gen.clear_calls()
                self.control.clear_call_log()
                image.add_block(block)
                self.assertEqual(self.entries(), [(IMAGE, "call_000_AddBlock")])
                self.assertEqual(self.asked(), [])
        # a wrapper of another type is put to the CLR side
        foreign = self.gen.instance(self.r.RasterImage, "Quarel.Ruzuvud.FileFormats.Gif.Blocks.GifFrameBlock")
        self.gen.clear_calls()
        self.control.clear_call_log()
        image.insert_block(0, foreign)
        self.assertEqual(self.asked(), [IBLOCK])
        self.assertEqual(self.entries(), [(IMAGE, "call_000_InsertBlock")])
        unrelated = self.gen.instance(self.r.RasterImage, "Quarel.Ruzuvud.RasterImage")
        for value, name in ((unrelated, "RasterImage"), (5, "int")):
            with self.subTest(name):
                with self.assertRaisesRegex(TypeError, "^can't build IGifBlock value from '.*%s'$" % name):
                    image.remove_block(value)

    def test_interface_results_come_back_as_their_registered_types(self):
        g, b = self.g, self.b
        for clr, want in (("Quarel.Ruzuvud.FileFormats.Gif.Blocks.GifCommentBlock", b.GifCommentBlock),
                          ("Quarel.Ruzuvud.FileFormats.Gif.Blocks.GifFrameBlock", b.GifFrameBlock),
                          ("Quarel.Ruzuvud.RasterImage", g.IGifBlock)):
            with self.subTest(clr):
                self.gen.script(REGISTRY, "call_000_LoadBlockByFirstSupportedDescriptor",
                                new_object=clr, count=1)
                got = g.GifBlocksRegistry.load_block_by_first_supported_descriptor(io.BytesIO(), None)
                self.assertIs(type(got), want)
        self.assertIsNone(g.GifBlocksRegistry.get_first_supported_descriptor_by_type_name(None))
        with self.assertRaisesRegex(TypeError, "^can't build String from 'int'$"):
            g.GifBlocksRegistry.get_first_supported_descriptor_by_type_name(1)
        self.gen.clear_calls()
        g.GifBlocksRegistry.register_opener(None)
        self.assertEqual(self.entries(), [(REGISTRY, "call_000_RegisterOpener")])

    def test_the_static_registry_casts_nothing(self):
        reg = self.g.GifBlocksRegistry
        img = self.gen.instance(self.r.RasterImage, "Quarel.Ruzuvud.RasterImage")
        self.gen.clear_calls()
        for arg in (img, 1, None):
            with self.subTest(arg=arg):
                self.assertIs(reg._is_assignable(arg), False)
                for result in (reg._cast_to(arg), reg._cast_as(arg)):
                    self.assertEqual((result.status, result.value), (0, None))
                with self.assertRaisesRegex(TypeError, "^cannot convert from  '.*%s' to "
                                            "'%s.GifBlocksRegistry'$" % (type(arg).__name__, GIF)):
                    reg._reinterpret_obj(arg)
        self.assertEqual(self.entries(), [])
        with self.assertRaisesRegex(TypeError, "^cannot convert from  '.*int' to '%s.IGifBlock'$" % GIF):
            self.g.IGifBlock._reinterpret_obj(1)

    def test_static_constants_are_read_from_the_clr_on_every_access(self):
        g, b = self.g, self.b
        comment = b.GifCommentBlock()
        self.gen.clear_calls()
        for owner in (g.GifBlock, b.GifCommentBlock, comment, b.GifUnknownExtensionBlock):
            self.assertIsInstance(owner.EXTENSION_INTRODUCER, int)
        self.assertEqual(self.entries(), [(BLOCK, "getsa_ExtensionIntroducer")] * 4)
        # the frame block is no GifBlock
        self.assertFalse(hasattr(b.GifFrameBlock, "EXTENSION_INTRODUCER"))
        self.gen.clear_calls()
        b.GifFrameBlock.EXTENSION_LABEL
        b.GifFrameBlock.EXTENSION_LABEL
        self.assertEqual(self.entries(), [(FRAME, "getsa_ExtensionLabel")] * 2)
        self.gen.script(FRAME, "getsa_ExtensionLabel", value=-5, count=1)
        self.assertEqual(b.GifFrameBlock.EXTENSION_LABEL, -5)     # Int32 here
        self.gen.script(COMMENT, "getsa_ExtensionLabel", value=255, count=1)
        self.assertEqual(comment.EXTENSION_LABEL, 255)             # Byte on the other blocks

    def test_property_values_and_refusals(self):
        g, b = self.g, self.b
        image, frame = g.GifImage(self.frame()), self.frame()
        control, text = b.GifGraphicsControlBlock(), b.GifPlainTextRenderingBlock()
        unknown = b.GifUnknownExtensionBlock()
        dm = g.DisposalMethod
        for obj, name, value in ((image, "loops_count", -2 ** 31), (image, "background_color_index", 255),
                                 (control, "delay_time", 65535), (control, "disposal_method", dm.PREVIUOS),
                                 (frame, "left", 65535), (frame, "frame_time", 7),
                                 (text, "text_grid_width", 65535), (unknown, "is_changed", True),
                                 (b.GifCommentBlock(), "comment", "text")):
            with self.subTest(name):
                setattr(obj, name, value)
                got = getattr(obj, name)
                self.assertEqual(got, value)
                self.assertIs(type(got), type(value))
        refusals = [(image, "loops_count", 2 ** 31, OverflowError, "value '2147483648' is out of the INT32 range"),
                    (image, "background_color_index", 256, OverflowError,
                     "value '256' is out of the UINT8 range"),
                    (image, "background_color_index", -1, OverflowError, None),
                    (image, "background_color", None, TypeError, "can't build Color value from 'NoneType'"),
                    (image, "active_frame", unknown, TypeError, None),
                    (control, "delay_time", 65536, OverflowError, "value '65536' is out of the UINT16 range"),
                    (control, "disposal_method", 1, TypeError, "can't build DisposalMethod value from 'int'"),
                    (control, "has_transparent_color", 1, TypeError, "can't build bool from 'int'"),
                    (unknown, "is_changed", 1, TypeError, "can't build bool from 'int'"),
                    (frame, "left", 70000, OverflowError, "value '70000' is out of the UINT16 range"),
                    (frame, "interlaced", 1, TypeError, "can't build bool from 'int'"),
                    (text, "text_foreground_color_index", 256, OverflowError,
                     "value '256' is out of the UINT8 range"),
                    (unknown, "unknown_data", "x", TypeError, "can't build byte[] from 'str'")]
        for obj, name, value, error, message in refusals:
            with self.subTest(name, value=value):
                self.gen.clear_calls()
                with self.assertRaises(error) as cm:
                    setattr(obj, name, value)
                if message:
                    self.assertEqual(str(cm.exception), message)
                self.assertEqual(self.entries(), [])
        with self.assertRaises(AttributeError):
            frame.width = 3
        for obj, name in ((control, "delay_time"), (image, "loops_count"), (unknown, "unknown_data")):
            with self.subTest("del", name=name):
                self.gen.clear_calls()
                with self.assertRaises((TypeError, AttributeError)):
                    delattr(obj, name)
                self.assertEqual(self.entries(), [])
        unknown.unknown_data = None
        self.assertEqual(list(self.gen.calls()[-1][2][1:]), [None])
        self.assertIsNone(frame.control_block)
        self.gen.script(FRAME, "get_ControlBlock", count=2,
                        new_object="Quarel.Ruzuvud.FileFormats.Gif.Blocks.GifGraphicsControlBlock")
        self.assertIs(type(frame.control_block), b.GifGraphicsControlBlock)
        self.assertIsNot(frame.control_block, frame.control_block)
        self.assertIs(type(frame.disposal_method), self.r.AnimationDisposalMethods)

    def test_flags_helpers_take_members_only(self):
        b, dm = self.b, self.g.DisposalMethod
        with self.assertRaisesRegex(TypeError, "^can't build DisposalMethod value from 'int'$"):
            b.GifGraphicsControlBlock.create_flags(True, False, 3)
        self.gen.clear_calls()
        self.gen.script(CONTROL, "call_000_CreateFlags", value=255, count=1)
        self.assertEqual(b.GifGraphicsControlBlock.create_flags(True, False, dm.RESTORE), 255)
        self.assertEqual(list(self.gen.calls()[-1][2]), [True, False, 2])
        self.assertIsInstance(b.GifFrameBlock.create_flags(None, False, True), int)


class GifConstructionFailureTest(gcase.GeneratedTestCase):

    def test_a_raising_constructor_keeps_no_handle(self):
        b = sys.modules[BLOCKS]
        g = sys.modules[GIF]
        frame = b.GifFrameBlock(2, 2)
        for cls, clr, entry, args in ((b.GifCommentBlock, COMMENT, "ctor_001_GifCommentBlock", ("c",)),
                                      (b.GifFrameBlock, FRAME, "ctor_000_GifFrameBlock", (1, 2)),
                                      (g.GifImage, IMAGE, "ctor_001_GifImage", (frame,)),
                                      (b.GifApplicationExtensionBlock, APPLICATION,
                                       "ctor_001_GifApplicationExtensionBlock", ("a", b"", b""))):
            with self.subTest(entry):
                self.assert_raising_constructor_keeps_no_handle(cls, clr, entry, args)

    def test_repeated_use_leaks_no_handle(self):
        b = sys.modules[BLOCKS]
        g = sys.modules[GIF]

        def once():
            frame = b.GifFrameBlock(2, 2)
            image = g.GifImage(frame, None)
            image.add_block(b.GifCommentBlock("c"))
            image.active_frame = frame
            image.active_frame
            frame.control_block
            self.gen.script(REGISTRY, "call_000_LoadBlockByFirstSupportedDescriptor",
                            new_object="Quarel.Ruzuvud.FileFormats.Gif.Blocks.GifCommentBlock", count=1)
            g.GifBlocksRegistry.load_block_by_first_supported_descriptor(None, None)
            try:
                b.GifFrameBlock(65536, 1)
            except TypeError:
                pass
            b.GifApplicationExtensionBlock("a", b"x", bytearray(b"y")).application_data = b"z"

        fs.assert_repeats_keep_handles(self, once)


@support.standin_only(support.MISSING_METHOD)
class BlockValidityTest(unittest.TestCase):
    """A failed binding of the block model, each in a fresh interpreter."""

    SCRIPT = gb.ValidityTest.SCRIPT
    run_case = gb.ValidityTest.run_case
    CASES = """
g = r.fileformats.gif
b = g.blocks
frame = b.GifFrameBlock(2, 2)
image = g.GifImage(frame)
show("GifBlock", g.GifBlock._type_of)
show("GifCommentBlock", b.GifCommentBlock)
show("GifUnknownExtensionBlock", lambda: b.GifUnknownExtensionBlock.__new__(b.GifUnknownExtensionBlock))
show("constant", lambda: b.GifCommentBlock.EXTENSION_INTRODUCER)
show("IGifBlock", g.IGifBlock._type_of)
show("listed", lambda: image.add_block(frame))
foreign = r.Image._cast_as(frame).value
show("foreign", lambda: image.add_block(foreign))
show("frame", lambda: b.GifFrameBlock(2, 2))
"""

    def test_the_base_block_and_the_block_interface(self):
        chained = "one or more refereced type is not initialized"
        cases = [(BLOCK, "get_IsChanged",
                  {"GifBlock": None, "GifCommentBlock": chained, "GifUnknownExtensionBlock": chained,
                   "constant": None, "IGifBlock": "ok", "listed": "ok", "frame": "ok"}),
                 (IBLOCK, "btp_IsAssignable",
                  {"GifBlock": "ok", "GifCommentBlock": "ok", "IGifBlock": None, "listed": "ok",
                   "foreign": None, "frame": "ok"})]
        for clr, entry, want in cases:
            with self.subTest(entry):
                lines = self.run_case(clr, entry, self.CASES)
                message = gb.missing_message(clr, entry)
                for label, outcome in want.items():
                    if outcome == "ok":
                        self.assertIn([label + " ok"], lines)
                    elif outcome is None:
                        self.assertIn([label, message, "None"], lines)
                    else:
                        self.assertIn([label, outcome, "TypeError: " + message], lines)


class EnumerationLifetimeTest(unittest.TestCase):

    def test_the_converters_keep_the_class_the_module_dropped(self):
        res = support.run_python("""
            import gc, weakref
            import quarel.ruzuvud as r
            g = r.fileformats.gif
            alive = weakref.ref(g.DisposalMethod)
            del g.DisposalMethod
            gc.collect()
            block = g.blocks.GifGraphicsControlBlock()
            got = block.disposal_method
            block.disposal_method = type(got).RESTORE
            print(alive() is type(got), got.name, type(got).__module__)
        """)
        self.assertEqual(res.returncode, 0, res)
        self.assertEqual(res.stdout.split(), ["True", "NONE", GIF])


MODULE, TYPE = fs.MODULE_ERROR, fs.TYPE_ERROR
SECOND = """
import os
os.environ.pop("RZV_TEST_FAIL")
import quarel.ruzuvud as r
import quarel.ruzuvud.fileformats.gif.blocks as b
print("second:", r.fileformats.gif.blocks is b, int(r.fileformats.gif.DisposalMethod.PREVIUOS),
      sorted(k for k in vars(b.GifFrameBlock) if k.isupper()),
      r.fileformats.bmp.structures.CieCoordinates.__module__)
failed = False
"""


@fs.needs_seams
class RasterModuleFailureTest(unittest.TestCase):
    """The format modules' construction failed step by step; a second import
    in the same interpreter then builds everything."""

    def test_each_failure_then_a_second_import(self):
        cases = [
            ("create:" + BLOCKS, [MODULE % (-1003, BLOCKS)]),
            ("child:blocks", [MODULE % (-1002, GIF + "," + BLOCKS)]),
            ("child:structures", [MODULE % (-1002, "quarel.ruzuvud.fileformats.bmp,"
                                            "quarel.ruzuvud.fileformats.bmp.structures")]),
            ("ready:" + GIF + ".IGifBlock", [TYPE % (-1015, GIF + ".IGifBlock")]),
            ("ready:" + BLOCKS + ".GifFrameBlock", [TYPE % (-1015, BLOCKS + ".GifFrameBlock")]),
            ("enum:DisposalMethod", [TYPE % (-1013, GIF + ".DisposalMethod")]),
            ("enum.add:DisposalMethod", [TYPE % (-1014, GIF + "," + GIF + ".DisposalMethod")]),
            ("interfaces:GifFrameBlock", [TYPE % (-1017, BLOCKS + ".GifFrameBlock")]),
            ("implicit:GifBlock", [TYPE % (-1018, GIF + ".GifBlock")]),
            ("host:IGifBlockLoaderDescriptor", [TYPE % (-1016, GIF + ".IGifBlockLoaderDescriptor")]),
            ("castable:GifBlocksRegistry", [TYPE % (-1021, GIF + ".GifBlocksRegistry")]),
            ("add:GifImage", [TYPE % (-1014, GIF + "," + GIF + ".GifImage")]),
            ("static:IMAGE_DESCRIPTOR_SIZE",
             [TYPE % (-1020, BLOCKS + ".GifFrameBlock,IMAGE_DESCRIPTOR_SIZE")]),
            ("static:EXTENSION_INTRODUCER", [TYPE % (-1020, GIF + ".GifBlock,EXTENSION_INTRODUCER")]),
            ("static:registered_descriptors",
             [TYPE % (-1020, GIF + ".GifBlocksRegistry,registered_descriptors")]),
            ("path:" + GIF, [MODULE % (-1022, GIF)]),
            ("package:" + BLOCKS, [MODULE % (-1022, BLOCKS)]),
            ("create:quarel.ruzuvud.fileformats.bmp.structures",
             [MODULE % (-1003, "quarel.ruzuvud.fileformats.bmp.structures")]),
            ("enum:PngColorType", [TYPE % (-1013, "quarel.ruzuvud.fileformats.png.PngColorType")]),
            ("static:BITMAP_INFO_HEADER_SIZE_V5",
             [TYPE % (-1020, "quarel.ruzuvud.fileformats.bmp.BitmapCoreHeader,BITMAP_INFO_HEADER_SIZE_V5")]),
            ("implicit:JpegImage", [TYPE % (-1018, "quarel.ruzuvud.fileformats.jpeg.JpegImage")]),
            ("add:TgaImage", [TYPE % (-1014, "quarel.ruzuvud.fileformats.tga,"
                                     "quarel.ruzuvud.fileformats.tga.TgaImage")]),
        ]
        fs.assert_seam_reports(self, cases, then=SECOND, left=True, returncode=0,
                               tail=["second: True 3 ['EXTENSION_LABEL', 'IMAGE_DESCRIPTOR_SIZE'] "
                                     "quarel.ruzuvud.fileformats.bmp.structures"])


if __name__ == "__main__":
    unittest.main()
