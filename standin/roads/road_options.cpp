// The rules of BmpOptions and PngOptions (ApngOptions among them): what a
// fresh one reads back, what a copy takes, which settings are written and
// which refused, and the resolution their resolution_settings set.
#include <string>

#include "standin/generated.h"

#include "image_road.h"

namespace standin::road {

namespace {

using standin::gen::Call;
using standin::gen::Value;

constexpr const char k_png_options_class[] =
    "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_ImageOptions.WrpCs_PngOptio_6C31320E";
constexpr const char k_apng_options_class[] =
    "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_ImageOptions.WrpCs_ApngOpti_5DBF322B";
constexpr const char k_bmp_options_class[] =
    "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_ImageOptions.WrpCs_BmpOptio_D2861A06";
// These two are the only values of ColorType that png_bits accepts: 2 gives 24 bits a pixel, 6
// gives 32.
constexpr int64_t k_png_truecolor = 2;
constexpr int64_t k_png_truecolor_with_alpha = 6;

// The depth a fresh BmpOptions asks for and reads back: 32 bits, which keep
// every image's colours and alpha.
constexpr int64_t k_bmp_default_bits = 32;

// What a fresh PngOptions asks for and reads back: 8-bit truecolour with
// alpha, no filter, zlib's default level, the kept chunks written again.
constexpr int64_t k_png_default_depth = 8;
constexpr int64_t k_png_no_filter = 0;
constexpr int64_t k_png_default_level = 6;

// Is the options object of that type (or derived from it)?
bool options_are(const standin::Object& options, const char* type) {
    return standin::derives_from(*options.type, standin::type_named(type));
}

// CLR type names, for the type tests of options_are; the k_..._options_class names above are the
// wrapper classes that set_override is given.
constexpr const char k_bmp_options[] = "Quarel.Ruzuvud.ImageOptions.BmpOptions";
constexpr const char k_png_options[] = "Quarel.Ruzuvud.ImageOptions.PngOptions";

// Whether PngOptions ask for alpha: color_type TRUECOLOR or
// TRUECOLOR_WITH_ALPHA (unset: `otherwise`); every other setting is checked
// too: bit_depth 8, filter_type NONE, compression_level 0 to 9, not
// progressive.
bool png_alpha(const standin::Object& options, bool otherwise) {
    // The initial values stand for settings that are not stored: stored_number leaves its output
    // alone when it returns false, and each check below is then skipped.
    int64_t type = 0, depth = k_png_default_depth, filter = k_png_no_filter, level = k_png_default_level;
    bool alpha = otherwise;
    if (stored_number(options, "ColorType", &type)) {
        // png_bits throws for a colour type other than 2 or 6, so this line also refuses those; 2
        // gives 24 and so no alpha, whatever `otherwise` says.
        alpha = png_bits(type) == 32;
    }
    if (stored_number(options, "BitDepth", &depth) && depth != k_png_default_depth) {
        not_supported("bit depth " + std::to_string(depth) + " (only 8 is written)");
    }
    if (stored_number(options, "FilterType", &filter) && filter != k_png_no_filter) {
        not_supported("filter type " + std::to_string(filter) + " (only NONE is written)");
    }
    if (stored_number(options, "CompressionLevel", &level) && (level < 0 || level > 9)) {
        not_supported("compression level " + std::to_string(level) + " (0 to 9 are written)");
    }
    // Only a stored boolean true is refused; an absent value or one of another kind counts as not
    // progressive.
    Value progressive;
    if (standin::gen::stored_property(options, "Progressive", &progressive) && progressive.kind == Value::BOOL &&
        progressive.b) {
        not_supported("progressive (interlaced) output");
    }
    return alpha;
}

Bytes as_bmp(const Bitmap& bmp, const standin::Object& options) {
    Value v;
    int64_t bits = k_bmp_default_bits;
    // The result can be ignored: with no integer stored, bits keeps its 32.
    stored_number(options, "BitsPerPixel", &bits);
    // An absent Compression passes, and so does an integer zero of either signedness; a stored
    // value of any other kind is refused along with the nonzero numbers.
    if (standin::gen::stored_property(options, "Compression", &v) &&
        !((v.kind == Value::UINT && v.u == 0) || (v.kind == Value::INT && v.i == 0))) {
        not_supported("compressed output");
    }
    // Zero leaves the choice to the pixels, through bmp_depth. An explicit 16, say, is refused
    // rather than rounded to a depth that can be written.
    if (bits == 0) {
        bits = bmp_depth(bmp);
    } else if (bits != 24 && bits != 32) {
        not_supported("bits_per_pixel " + std::to_string(bits) + " (24, 32 or 0 only)");
    }
    return encode_bmp(at_depth(bmp, static_cast<int32_t>(bits)));
}

// The file of the pixels as the BmpOptions or PngOptions ask, at the
// pixels' resolution.
Bytes encoded_with(const Bitmap& bmp, const standin::Object& options) {
    // Comes before the branch so that both formats refuse the same settings, and before any
    // encoding work.
    refuse_unwritten(options);
    if (options_are(options, k_bmp_options)) {
        return as_bmp(bmp, options);
    }
    // This call also validates the settings, so it must stay ahead of the encoding: it limits
    // CompressionLevel to 0 to 9, which makes the narrowing to int below lossless. Options without
    // a colour type get alpha.
    const bool alpha = png_alpha(options, true);
    int64_t level = k_png_default_level;
    stored_number(options, "CompressionLevel", &level);
    Value keep;
    // The chunks are dropped only for a stored boolean false; an absent value or one of another
    // kind keeps them.
    const bool keep_chunks = !standin::gen::stored_property(options, "KeepMetadata", &keep) ||
                             keep.kind != Value::BOOL || keep.b;
    return encode_png(bmp, alpha, static_cast<int>(level), keep_chunks);
}











// The settings of a fresh BmpOptions or PngOptions (ApngOptions among
// them), or those of the options it copies.
void store_options_defaults(const ObjectRef& options, bool png) {
    using standin::gen::store_property;
    if (png) {
        store_property(options, "ColorType", Value::of_int(k_png_truecolor_with_alpha));
        store_property(options, "BitDepth", Value::of_int(k_png_default_depth));
        store_property(options, "FilterType", Value::of_int(k_png_no_filter));
        store_property(options, "CompressionLevel", Value::of_int(k_png_default_level));
        store_property(options, "Progressive", Value::of_bool(false));
        store_property(options, "KeepMetadata", Value::of_bool(true));
    } else {
        store_property(options, "BitsPerPixel", Value::of_int(k_bmp_default_bits));
        store_property(options, "Compression", Value::of_uint(0));
    }
}

void new_options(Call& call) {
    // The type comes from the entry point that was called, so this one function serves the
    // parameterless constructors of all three options classes.
    ObjectRef options = standin::new_object(standin::type_named(call.entry().type->clr_name));
    store_options_defaults(options, options_are(*options, k_png_options));
    call.set_result(Value::of_object(options));
}

// PngOptions(png_options), BmpOptions(bmp_options): a copy of its settings.
void copied_options(Call& call) {
    const Value& from = call.args().at(0);
    if (from.kind != Value::OBJECT || !from.obj) {
        null_argument();
    }
    ObjectRef options = standin::new_object(standin::type_named(call.entry().type->clr_name));
    // Defaults go in first and the source's settings over them, so a setting the source does not
    // store still reads back as on fresh options.
    store_options_defaults(options, options_are(*options, k_png_options));
    // One list serves both formats: a name the source does not store is skipped. Settings that
    // cannot be written, such as XmpData, are copied too; refuse_unwritten rejects them only when
    // a file is encoded. A new setting must be added here, or copies lose it.
    for (const char* name : {"ColorType", "BitDepth", "FilterType", "CompressionLevel", "Progressive", "BitsPerPixel",
                             "Compression", "KeepMetadata", "XmpData", "Source", "Palette", "ResolutionSettings",
                             "VectorRasterizationOptions", "BufferSizeHint", "MultiPageOptions", "FullFrame"}) {
        Value v;
        if (standin::gen::stored_property(*from.obj, name, &v)) {
            standin::gen::store_property(options, name, std::move(v));
        }
    }
    call.set_result(Value::of_object(options));
}

void default_compression_level(Call& call) {
    call.set_result(Value::of_int(k_png_default_level));
}


}  // namespace

// Returns false, with *out untouched, when the property is absent or is not an integer (a boolean
// or a float, for example). Callers rely on this by putting their default in *out beforehand.
bool stored_number(const standin::Object& obj, const char* name, int64_t* out) {
    Value v;
    if (!standin::gen::stored_property(obj, name, &v)) {
        return false;
    }
    if (v.kind == Value::INT) {
        *out = v.i;
    } else if (v.kind == Value::UINT) {
        *out = static_cast<int64_t>(v.u);
    } else {
        return false;
    }
    return true;
}

int32_t png_bits(int64_t color_type) {
    if (color_type != k_png_truecolor && color_type != k_png_truecolor_with_alpha) {
        not_supported("color type " + std::to_string(color_type) + " (only truecolour is written)");
    }
    return color_type == k_png_truecolor ? 24 : 32;
}

// The reference points into the object that `options` holds, so it must not outlive that object.
// Options derived from either type are accepted. encoded_with takes whatever is not BmpOptions for
// PngOptions, so other types have to be stopped here.
const standin::Object& options_arg(const Value& options) {
    if (options.kind != Value::OBJECT || !options.obj) {
        null_argument();
    }
    if (!options_are(*options.obj, k_bmp_options) && !options_are(*options.obj, k_png_options)) {
        not_supported("the options are " + options.obj->type->name + ", not BmpOptions or PngOptions");
    }
    return *options.obj;
}

void refuse_unwritten(const standin::Object& options) {
    for (const char* name : {"XmpData", "Palette"}) {
        Value v;
        // A property stored as null passes; only an actual object is refused.
        if (standin::gen::stored_property(options, name, &v) && v.kind == Value::OBJECT && v.obj) {
            not_supported(std::string("the options' ") + name + " (the road writes none)");
        }
    }
}

// Each axis is independent: *x or *y is written only if its property is stored, and one of them is
// enough to return true. The caller must therefore fill both beforehand. A stored value that
// checked_dpi rejects throws instead of being skipped.
bool resolution_of(const standin::Object& options, double* x, double* y) {
    Value settings, dpi;
    if (!standin::gen::stored_property(options, "ResolutionSettings", &settings) ||
        settings.kind != Value::OBJECT || !settings.obj) {
        return false;
    }
    bool set = false;
    if (standin::gen::stored_property(*settings.obj, "HorizontalResolution", &dpi)) {
        *x = checked_dpi(dpi, "HorizontalResolution");
        set = true;
    }
    if (standin::gen::stored_property(*settings.obj, "VerticalResolution", &dpi)) {
        *y = checked_dpi(dpi, "VerticalResolution");
        set = true;
    }
    return set;
}

Bytes with_options(const Bitmap& bmp, const standin::Object& options) {
    // Starting from the pixels' own resolution keeps the axis the options leave out: pixels at 96
    // by 96 with only HorizontalResolution 300 set are written at 300 by 96.
    double x = bmp.dpi_x, y = bmp.dpi_y;
    if (!resolution_of(options, &x, &y)) {
        return encoded_with(bmp, options);
    }
    Bitmap at_resolution = bmp;  // a copy only where the options set the resolution
    at_resolution.dpi_x = x;
    at_resolution.dpi_y = y;
    return encoded_with(at_resolution, options);
}

// The depth for a new image made from options. PNG gives 32 or 24 by its colour type, after
// png_alpha has checked the other settings. For BMP there are no pixels to judge by, so 0 or an
// unset depth becomes 24, where as_bmp would ask bmp_depth; any other depth is returned as stored,
// without a check here.
int64_t created_bits(const standin::Object& options) {
    int64_t bits = 0;
    if (options_are(options, k_png_options)) {
        bits = png_alpha(options, true) ? 32 : 24;
    } else {
        Value v;
        stored_number(options, "BitsPerPixel", &bits);
        if (standin::gen::stored_property(options, "Compression", &v) &&
            !((v.kind == Value::UINT && v.u == 0) || (v.kind == Value::INT && v.i == 0))) {
            not_supported("compressed images");
        }
        bits = bits == 0 ? 24 : bits;
    }
    return bits;
}

bool png_options(const standin::Object& options) {
    return options_are(options, k_png_options);
}

namespace {

// The constructor of the static k_install registers the overrides while the program initialises
// its statics. The entry name picks the overload: ctor_000 makes fresh options, ctor_001 copies
// the ones it is given.
struct Install {
    Install() {
        using standin::gen::set_override;
        set_override(k_png_options_class, "ctor_000_PngOptions", new_options);
        set_override(k_png_options_class, "ctor_001_PngOptions", copied_options);
        set_override(k_png_options_class, "getsa_DefaultCompressionLevel", default_compression_level);
        set_override(k_apng_options_class, "ctor_000_ApngOptions", new_options);
        set_override(k_bmp_options_class, "ctor_000_BmpOptions", new_options);
        set_override(k_bmp_options_class, "ctor_001_BmpOptions", copied_options);
    }
} const k_install;

}  // namespace

}  // namespace standin::road
