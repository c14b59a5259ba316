// The front of the stand-in's image road, for real on two simple formats,
// uncompressed BMP (bmp_road.cpp) and 8-bit PNG (png_road.cpp):
// Image.load, Image.can_load and Image.get_file_format of a file given by
// path or as a Python binary file object (read through the raw I/O
// callbacks), an image whose width, height, bits_per_pixel and bounds are
// the file's, and save of it (or of a bounds rectangle of it) to a path or a
// Python file object in its own format, or with BmpOptions (24 or 32 bits
// per pixel, 32 when fresh, 0 for the image's own depth) or PngOptions
// (8-bit truecolour, with alpha when fresh), whose rules are
// road_options.cpp's; any other options type is refused.  A damaged file of
// a kind the road reads raises System.IO.InvalidDataException, a file of
// another kind System.NotSupportedException.  BmpImage and PngImage are made
// through the same road: from a file or stream of their format, as a blank
// canvas of a size, and from an image of the road; Image.create makes a
// canvas with BmpOptions or PngOptions whose source is a FileCreateSource,
// and writes its file.  The images answer their other members themselves
// (road_image.cpp); the pixel operations are road_pixels.cpp's.
//
// An image made from a path saves itself back to it by save(); save(path,
// over_write) with over_write False refuses a file that exists.  Files are
// read through road_files.cpp and written through road_saves.cpp, and a failed read or write
// raises what a CLR file stream raises, naming the file: a load and
// can_load read the image a file's first bytes start and no byte after it
// (ImageRead), get_file_format those first bytes alone; a save writes
// whole or not at all.
#include <algorithm>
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
constexpr const char k_raster_class[] = "WrpNs_Quarel.WrpNs_Ruzuvud.WrpCs_RasterIm_28C14E6B";
// The path of the file an image was loaded from or created with.
constexpr const char k_file[] = "(road file)";
// What an image without a file was made from ("a stream", "another image",
// "a width and height"), for the refusal of save().
constexpr const char k_origin[] = "(road origin)";

using standin::road::at_depth;
using standin::road::Bitmap;
using standin::road::canvas;
using standin::road::cropped;
using standin::road::encode_bmp;
using standin::road::parse_bmp;

using standin::road::not_supported;
using standin::road::null_argument;
using standin::road::pixels_of;
using standin::road::Verdict;
using standin::road::checked_dpi;

using standin::road::created_bits;
using standin::road::options_arg;
using standin::road::png_bits;
using standin::road::refuse_unwritten;
using standin::road::resolution_of;
using standin::road::stored_number;
using standin::road::with_options;

using standin::road::peek_source;
using standin::road::read_path;
using standin::road::read_source;
using standin::road::write_path;
using standin::road::write_python;
uint64_t format_of(const standin::Object& image) {
    int64_t format = 0;
    stored_number(image, "FileFormat", &format);
    return static_cast<uint64_t>(format);
}

ObjectRef new_image(Bitmap bmp, int32_t file_bits, uint64_t format) {
    return standin::road::make_image(std::move(bmp), file_bits, format,
                                     format == k_format_png ? k_png_type : k_bmp_type);
}

constexpr const char k_of_image[] = "another image";
constexpr const char k_of_size[] = "a width and height";

// The image, told what other than a file it was made from.
ObjectRef made_from(const ObjectRef& image, const char* origin) {
    standin::gen::store_property(image, k_origin, Value::of_string(standin::utf16(origin)));
    return image;
}

// The image, told the full name of the file it was made from (its own file
// from then on, wherever the working folder goes), or with none that it was
// made from a stream.
ObjectRef made_from_file(const ObjectRef& image, const std::u16string& full) {
    if (full.empty()) {
        return made_from(image, "a stream");
    }
    standin::gen::store_property(image, k_file, Value::of_string(full));
    return image;
}

// ---- reading ---------------------------------------------------------------------------

struct Decoded {
    Bitmap bmp;
    int32_t file_bits = 0;
    uint64_t format = k_format_unknown;
    // the full name of the file it was read from (none for a stream)
    std::u16string file;
};

// What a load reads of a file or stream: its first bytes, then as much as
// the image they start takes (a PNG to the end of its IEND chunk, a BMP to
// the end of its pixel data), stopping sooner at a header or chunk that
// decides that the road does not load it.  Bytes after the image, and the
// rest of a file that is no image, are never read.  The image's readers
// decode it as its bytes come and let go of them (Wanted), so the kind of
// file is told once, from its first bytes.
class ImageRead {
public:
    // The first read: a BMP's file header and the start of its header, a
    // PNG's signature, first chunk's length and type and the start of IHDR.
    static constexpr std::size_t k_first_bytes = 26;

    std::size_t operator()(Bytes& held) {
        if (kind_ == k_format_unknown && !other_) {
            if (held.size() < k_first_bytes) {
                return k_first_bytes;
            }
            kind_ = standin::road::is_png(held) ? k_format_png
                    : held[0] == 'B' && held[1] == 'M' ? k_format_bmp
                                                       : k_format_unknown;
            other_ = kind_ == k_format_unknown;
        }
        if (kind_ == k_format_png) {
            return png_.wanted(held);
        }
        if (kind_ == k_format_bmp) {
            return bmp_.wanted(held);
        }
        return held.size();
    }

    // A read of a path: a PNG's scanlines may be placed aside.
    void of_path() { png_.of_path(); }

    // The wants of this read, for read_path and read_source.
    standin::road::Wanted wants() {
        return [this](Bytes& held) { return (*this)(held); };
    }

    // Whether `data`, the bytes read (those the wants still hold), is an
    // image of the road; data that is neither a BMP nor a PNG has the
    // format k_format_unknown.
    Verdict decode(const Bytes& data, Decoded* out) {
        if (kind_ == k_format_png || (kind_ == k_format_unknown && !other_ && standin::road::is_png(data))) {
            out->format = k_format_png;
            return png_.decode(data, &out->bmp, &out->file_bits);
        }
        if (kind_ != k_format_bmp && (other_ || data.size() < 2 || data[0] != 'B' || data[1] != 'M')) {
            out->format = k_format_unknown;
            return Verdict::refused("neither a BMP nor a PNG image");
        }
        out->format = k_format_bmp;
        const Verdict verdict = bmp_.decode(data, &out->bmp);
        out->file_bits = out->bmp.bits;
        return verdict;
    }

private:
    // the kind of file, once its first bytes are held (k_format_unknown
    // with `other_` for neither)
    uint64_t kind_ = k_format_unknown;
    bool other_ = false;
    standin::road::PngReader png_;
    standin::road::BmpReader bmp_;
};

// The format the first bytes of a file say it has, as a header read tells
// it without reading the image: PNG for the PNG signature, BMP for "BM"
// followed by the size of a header BMP has (is_bmp_header, whose list a
// load follows too), k_format_unknown for any other.  A file that the road
// does not read (a 1-bit PNG, an RLE BMP) or that is damaged after its
// header has its format all the same.
constexpr std::size_t k_format_bytes = 18;

uint64_t format_of_header(const Bytes& data) {
    if (standin::road::is_png(data)) {
        return k_format_png;
    }
    return standin::road::is_bmp_header(data) ? k_format_bmp : k_format_unknown;
}

const char* format_name(uint64_t format) {
    return format == k_format_png ? "PNG" : "BMP";
}

// The file's pixels; a file the road does not read is refused, naming the
// file (a stream is "the stream").
Decoded load_pixels(const Value& source, uint64_t only = k_format_unknown) {
    Decoded d;
    ImageRead read;
    if (source.kind == Value::STRING) {
        read.of_path();
    }
    const Verdict verdict = read.decode(
        source.kind == Value::STRING ? read_path(source, read.wants(), &d.file) : read_source(source, read.wants()),
        &d);
    const std::string file = source.kind == Value::STRING ? "'" + standin::road::shown_name(source) + "'" : "";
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
    return made_from_file(new_image(std::move(d.bmp), d.file_bits, d.format), d.file);
}

void load(Call& call) {
    call.set_result(Value::of_object(load_image(call.args().at(0))));
}

// can_load(path or stream): whether a load would give an image, told by
// reading what the load would read, and a stream that can seek left where
// it was (one that cannot is left just after the bytes read, as by a load).
// An image that would take more than the road reads is no image it loads,
// from a stream as from a path.
void can_load(Call& call) {
    Decoded d;
    ImageRead read;
    const Value& source = call.args().at(0);
    bool ok = false;
    if (source.kind == Value::STRING) {
        standin::road::name_of(source);  // a path the CLR refuses is no unreadable file
        read.of_path();
        try {
            ok = read.decode(read_path(source, read.wants()), &d).ok();
        } catch (const standin::road::HandlerRaised&) {
            throw;  // the program's own exception, as a load raises it
        } catch (const ClrException&) {
            ok = false;  // a file that cannot be read cannot be loaded
        }
    } else {
        bool too_large = false;
        const Bytes data = peek_source(source, read.wants(), &too_large);
        ok = !too_large && read.decode(data, &d).ok();
    }
    call.set_result(Value::of_bool(ok));
}

// get_file_format(path or stream): the format its first bytes say, a
// stream that can seek left where it was (one that cannot just after them).
void file_format(Call& call) {
    const Bytes head = peek_source(call.args().at(0), [](const Bytes& held) {
        return std::max(held.size(), k_format_bytes);
    });
    call.set_result(Value::of_uint(format_of_header(head)));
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
        write_path(target, encode(), over_write);
    } catch (const ClrException& e) {
        const std::string quoted = "'" + standin::road::shown_name(target) + "'";
        if (e.message().find(quoted) != std::string::npos) {
            throw;
        }
        throw ClrException(e.type_name(), e.message() + " (saving " + quoted + ")");
    }
}

// The file of the pixels in the format of the road's image `format`.
Bytes own_format(const Bitmap& bmp, uint64_t format) {
    if (format == k_format_png) {
        return standin::road::encode_png(bmp, standin::road::has_alpha(bmp));
    }
    const int32_t bits = standin::road::bmp_depth(bmp);
    return bits == bmp.bits ? encode_bmp(bmp) : encode_bmp(at_depth(bmp, bits));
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
        const auto area = standin::road::area_of(*bmp, call.args().at(2), "boundsRectangle");
        return with_options(cropped(*bmp, area), options);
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
        null_argument();
    }
    return pixels_of(*source.obj);
}

void bmp_from_source(Call& call) {
    Decoded d = load_pixels(call.args().at(0), k_format_bmp);
    call.set_result(Value::of_object(made_from_file(new_image(std::move(d.bmp), d.file_bits, k_format_bmp), d.file)));
}

void bmp_from_source_with_params(Call& call) {
    const Decoded d = load_pixels(call.args().at(0), k_format_bmp);
    call.set_result(Value::of_object(made_from_file(with_bmp_params(d.bmp, call, 1), d.file)));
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

// A PngImage of the pixels at `bits`: at 32 bits it keeps the alpha it is
// given (also when the source was read opaque), and saves it.
ObjectRef png_image(const Bitmap& source, int32_t bits) {
    Bitmap bmp = at_depth(source, bits);
    bmp.alpha_read = true;
    return new_image(std::move(bmp), bits, k_format_png);
}

void png_from_source(Call& call) {
    Decoded d = load_pixels(call.args().at(0), k_format_png);
    call.set_result(Value::of_object(made_from_file(new_image(std::move(d.bmp), d.file_bits, k_format_png), d.file)));
}

// PngImage(path, color_type).
void png_from_file_with_color_type(Call& call) {
    const int32_t bits = png_bits(int_arg(call, 1));
    const Decoded d = load_pixels(call.args().at(0), k_format_png);
    call.set_result(Value::of_object(made_from_file(png_image(d.bmp, bits), d.file)));
}

// PngImage(raster_image[, color_type]): truecolour, with alpha when the image
// is 32 bits, a palette with a colour that is not opaque, or the colour type
// asks for it.
void png_from_image(Call& call) {
    const auto bmp = source_bitmap(call.args().at(0));
    const bool alpha = bmp->bits == 32 || standin::road::has_alpha(*bmp);
    const int32_t bits = call.args().size() > 1 ? png_bits(int_arg(call, 1)) : alpha ? 32 : 24;
    call.set_result(Value::of_object(made_from(png_image(*bmp, bits), k_of_image)));
}

// PngImage(width, height[, color_type]): a blank canvas, transparent with alpha.
void png_canvas(Call& call) {
    const int32_t bits = call.args().size() > 2 ? png_bits(int_arg(call, 2)) : 32;
    call.set_result(Value::of_object(
        made_from(new_image(canvas(int_arg(call, 0), int_arg(call, 1), bits), bits, k_format_png), k_of_size)));
}

// The path a FileCreateSource names, or none when the options have no
// source; any other source is refused.
Value created_file(const standin::Object& options) {
    Value source;
    if (!standin::gen::stored_property(options, "Source", &source) || source.kind == Value::NONE ||
        (source.kind == Value::OBJECT && !source.obj)) {
        return Value();
    }
    if (source.kind != Value::OBJECT ||
        !standin::derives_from(*source.obj->type, standin::type_named("Quarel.Ruzuvud.Sources.FileCreateSource"))) {
        not_supported("creating an image on a source other than a FileCreateSource");
    }
    Value path, temporal;
    if (!standin::gen::stored_property(*source.obj, "FilePath", &path) || path.kind != Value::STRING) {
        null_argument("path");
    }
    if (standin::gen::stored_property(*source.obj, "IsTemporal", &temporal) && temporal.kind == Value::BOOL &&
        temporal.b) {
        not_supported("temporal files");
    }
    standin::road::name_of(path);  // refuses a path the CLR refuses
    return path;
}

// A blank image of the options' format and size, and the file of their
// source (when they have one) written with it.
ObjectRef create_image(const standin::Object& options, int64_t width, int64_t height) {
    const Value path = created_file(options);
    refuse_unwritten(options);
    const bool png = standin::road::png_options(options);
    const int64_t bits = created_bits(options);
    Bitmap bmp = canvas(width, height, bits);
    resolution_of(options, &bmp.dpi_x, &bmp.dpi_y);
    const uint64_t format = png ? k_format_png : k_format_bmp;
    std::u16string full;
    if (!path.s.empty()) {
        write_path(path, own_format(bmp, format), true, &full);
    }
    ObjectRef image = new_image(std::move(bmp), static_cast<int32_t>(bits), format);
    return path.s.empty() ? made_from(image, k_of_size) : made_from_file(image, full);
}

// Image.create(options, width, height): BmpOptions or PngOptions whose source
// is a FileCreateSource.
void image_create(Call& call) {
    const standin::Object& options = options_arg(call.args().at(0));
    if (created_file(options).s.empty()) {
        not_supported("creating an image without a FileCreateSource");
    }
    call.set_result(Value::of_object(create_image(options, int_arg(call, 1), int_arg(call, 2))));
}

// PngImage(png_options, width, height).
void png_with_options(Call& call) {
    const Value& options = call.args().at(0);
    if (options.kind != Value::OBJECT || !options.obj) {
        null_argument();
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
        set_override(k_png_class, "ctor_007_PngImage", png_with_options);
        set_override(k_png_class, "call_000_CreateWithWidthHeightOptions", png_with_options);
    }
} const k_install;

}  // namespace
