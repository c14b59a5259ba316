// The stand-in's main road for real on two simple formats, uncompressed BMP
// and 8-bit PNG (png_road.cpp): Image.load, Image.can_load and
// Image.get_file_format of a file given by path or as a Python binary file
// object (read through the raw I/O callbacks), an image whose width, height,
// bits_per_pixel and bounds are the file's, and save of it (or of a bounds
// rectangle of it) to a path or a Python file object in its own format, or
// with BmpOptions (24 or 32 bits per pixel, 32 when fresh, 0 for the image's
// own depth) or PngOptions (8-bit truecolour, with alpha when fresh); any
// other options type is refused.  A damaged file of a kind the road reads raises
// System.IO.InvalidDataException, a file of another kind
// System.NotSupportedException.  BmpImage and PngImage are made through the
// same road: from a file or stream of their format, as a blank canvas of a
// size, and from an image of the road; Image.create makes a canvas with
// BmpOptions or PngOptions whose source is a FileCreateSource, and writes its
// file.  The images answer their other members themselves (road_image.cpp).
//
// An image made from a path saves itself back to it by save(); save(path,
// over_write) with over_write False refuses a file that exists.  Files are
// read and written through road_files.cpp: whole or not at all, and a failed
// read or write raises what a CLR file stream raises, naming the file.  BMP files are read uncompressed or with the bit fields of the
// road's own layouts, with their resolution; 32-bit ones are written with
// an alpha mask.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "ruzuvud/stream_abi.h"
#include "standin/generated.h"

#include "image_road.h"

namespace {

using standin::Bytes;
using standin::ClrException;
using standin::ObjectRef;
using standin::gen::Call;
using standin::gen::Value;

constexpr const char k_image_class[] = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_Image_4B725488";
constexpr const char k_supporter_class[] = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_DataStre_00263B36";
constexpr const char k_bmp_class[] =
    "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_FileFormats.WrpNs_Bmp.WrpCs_BmpImage_CDC13AD8";
constexpr const char k_png_class[] =
    "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_FileFormats.WrpNs_Png.WrpCs_PngImage_CDB20F7F";
constexpr const char k_bmp_type[] = "Quarel.Ruzuvud.FileFormats.Bmp.BmpImage";
constexpr const char k_png_type[] = "Quarel.Ruzuvud.FileFormats.Png.PngImage";
constexpr uint64_t k_format_unknown = 0;
constexpr uint64_t k_format_bmp = 2;
constexpr uint64_t k_format_png = 16;
constexpr int64_t k_png_truecolor = 2;
constexpr int64_t k_png_truecolor_with_alpha = 6;
constexpr const char k_raster_class[] = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_RasterIm_28C14E6B";
constexpr const char k_png_options_class[] =
    "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_ImageOptions.WrpCs_PngOptio_6C31320E";
constexpr const char k_apng_options_class[] =
    "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_ImageOptions.WrpCs_ApngOpti_5DBF322B";
constexpr const char k_bmp_options_class[] =
    "WrpNs_Quarel.WrpNs_Ruzuvud.WrpNs_ImageOptions.WrpCs_BmpOptio_D2861A06";
// The path of the file an image was loaded from or created with.
constexpr const char k_file[] = "(road file)";
// What an image without a file was made from ("a stream", "another image",
// "a width and height"), for the refusal of save().
constexpr const char k_origin[] = "(road origin)";

using standin::road::Bitmap;
using standin::road::fits;
using standin::road::row_size;
using standin::road::pixel_at;

using standin::road::not_supported;
using standin::road::pixels_of;
using standin::road::Verdict;
using standin::road::checked_dpi;
using standin::road::dpi_of;
using standin::road::per_metre_of;

using standin::road::peek_source;
using standin::road::read_path;
using standin::road::read_source;
using standin::road::write_path;
using standin::road::write_python;

uint32_t u16(const Bytes& b, std::size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8;
}

uint32_t u32(const Bytes& b, std::size_t at) {
    return u16(b, at) | u16(b, at + 2) << 16;
}

// The blue-green-red(-alpha) masks of the bit-field layouts that are the
// road's own layouts: 5-5-5 at 16 bits, 8-8-8 with or without 8 of alpha at
// 32 bits.
constexpr uint32_t k_mask_red = 0x00FF0000, k_mask_green = 0x0000FF00, k_mask_blue = 0x000000FF,
                   k_mask_alpha = 0xFF000000;
constexpr uint32_t k_bi_rgb = 0, k_bi_bitfields = 3, k_bi_alphabitfields = 6;

// Whether `data` is an uncompressed BMP (bit fields of the road's layouts
// included): then `out` holds its pixels.  A 32-bit image without an alpha
// mask whose fourth bytes are all 0 (most writers leave them so) is opaque.
Verdict parse(const Bytes& data, Bitmap* out) {
    if (data.size() < 2 || data[0] != 'B' || data[1] != 'M') {
        return Verdict::refused("no BMP signature");
    }
    if (data.size() < 26) {
        return Verdict::broken("truncated header");
    }
    const uint32_t offset = u32(data, 10);
    const uint32_t header = u32(data, 14);
    int64_t width = 0, height = 0, bits = 0;
    uint32_t compression = k_bi_rgb;
    int32_t per_metre_x = 0, per_metre_y = 0;
    if (header == 12) {
        width = u16(data, 18);
        height = static_cast<int16_t>(u16(data, 20));
        bits = u16(data, 24);
    } else if (header >= 40) {
        if (data.size() < 14 + 40) {
            return Verdict::broken("truncated header");
        }
        width = static_cast<int32_t>(u32(data, 18));
        height = static_cast<int32_t>(u32(data, 22));
        bits = u16(data, 28);
        compression = u32(data, 30);
        per_metre_x = static_cast<int32_t>(u32(data, 38));
        per_metre_y = static_cast<int32_t>(u32(data, 42));
        if (compression != k_bi_rgb && compression != k_bi_bitfields && compression != k_bi_alphabitfields) {
            return Verdict::refused("compressed pixel data");
        }
    } else {
        return Verdict::refused("unknown header");
    }
    // Whether bit fields have an alpha mask.
    bool alpha_masked = false;
    if (compression != k_bi_rgb) {
        // the masks follow a 40-byte header, or are its fields from 52 bytes on
        const std::size_t count = compression == k_bi_alphabitfields || header >= 56 ? 4 : 3;
        if (data.size() < 14 + 40 + 4 * count) {
            return Verdict::broken("truncated header");
        }
        const uint32_t red = u32(data, 54), green = u32(data, 58), blue = u32(data, 62);
        const uint32_t alpha = count == 4 ? u32(data, 66) : 0;
        const bool ours = bits == 32 ? red == k_mask_red && green == k_mask_green && blue == k_mask_blue &&
                                           (alpha == 0 || alpha == k_mask_alpha)
                          : bits == 16 ? red == 0x7C00 && green == 0x03E0 && blue == 0x001F && alpha == 0
                                       : false;
        if (!ours) {
            char text[96];
            std::snprintf(text, sizeof text, "%d-bit bit fields %08X %08X %08X %08X", static_cast<int>(bits),
                          static_cast<unsigned>(red), static_cast<unsigned>(green), static_cast<unsigned>(blue),
                          static_cast<unsigned>(alpha));
            return Verdict::refused(std::string(text) +
                                    " (only 5-5-5 at 16 bits and 8-8-8-8 at 32 bits are read)");
        }
        alpha_masked = bits == 32 && alpha != 0;
    }
    const bool top_down = height < 0;
    if (top_down) {
        height = -height;
    }
    if (width <= 0 || height <= 0 || height > INT32_MAX) {
        return Verdict::broken("bad dimensions");
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        return Verdict::refused("unsupported depth " + std::to_string(bits));
    }
    if (!fits(width, height, bits)) {
        return Verdict::refused("image too large");
    }
    Bitmap bmp;
    bmp.width = static_cast<int32_t>(width);
    bmp.height = static_cast<int32_t>(height);
    bmp.bits = static_cast<int32_t>(bits);
    if (bmp.bits <= 8) {
        uint64_t colours = header >= 40 ? u32(data, 46) : 0;
        if (colours == 0 || colours > (1u << bmp.bits)) {
            colours = 1u << bmp.bits;
        }
        const uint64_t entry = header == 12 ? 3 : 4;
        const uint64_t start = 14 + static_cast<uint64_t>(header);
        if (start + colours * entry > data.size()) {
            return Verdict::broken("truncated palette");
        }
        for (uint64_t i = 0; i < colours; ++i) {
            const std::size_t at = static_cast<std::size_t>(start + i * entry);
            bmp.palette.insert(bmp.palette.end(), {data[at], data[at + 1], data[at + 2], 0});
        }
    }
    const std::size_t stride = static_cast<std::size_t>(row_size(bmp.width, bmp.bits));
    const uint64_t size = static_cast<uint64_t>(stride) * static_cast<uint64_t>(bmp.height);
    if (offset > data.size() || size > data.size() - offset) {
        return Verdict::broken("truncated pixel data");
    }
    bmp.rows.resize(static_cast<std::size_t>(size));
    for (int32_t r = 0; r < bmp.height; ++r) {
        const int32_t from = top_down ? bmp.height - 1 - r : r;
        std::memcpy(bmp.rows.data() + static_cast<std::size_t>(r) * stride,
                    data.data() + offset + static_cast<std::size_t>(from) * stride, stride);
    }
    if (bmp.bits == 32 && !alpha_masked) {
        // uncompressed, the fourth bytes are alpha when one is not 0; bit
        // fields without an alpha mask have none
        bool alpha = false;
        for (std::size_t i = 3; compression == k_bi_rgb && i < bmp.rows.size() && !alpha; i += 4) {
            alpha = bmp.rows[i] != 0;
        }
        if (!alpha) {
            for (std::size_t i = 3; i < bmp.rows.size(); i += 4) {
                bmp.rows[i] = 255;
            }
        }
    }
    bmp.dpi_x = dpi_of(per_metre_x);
    bmp.dpi_y = dpi_of(per_metre_y);
    *out = std::move(bmp);
    return Verdict();
}

void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// A BMP file with bottom-up rows: uncompressed with a 40-byte header, at 32
// bits a 108-byte header with bit fields whose alpha mask tells that the
// fourth bytes are alpha (a fully transparent image stays so).
Bytes encode(const Bitmap& bmp) {
    const bool masked = bmp.bits == 32;
    const uint32_t header = masked ? 108 : 40;
    const uint32_t offset = 14 + header + static_cast<uint32_t>(bmp.palette.size());
    Bytes out;
    out.reserve(offset + bmp.rows.size());
    out.push_back('B');
    out.push_back('M');
    put32(out, offset + static_cast<uint32_t>(bmp.rows.size()));
    put32(out, 0);
    put32(out, offset);
    put32(out, header);
    put32(out, static_cast<uint32_t>(bmp.width));
    put32(out, static_cast<uint32_t>(bmp.height));
    put16(out, 1);
    put16(out, static_cast<uint32_t>(bmp.bits));
    put32(out, masked ? k_bi_bitfields : k_bi_rgb);
    put32(out, static_cast<uint32_t>(bmp.rows.size()));
    put32(out, per_metre_of(bmp.dpi_x));
    put32(out, per_metre_of(bmp.dpi_y));
    put32(out, static_cast<uint32_t>(bmp.palette.size() / 4));
    put32(out, 0);
    if (masked) {
        for (const uint32_t mask : {k_mask_red, k_mask_green, k_mask_blue, k_mask_alpha}) {
            put32(out, mask);
        }
        put32(out, 0x73524742);  // 'sRGB'
        out.resize(14 + header, 0);  // no end points, no gamma
    }
    out.insert(out.end(), bmp.palette.begin(), bmp.palette.end());
    out.insert(out.end(), bmp.rows.begin(), bmp.rows.end());
    return out;
}

// ---- the image's pixels ---------------------------------------------------------------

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

uint64_t format_of(const standin::Object& image) {
    int64_t format = 0;
    stored_number(image, "FileFormat", &format);
    return static_cast<uint64_t>(format);
}

// An image without pixels that has the resolution and kept chunks of `bmp`.
Bitmap described_as(const Bitmap& bmp) {
    Bitmap out;
    out.dpi_x = bmp.dpi_x;
    out.dpi_y = bmp.dpi_y;
    out.kept_chunks = bmp.kept_chunks;
    return out;
}

// The image at `bits` (24 or 32) bits per pixel, without a palette.
Bitmap at_depth(const Bitmap& bmp, int32_t bits) {
    if (bits == bmp.bits) {
        return bmp;
    }
    if (!fits(bmp.width, bmp.height, bits)) {
        not_supported("image too large");
    }
    Bitmap out = described_as(bmp);
    out.width = bmp.width;
    out.height = bmp.height;
    out.bits = bits;
    const std::size_t stride = static_cast<std::size_t>(row_size(bmp.width, bits));
    out.rows.assign(stride * static_cast<std::size_t>(bmp.height), 0);
    const std::size_t step = static_cast<std::size_t>(bits / 8);
    for (int32_t r = 0; r < bmp.height; ++r) {
        for (int32_t x = 0; x < bmp.width; ++x) {
            uint8_t px[4];
            pixel_at(bmp, x, r, px);
            std::memcpy(out.rows.data() + static_cast<std::size_t>(r) * stride + static_cast<std::size_t>(x) * step,
                        px, step);
        }
    }
    return out;
}

// The pixels of an area of the image, at its depth and with its palette.
Bitmap cropped(const Bitmap& bmp, const standin::road::Area& a) {
    if (a.width == 0 || a.height == 0) {
        throw ClrException("System.ArgumentOutOfRangeException",
                           "Specified argument was out of the range of valid values. (Parameter 'boundsRectangle')");
    }
    if (a.x == 0 && a.y == 0 && a.width == bmp.width && a.height == bmp.height) {
        return bmp;
    }
    Bitmap out = described_as(bmp);
    out.width = a.width;
    out.height = a.height;
    out.bits = bmp.bits;
    out.palette = bmp.palette;
    const std::size_t from_stride = static_cast<std::size_t>(row_size(bmp.width, bmp.bits));
    const std::size_t stride = static_cast<std::size_t>(row_size(out.width, out.bits));
    out.rows.assign(stride * static_cast<std::size_t>(out.height), 0);
    for (int32_t y = 0; y < a.height; ++y) {
        // rows are bottom-up: the area's top row y is the image's row a.y + y
        const uint8_t* src = bmp.rows.data() + static_cast<std::size_t>(bmp.height - 1 - (a.y + y)) * from_stride;
        uint8_t* dst = out.rows.data() + static_cast<std::size_t>(a.height - 1 - y) * stride;
        if (bmp.bits >= 8) {
            const std::size_t step = static_cast<std::size_t>(bmp.bits / 8);
            std::memcpy(dst, src + static_cast<std::size_t>(a.x) * step, static_cast<std::size_t>(a.width) * step);
            continue;
        }
        const unsigned mask = (1u << bmp.bits) - 1;
        for (int32_t x = 0; x < a.width; ++x) {
            const int64_t from = static_cast<int64_t>(a.x + x) * bmp.bits, to = static_cast<int64_t>(x) * bmp.bits;
            const unsigned index = (src[from / 8] >> (8 - bmp.bits - from % 8)) & mask;
            dst[to / 8] = static_cast<uint8_t>(dst[to / 8] | index << (8 - bmp.bits - to % 8));
        }
    }
    return out;
}

// A blank canvas (all bits zero); at 8 bits or less with a grey palette.
Bitmap canvas(int64_t width, int64_t height, int64_t bits) {
    if (width <= 0 || height <= 0) {
        throw ClrException("System.ArgumentOutOfRangeException",
                           "Specified argument was out of the range of valid values.");
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        not_supported("bits_per_pixel " + std::to_string(bits));
    }
    if (!fits(width, height, bits)) {
        throw ClrException("System.OutOfMemoryException", "the canvas is too large for the stand-in");
    }
    Bitmap bmp;
    bmp.width = static_cast<int32_t>(width);
    bmp.height = static_cast<int32_t>(height);
    bmp.bits = static_cast<int32_t>(bits);
    bmp.rows.assign(static_cast<std::size_t>(row_size(bmp.width, bmp.bits)) * static_cast<std::size_t>(bmp.height), 0);
    if (bits <= 8) {
        const int colours = 1 << bits;
        for (int i = 0; i < colours; ++i) {
            const uint8_t v = static_cast<uint8_t>(i * 255 / (colours - 1));
            bmp.palette.insert(bmp.palette.end(), {v, v, v, 0});
        }
    }
    return bmp;
}

ObjectRef new_image(Bitmap bmp, int32_t file_bits, uint64_t format) {
    return standin::road::make_image(std::move(bmp), file_bits, format,
                                     format == k_format_png ? k_png_type : k_bmp_type);
}

constexpr const char k_of_image[] = "another image";
constexpr const char k_of_size[] = "a width and height";

// The image, told that it was made from the path (its own file from then
// on, wherever the working folder goes) or the stream `source`.
ObjectRef made_from(const ObjectRef& image, const Value& source) {
    if (source.kind == Value::STRING) {
        standin::gen::store_property(image, k_file, Value::of_string(standin::road::absolute_path(source.s)));
    } else {
        standin::gen::store_property(image, k_origin, Value::of_string(u"a stream"));
    }
    return image;
}

// The image, told what other than a file it was made from.
ObjectRef made_from(const ObjectRef& image, const char* origin) {
    standin::gen::store_property(image, k_origin, Value::of_string(standin::utf16(origin)));
    return image;
}

// ---- reading ---------------------------------------------------------------------------

struct Decoded {
    Bitmap bmp;
    int32_t file_bits = 0;
    uint64_t format = k_format_unknown;
};

// Whether `data` is an image of the road; data that is neither a BMP nor a
// PNG has the format k_format_unknown.
Verdict decode(const Bytes& data, Decoded* out) {
    if (standin::road::is_png(data)) {
        out->format = k_format_png;
        return standin::road::parse_png(data, &out->bmp, &out->file_bits);
    }
    if (data.size() < 2 || data[0] != 'B' || data[1] != 'M') {
        out->format = k_format_unknown;
        return Verdict::refused("neither a BMP nor a PNG image");
    }
    out->format = k_format_bmp;
    const Verdict verdict = parse(data, &out->bmp);
    out->file_bits = out->bmp.bits;
    return verdict;
}

const char* format_name(uint64_t format) {
    return format == k_format_png ? "PNG" : "BMP";
}

// The file's pixels; a file the road does not read is refused, naming the
// file (a stream is "the stream").
Decoded load_pixels(const Value& source, uint64_t only = k_format_unknown) {
    Decoded d;
    const Verdict verdict = decode(read_source(source), &d);
    const std::string file = source.kind == Value::STRING ? "'" + standin::file_name_of(source.s) + "'" : "";
    const std::string what = file.empty() ? "the stream" : "the file " + file;
    if (d.format == k_format_unknown) {
        not_supported(what + (only == k_format_unknown ? " is neither a BMP nor a PNG image"
                                                       : std::string(" is not a ") + format_name(only) + " image"));
    }
    if (only != k_format_unknown && d.format != only) {
        not_supported(what + " is a " + format_name(d.format) + " image, not a " + format_name(only) + " image");
    }
    if (verdict.damaged) {
        throw ClrException("System.IO.InvalidDataException", std::string("damaged ") + format_name(d.format) +
                                                                  " file" + (file.empty() ? "" : " " + file) +
                                                                  ": " + verdict.why);
    }
    if (!verdict.ok()) {
        not_supported(verdict.why + (file.empty() ? "" : " in the file " + file));
    }
    return d;
}

ObjectRef load_image(const Value& source, uint64_t only = k_format_unknown) {
    Decoded d = load_pixels(source, only);
    return made_from(new_image(std::move(d.bmp), d.file_bits, d.format), source);
}

void load(Call& call) {
    call.set_result(Value::of_object(load_image(call.args().at(0))));
}

void can_load(Call& call) {
    Decoded d;
    const Value& source = call.args().at(0);
    bool ok = false;
    if (source.kind == Value::STRING) {
        standin::file_name_of(source.s);  // a path the CLR refuses is no unreadable file
        try {
            ok = decode(read_path(source.s), &d).ok();
        } catch (const ClrException&) {
            ok = false;  // a file that cannot be read cannot be loaded
        }
    } else {
        ok = decode(peek_source(source), &d).ok();
    }
    call.set_result(Value::of_bool(ok));
}

void file_format(Call& call) {
    Decoded d;
    const bool known = decode(peek_source(call.args().at(0)), &d).ok();
    call.set_result(Value::of_uint(known ? d.format : k_format_unknown));
}

// ---- writing ---------------------------------------------------------------------------

// Writes the bytes `encode()` makes to a path or a Python file object; a
// failed save to a path names the file.
template <typename Encode>
void write_target(const Value& target, Encode&& encode, bool over_write = true) {
    if (target.kind == Value::PYTHON && target.py_kind == HK_PYOBJECT) {
        write_python(target.py, encode());
        return;
    }
    if (target.kind != Value::STRING) {
        not_supported("the target is neither a path nor a Python file object");
    }
    try {
        write_path(target.s, encode(), over_write);
    } catch (const ClrException& e) {
        const std::string quoted = "'" + standin::file_name_of(target.s) + "'";
        if (e.message().find(quoted) != std::string::npos) {
            throw;
        }
        throw ClrException(e.type_name(), e.message() + " (saving " + quoted + ")");
    }
}

// The file of the pixels in the format of the road's image `format`.
Bytes own_format(const Bitmap& bmp, uint64_t format) {
    const bool alpha = standin::road::has_alpha(bmp);
    if (format == k_format_png) {
        return standin::road::encode_png(bmp, alpha);
    }
    if (alpha && bmp.bits <= 8) {
        return encode(at_depth(bmp, 32));  // a BMP palette holds no transparency
    }
    return encode(bmp);
}

// save(path or stream): the image in its own format.
void save(Call& call) {
    write_target(call.args().at(0), [&] { return own_format(*pixels_of(*call.self()), format_of(*call.self())); });
}

// save(path, over_write): without over_write an existing file is refused.
void save_over_write(Call& call) {
    write_target(
        call.args().at(0), [&] { return own_format(*pixels_of(*call.self()), format_of(*call.self())); },
        standin::gen::number_as<bool>(call.args().at(1)));
}

// save(): the image in its own format to the file it was loaded from or
// made on.
void save_to_own_file(Call& call) {
    const auto bmp = pixels_of(*call.self());
    Value path, origin;
    if (!standin::gen::stored_property(*call.self(), k_file, &path) || path.kind != Value::STRING) {
        const bool told = standin::gen::stored_property(*call.self(), k_origin, &origin) &&
                          origin.kind == Value::STRING;
        throw ClrException("System.NotSupportedException",
                           "the image was made from " + (told ? standin::utf8(origin.s) : std::string("no file")) +
                               ", not from a file, so it has no file of its own to save to: give save a path or "
                               "a stream");
    }
    write_target(path, [&] { return own_format(*bmp, format_of(*call.self())); });
}

// The depth a fresh BmpOptions asks for and reads back: 32 bits, which keep
// every image's colours and alpha.
constexpr int64_t k_bmp_default_bits = 32;

Bytes as_bmp(const Bitmap& bmp, const standin::Object& options) {
    Value v;
    int64_t bits = k_bmp_default_bits;
    stored_number(options, "BitsPerPixel", &bits);
    if (standin::gen::stored_property(options, "Compression", &v) &&
        !((v.kind == Value::UINT && v.u == 0) || (v.kind == Value::INT && v.i == 0))) {
        not_supported("compressed output");
    }
    if (bits == 0) {
        // the image's own depth; a palette with transparency, which a BMP
        // palette cannot hold, at 32 bits
        bits = bmp.bits <= 8 && standin::road::has_alpha(bmp) ? 32 : bmp.bits;
    } else if (bits != 24 && bits != 32) {
        not_supported("bits_per_pixel " + std::to_string(bits) + " (24, 32 or 0 only)");
    }
    return encode(at_depth(bmp, static_cast<int32_t>(bits)));
}

// What a fresh PngOptions asks for and reads back: 8-bit truecolour with
// alpha, no filter, zlib's default level, the kept chunks written again.
constexpr int64_t k_png_default_depth = 8;
constexpr int64_t k_png_no_filter = 0;
constexpr int64_t k_png_default_level = 6;

// Whether PngOptions ask for alpha: color_type TRUECOLOR or
// TRUECOLOR_WITH_ALPHA (unset: `otherwise`); every other setting is checked
// too: bit_depth 8, filter_type NONE, compression_level 0 to 9, not
// progressive.
bool png_alpha(const standin::Object& options, bool otherwise) {
    int64_t type = 0, depth = k_png_default_depth, filter = k_png_no_filter, level = k_png_default_level;
    bool alpha = otherwise;
    if (stored_number(options, "ColorType", &type)) {
        if (type != k_png_truecolor && type != k_png_truecolor_with_alpha) {
            not_supported("color type " + std::to_string(type) + " (only truecolour is written)");
        }
        alpha = type == k_png_truecolor_with_alpha;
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
    Value progressive;
    if (standin::gen::stored_property(options, "Progressive", &progressive) && progressive.kind == Value::BOOL &&
        progressive.b) {
        not_supported("progressive (interlaced) output");
    }
    return alpha;
}

// Is the options object of that type (or derived from it)?
bool options_are(const standin::Object& options, const char* type) {
    return standin::derives_from(*options.type, standin::type_named(type));
}

constexpr const char k_bmp_options[] = "Quarel.Ruzuvud.ImageOptions.BmpOptions";
constexpr const char k_png_options[] = "Quarel.Ruzuvud.ImageOptions.PngOptions";

const standin::Object& options_arg(const Value& options) {
    if (options.kind != Value::OBJECT || !options.obj) {
        throw ClrException("System.ArgumentNullException", "Value cannot be null.");
    }
    if (!options_are(*options.obj, k_bmp_options) && !options_are(*options.obj, k_png_options)) {
        not_supported("the options are " + options.obj->type->name + ", not BmpOptions or PngOptions");
    }
    return *options.obj;
}

// Refuses options that ask for what the road does not write: an XMP packet
// or a palette of their own.
void refuse_unwritten(const standin::Object& options) {
    for (const char* name : {"XmpData", "Palette"}) {
        Value v;
        if (standin::gen::stored_property(options, name, &v) && v.kind == Value::OBJECT && v.obj) {
            not_supported(std::string("the options' ") + name + " (the road writes none)");
        }
    }
}

// The file of the pixels as the BmpOptions or PngOptions ask, at the
// pixels' resolution.
Bytes encoded_with(const Bitmap& bmp, const standin::Object& options) {
    refuse_unwritten(options);
    if (options_are(options, k_bmp_options)) {
        return as_bmp(bmp, options);
    }
    const bool alpha = png_alpha(options, true);
    int64_t level = k_png_default_level;
    stored_number(options, "CompressionLevel", &level);
    Value keep;
    const bool keep_chunks = !standin::gen::stored_property(options, "KeepMetadata", &keep) ||
                             keep.kind != Value::BOOL || keep.b;
    return standin::road::encode_png(bmp, alpha, static_cast<int>(level), keep_chunks);
}

// Whether the options' resolution_settings set a resolution: then `*x` and
// `*y` take what they set (a resolution no file holds is refused).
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

// The file of the pixels as the BmpOptions or PngOptions ask, at the
// resolution their resolution_settings set, if any.
Bytes with_options(const Bitmap& bmp, const standin::Object& options) {
    double x = bmp.dpi_x, y = bmp.dpi_y;
    if (!resolution_of(options, &x, &y)) {
        return encoded_with(bmp, options);
    }
    Bitmap at_resolution = bmp;  // a copy only where the options set the resolution
    at_resolution.dpi_x = x;
    at_resolution.dpi_y = y;
    return encoded_with(at_resolution, options);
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
    ObjectRef options = standin::new_object(standin::type_named(call.entry().type->clr_name));
    store_options_defaults(options, options_are(*options, k_png_options));
    call.set_result(Value::of_object(options));
}

// PngOptions(png_options), BmpOptions(bmp_options): a copy of its settings.
void copied_options(Call& call) {
    const Value& from = call.args().at(0);
    if (from.kind != Value::OBJECT || !from.obj) {
        throw ClrException("System.ArgumentNullException", "Value cannot be null.");
    }
    ObjectRef options = standin::new_object(standin::type_named(call.entry().type->clr_name));
    store_options_defaults(options, options_are(*options, k_png_options));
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

// save(path or stream, options) and its named forms: BmpOptions or PngOptions.
void save_with_options(Call& call) {
    write_target(call.args().at(0), [&] {
        const standin::Object& options = options_arg(call.args().at(1));
        return with_options(*pixels_of(*call.self()), options);
    });
}

// save(path or stream, options, bounds_rectangle): that area of the image.
void save_area(Call& call) {
    write_target(call.args().at(0), [&] {
        const standin::Object& options = options_arg(call.args().at(1));
        const auto bmp = pixels_of(*call.self());
        return with_options(cropped(*bmp, standin::road::area_of(*bmp, call.args().at(2))), options);
    });
}

// ---- BmpImage and PngImage -----------------------------------------------------------------

int64_t int_arg(const Call& call, std::size_t at) {
    const Value& v = call.args().at(at);
    return v.kind == Value::UINT ? static_cast<int64_t>(v.u) : v.i;
}

// The optional depth, compression and resolution of a BmpImage made from a
// file, stream or image (arguments from `at` on).
ObjectRef with_bmp_params(const Bitmap& source, const Call& call, std::size_t at) {
    const int64_t bits = int_arg(call, at);
    if (int_arg(call, at + 1) != 0) {
        not_supported("compressed images");
    }
    if (bits != source.bits && bits != 24 && bits != 32) {
        not_supported("bits_per_pixel " + std::to_string(bits) + " (24, 32 or the image's own only)");
    }
    const double dpi_x = checked_dpi(call.args().at(at + 2), "horizontalResolution");
    const double dpi_y = checked_dpi(call.args().at(at + 3), "verticalResolution");
    Bitmap bmp = at_depth(source, static_cast<int32_t>(bits));
    bmp.dpi_x = dpi_x;
    bmp.dpi_y = dpi_y;
    const int32_t depth = bmp.bits;
    return new_image(std::move(bmp), depth, k_format_bmp);
}

std::shared_ptr<Bitmap> source_bitmap(const Value& source) {
    if (source.kind != Value::OBJECT || !source.obj) {
        throw ClrException("System.ArgumentNullException", "Value cannot be null.");
    }
    return pixels_of(*source.obj);
}

void bmp_from_source(Call& call) {
    Decoded d = load_pixels(call.args().at(0), k_format_bmp);
    call.set_result(Value::of_object(made_from(new_image(std::move(d.bmp), d.file_bits, k_format_bmp), call.args().at(0))));
}

void bmp_from_source_with_params(Call& call) {
    const Decoded d = load_pixels(call.args().at(0), k_format_bmp);
    call.set_result(Value::of_object(made_from(with_bmp_params(d.bmp, call, 1), call.args().at(0))));
}

void bmp_from_image(Call& call) {
    Bitmap bmp = *source_bitmap(call.args().at(0));
    const int32_t depth = bmp.bits;
    call.set_result(Value::of_object(made_from(new_image(std::move(bmp), depth, k_format_bmp), k_of_image)));
}

void bmp_from_image_with_params(Call& call) {
    call.set_result(
        Value::of_object(made_from(with_bmp_params(*source_bitmap(call.args().at(0)), call, 1), k_of_image)));
}

// BmpImage(width, height[, bits_per_pixel, palette[, compression, dpi x, dpi y]]).
void bmp_canvas(Call& call) {
    const std::size_t count = call.args().size();
    const int64_t bits = count > 2 ? int_arg(call, 2) : 24;
    if (count > 3 && call.args().at(3).kind != Value::NONE) {
        not_supported("a palette of its own");
    }
    if (count > 4 && int_arg(call, 4) != 0) {
        not_supported("compressed images");
    }
    const double dpi_x = count > 4 ? checked_dpi(call.args().at(5), "horizontalResolution") : 0;
    const double dpi_y = count > 4 ? checked_dpi(call.args().at(6), "verticalResolution") : 0;
    Bitmap bmp = canvas(int_arg(call, 0), int_arg(call, 1), bits);
    if (count > 4) {
        bmp.dpi_x = dpi_x;
        bmp.dpi_y = dpi_y;
    }
    const int32_t depth = bmp.bits;
    call.set_result(Value::of_object(made_from(new_image(std::move(bmp), depth, k_format_bmp), k_of_size)));
}

// The depth of a PngImage of a colour type: TRUECOLOR 24, TRUECOLOR_WITH_ALPHA 32.
int32_t png_bits(int64_t color_type) {
    if (color_type != k_png_truecolor && color_type != k_png_truecolor_with_alpha) {
        not_supported("color type " + std::to_string(color_type) + " (only truecolour is written)");
    }
    return color_type == k_png_truecolor ? 24 : 32;
}

ObjectRef png_image(const Bitmap& source, int32_t bits) {
    return new_image(at_depth(source, bits), bits, k_format_png);
}

void png_from_source(Call& call) {
    Decoded d = load_pixels(call.args().at(0), k_format_png);
    call.set_result(Value::of_object(made_from(new_image(std::move(d.bmp), d.file_bits, k_format_png), call.args().at(0))));
}

// PngImage(path, color_type).
void png_from_file_with_color_type(Call& call) {
    const int32_t bits = png_bits(int_arg(call, 1));
    const Decoded d = load_pixels(call.args().at(0), k_format_png);
    call.set_result(Value::of_object(made_from(png_image(d.bmp, bits), call.args().at(0))));
}

// PngImage(raster_image[, color_type]): truecolour, with alpha when the image
// has it or the colour type asks for it.
void png_from_image(Call& call) {
    const auto bmp = source_bitmap(call.args().at(0));
    const int32_t bits = call.args().size() > 1 ? png_bits(int_arg(call, 1)) : bmp->bits == 32 ? 32 : 24;
    call.set_result(Value::of_object(made_from(png_image(*bmp, bits), k_of_image)));
}

// PngImage(width, height[, color_type]): a blank canvas, transparent with alpha.
void png_canvas(Call& call) {
    const int32_t bits = call.args().size() > 2 ? png_bits(int_arg(call, 2)) : 32;
    call.set_result(Value::of_object(
        made_from(new_image(canvas(int_arg(call, 0), int_arg(call, 1), bits), bits, k_format_png), k_of_size)));
}

// The file a FileCreateSource names, or empty when the options have no
// source; any other source is refused.
std::u16string created_file(const standin::Object& options) {
    Value source;
    if (!standin::gen::stored_property(options, "Source", &source) || source.kind == Value::NONE ||
        (source.kind == Value::OBJECT && !source.obj)) {
        return std::u16string();
    }
    if (source.kind != Value::OBJECT ||
        !standin::derives_from(*source.obj->type, standin::type_named("Quarel.Ruzuvud.Sources.FileCreateSource"))) {
        not_supported("creating an image on a source other than a FileCreateSource");
    }
    Value path, temporal;
    if (!standin::gen::stored_property(*source.obj, "FilePath", &path) || path.kind != Value::STRING) {
        throw ClrException("System.ArgumentNullException", "Value cannot be null. (Parameter 'path')");
    }
    if (standin::gen::stored_property(*source.obj, "IsTemporal", &temporal) && temporal.kind == Value::BOOL &&
        temporal.b) {
        not_supported("temporal files");
    }
    standin::file_name_of(path.s);  // refuses a path the CLR refuses
    return path.s;
}

// A blank image of the options' format and size, and the file of their
// source (when they have one) written with it.
ObjectRef create_image(const standin::Object& options, int64_t width, int64_t height) {
    const std::u16string path = created_file(options);
    refuse_unwritten(options);
    const bool png = options_are(options, k_png_options);
    int64_t bits = 0;
    if (png) {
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
    Bitmap bmp = canvas(width, height, bits);
    resolution_of(options, &bmp.dpi_x, &bmp.dpi_y);
    const uint64_t format = png ? k_format_png : k_format_bmp;
    if (!path.empty()) {
        write_path(path, own_format(bmp, format));
    }
    ObjectRef image = new_image(std::move(bmp), static_cast<int32_t>(bits), format);
    return path.empty() ? made_from(image, k_of_size) : made_from(image, Value::of_string(path));
}

// Image.create(options, width, height): BmpOptions or PngOptions whose source
// is a FileCreateSource.
void image_create(Call& call) {
    const standin::Object& options = options_arg(call.args().at(0));
    if (created_file(options).empty()) {
        not_supported("creating an image without a FileCreateSource");
    }
    call.set_result(Value::of_object(create_image(options, int_arg(call, 1), int_arg(call, 2))));
}

// PngImage(png_options, width, height).
void png_with_options(Call& call) {
    const Value& options = call.args().at(0);
    if (options.kind != Value::OBJECT || !options.obj) {
        throw ClrException("System.ArgumentNullException", "Value cannot be null.");
    }
    call.set_result(Value::of_object(create_image(*options.obj, int_arg(call, 1), int_arg(call, 2))));
}

struct Install {
    Install() {
        using standin::gen::set_override;
        for (const char* entry : {"call_000_Load", "call_001_Load", "call_002_Load", "call_003_Load",
                                  "call_000_LoadWithOptions", "call_000_LoadStream",
                                  "call_000_LoadStreamWithOptions"}) {
            set_override(k_image_class, entry, load);
        }
        for (const char* entry : {"call_000_CanLoad", "call_001_CanLoad", "call_002_CanLoad",
                                  "call_003_CanLoad", "call_000_CanLoadWithOptions",
                                  "call_000_CanLoadStream", "call_000_CanLoadStreamWithOptions"}) {
            set_override(k_image_class, entry, can_load);
        }
        for (const char* entry : {"call_000_GetFileFormat", "call_001_GetFileFormat",
                                  "call_000_GetFileFormatOfStream"}) {
            set_override(k_image_class, entry, file_format);
        }
        set_override(k_image_class, "call_001_Save", save);
        for (const char* entry : {"call_002_Save", "call_004_Save", "call_000_SaveWithOptions",
                                  "call_000_SaveToStreamWithOptions"}) {
            set_override(k_image_class, entry, save_with_options);
        }
        set_override(k_supporter_class, "call_001_Save", save);
        set_override(k_supporter_class, "call_002_Save", save);
        set_override(k_supporter_class, "call_003_Save", save_over_write);
        set_override(k_image_class, "call_000_Create", image_create);

        // members only the road's images answer so
        using standin::road::add_image_member;
        for (const char* entry : {"call_003_Save", "call_005_Save", "call_000_SaveWithOptionsRect",
                                  "call_000_SaveToStreamWithOptionsRect"}) {
            add_image_member(k_image_class, entry, save_area);
        }
        add_image_member(k_raster_class, "call_000_Save", save_area);
        add_image_member(k_image_class, "call_000_Save", save_to_own_file);
        add_image_member(k_supporter_class, "call_000_Save", save_to_own_file);

        for (const char* entry : {"ctor_000_BmpImage", "ctor_002_BmpImage", "call_000_CreateFromStream"}) {
            set_override(k_bmp_class, entry, bmp_from_source);
        }
        for (const char* entry : {"ctor_001_BmpImage", "ctor_003_BmpImage",
                                  "call_000_CreateFromFileWithParams", "call_000_CreateFromStreamWithParams"}) {
            set_override(k_bmp_class, entry, bmp_from_source_with_params);
        }
        set_override(k_bmp_class, "ctor_004_BmpImage", bmp_from_image);
        set_override(k_bmp_class, "call_000_CreateFromImage", bmp_from_image);
        set_override(k_bmp_class, "ctor_005_BmpImage", bmp_from_image_with_params);
        set_override(k_bmp_class, "call_000_CreateFromImageWithParams", bmp_from_image_with_params);
        for (const char* entry : {"ctor_006_BmpImage", "ctor_007_BmpImage", "ctor_008_BmpImage"}) {
            set_override(k_bmp_class, entry, bmp_canvas);
        }
        for (const char* entry : {"ctor_000_PngImage", "ctor_006_PngImage", "call_000_CreateWithWidthHeight",
                                  "call_000_CreateWithWidthHeightColorType"}) {
            set_override(k_png_class, entry, png_canvas);
        }
        for (const char* entry : {"ctor_001_PngImage", "ctor_005_PngImage", "call_000_CreateFromStream"}) {
            set_override(k_png_class, entry, png_from_source);
        }
        set_override(k_png_class, "ctor_003_PngImage", png_from_file_with_color_type);
        set_override(k_png_class, "call_000_CreateFromFileWithColorType", png_from_file_with_color_type);
        for (const char* entry : {"ctor_002_PngImage", "ctor_004_PngImage", "call_000_CreateFromImage",
                                  "call_000_CreateFromImageWithColorType"}) {
            set_override(k_png_class, entry, png_from_image);
        }
        set_override(k_png_options_class, "ctor_000_PngOptions", new_options);
        set_override(k_png_options_class, "ctor_001_PngOptions", copied_options);
        set_override(k_png_options_class, "getsa_DefaultCompressionLevel", default_compression_level);
        set_override(k_apng_options_class, "ctor_000_ApngOptions", new_options);
        set_override(k_bmp_options_class, "ctor_000_BmpOptions", new_options);
        set_override(k_bmp_options_class, "ctor_001_BmpOptions", copied_options);
        set_override(k_png_class, "ctor_007_PngImage", png_with_options);
        set_override(k_png_class, "call_000_CreateWithWidthHeightOptions", png_with_options);
    }
} const k_install;

}  // namespace

namespace standin::road {

int32_t row_size(int32_t width, int32_t bits) {
    return static_cast<int32_t>(((static_cast<int64_t>(width) * bits + 31) / 32) * 4);
}

bool fits(int64_t width, int64_t height, int64_t bits) {
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) {
        return false;
    }
    const int64_t row = (width * bits + 31) / 32 * 4;  // below 2**37
    return row <= k_max_pixel_bytes / height;
}

void pixel_at(const Bitmap& bmp, int32_t x, int32_t r, uint8_t out[4]) {
    const uint8_t* row = bmp.rows.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(row_size(bmp.width, bmp.bits));
    const std::size_t at = static_cast<std::size_t>(x);
    out[3] = 255;
    if (bmp.bits <= 8) {
        const int64_t bit = static_cast<int64_t>(x) * bmp.bits;
        const uint8_t byte = row[bit / 8];
        const int shift = 8 - bmp.bits - static_cast<int>(bit % 8);
        const std::size_t index = (byte >> shift) & ((1u << bmp.bits) - 1);
        if (index * 4 + 3 < bmp.palette.size()) {
            std::memcpy(out, bmp.palette.data() + index * 4, 3);
            out[3] = static_cast<uint8_t>(255 - bmp.palette[index * 4 + 3]);
        } else {
            std::memset(out, 0, 3);
        }
    } else if (bmp.bits == 16) {  // 5-5-5
        const uint32_t v = static_cast<uint32_t>(row[at * 2]) | static_cast<uint32_t>(row[at * 2 + 1]) << 8;
        for (int c = 0; c < 3; ++c) {
            const uint32_t five = (v >> (5 * c)) & 31;
            out[c] = static_cast<uint8_t>((five << 3) | (five >> 2));
        }
    } else {
        const std::size_t step = static_cast<std::size_t>(bmp.bits / 8);
        std::memcpy(out, row + at * step, step);
    }
}

}  // namespace standin::road
