// What the stand-in's image road shares (bmp_road.cpp, png_road.cpp,
// road_image.cpp, rectangles.cpp, road_files.cpp, and cdr_stream.cpp's
// stream reading): the pixels of an image as the road keeps them, the PNG
// codec, the road's image objects, the rectangles it reads, and its files
// and Python file objects.
#ifndef STANDIN_IMAGE_ROAD_H
#define STANDIN_IMAGE_ROAD_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "standin/clr.h"
#include "standin/generated.h"

namespace standin::road {

// The largest image the road decodes, makes or writes: bytes of pixels as
// the road keeps them, and of unfiltered PNG scanlines.
constexpr int64_t k_max_pixel_bytes = int64_t(1) << 28;

// The most bytes of a file or stream the road reads: four times the pixel
// cap leaves room for any image it decodes.
constexpr std::size_t k_max_file_bytes = static_cast<std::size_t>(4 * k_max_pixel_bytes);

// The resolution of an image whose file says none.
constexpr double k_default_dpi = 96.0;

// One chunk of a PNG file: its four-letter type and its data.
struct PngChunk {
    std::string type;
    Bytes data;
    // Whether it came after the image data (IDAT) in its file.
    bool after_image = false;
};

// Pixels in the layout of an uncompressed BMP: rows bottom-up, each padded
// to 4 bytes; 1, 4 or 8 bits index `palette` (blue, green, red and
// transparency per colour: 255 - alpha, so 0, as a BMP file holds it, for
// an opaque colour), 16 bits are 5-5-5, 24 bits blue-green-red, 32 bits
// blue-green-red-alpha.
struct Bitmap {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bits = 0;
    Bytes palette;
    Bytes rows;
    // Resolution in dots per inch: as the file says it, as the image was
    // made with or set to; k_default_dpi where the file says none.
    double dpi_x = k_default_dpi;
    double dpi_y = k_default_dpi;
    // A loaded PNG's ancillary chunks that are safe to copy (text chunks
    // among them), in file order, written again when it is saved as PNG.
    std::vector<PngChunk> kept_chunks;
};

// The bytes of one row; the caller keeps width * bits within the cap.
int32_t row_size(int32_t width, int32_t bits);

// True when an image of that size and depth (width and height positive)
// stays within k_max_pixel_bytes.
bool fits(int64_t width, int64_t height, int64_t bits);

// Blue, green, red and alpha of the pixel at column x of row r (bottom-up).
void pixel_at(const Bitmap& bmp, int32_t x, int32_t r, uint8_t out[4]);

// Why a file is not read: empty when it is.  `damaged` tells a damaged file
// of a kind the road reads (System.IO.InvalidDataException) from one of a
// kind it does not read (System.NotSupportedException).
struct Verdict {
    std::string why;
    bool damaged = false;

    bool ok() const { return why.empty(); }
    static Verdict refused(std::string why) { return Verdict{std::move(why), false}; }
    static Verdict broken(std::string why) { return Verdict{std::move(why), true}; }
};

// True for data that starts with the PNG signature.
bool is_png(const Bytes& data);

// Whether `data` is a PNG the road reads (8 bits per sample, grayscale,
// truecolour with or without alpha, or palette; not interlaced): then `out`
// holds its pixels (grayscale and palette as 8-bit indexes into a palette
// that carries their transparency, truecolour with a key colour as 32
// bits), its resolution (pHYs in metres) and its kept chunks, and
// `file_bits` the file's bits per pixel.
Verdict parse_png(const Bytes& data, Bitmap* out, int32_t* file_bits);

// A truecolour PNG of the pixels, with alpha when `alpha` is set, its
// resolution as pHYs and (when `keep_chunks` is set) its kept chunks,
// compressed at zlib's `level`.
Bytes encode_png(const Bitmap& bmp, bool alpha, int level = -1, bool keep_chunks = true);

// Whether the pixels carry alpha: 32 bits, or a palette with a colour that
// is not opaque.
bool has_alpha(const Bitmap& bmp);

// ---- the road's image objects (road_image.cpp) ----------------------------------------

// A new image object of CLR type `type` (BmpImage, PngImage) holding the
// pixels; its bits_per_pixel is `file_bits`, its file_format `format`.  It
// answers its members itself: the road's overrides, its pixel members and
// stored properties; every other member is refused.
ObjectRef make_image(Bitmap bmp, int32_t file_bits, uint64_t format, const char* type);

// The pixels of an image of the road (shared with it: writing them changes
// the image).  Throws System.ObjectDisposedException for a disposed image
// and System.NotSupportedException for an object that is no image of the
// road.
std::shared_ptr<Bitmap> pixels_of(const Object& image);

// x, y, width and height of a Rectangle argument; throws
// System.ArgumentOutOfRangeException for one that does not lie inside the
// image.
struct Area {
    int32_t x, y, width, height;
};
Area area_of(const Bitmap& bmp, const gen::Value& rect);

// Dots per inch are pixels per metre (a BMP's resolution fields, a PNG's
// pHYs in metres) times this.
constexpr double k_metres_per_inch = 0.0254;

// The pixels per metre of a resolution, rounded: 1 to 2**31 - 1, or 0 for
// one that no BMP or PNG file holds (below 1 when rounded, too large, NaN).
uint32_t per_metre_of(double dpi);

// The resolution of a count of pixels per metre: k_default_dpi for 0 or
// less, which says none.
double dpi_of(int64_t per_metre);

// A resolution argument (dots per inch) as the road keeps it: one whose
// pixels per metre are not 0; any other value (none, zero, negative, NaN,
// infinite, too large) is refused with System.ArgumentOutOfRangeException
// naming `parameter`.
double checked_dpi(const gen::Value& dpi, const char* parameter);

// One more member of the road's images, answered by `fn` (the entry point
// of that CLR class).
void add_image_member(const char* clr_class, const char* entry, gen::Override fn);

// ---- rectangles (rectangles.cpp) -------------------------------------------------------

// The four numbers a Rectangle or RectangleF holds (0 for one never set).
struct Box {
    double x, y, width, height;
};
Box rectangle_of(const Object& rect);

// A new Rectangle of the four numbers.
ObjectRef new_rectangle(int32_t x, int32_t y, int32_t width, int32_t height);

// ---- files and Python file objects (road_files.cpp) ------------------------------------

// The bytes of the file `path`; a folder, a missing or unreadable file and
// a failed read raise what a CLR file stream raises, naming the file, and a
// file over k_max_file_bytes is refused.
Bytes read_path(const std::u16string& path);

// Writes `data` to the file `path`, as a whole or not at all: the bytes go
// to a temporary file beside it, which then replaces the file (keeping its
// permission bits and, where allowed, its owner) or, without `over_write`,
// takes its name only while no file has it (an existing one, or a symbolic
// link, is refused with System.IO.IOException and left alone).  A symbolic
// link is written through: the file it leads to is replaced, or made when
// it is missing (a relative link read from the link's folder), and the
// link stays; a loop of links is refused with System.IO.IOException and
// nothing changes.  A device or pipe is written in place.
void write_path(const std::u16string& path, const Bytes& data, bool over_write = true);

// The path made absolute: a relative one is read from the working folder
// now, so that it names the same file after the folder changes.
std::u16string absolute_path(const std::u16string& path);

// The bytes from the current position of a Python file object to its end,
// at most `limit` of them (more are refused).
Bytes read_python(void* file, std::size_t limit);

// Writes all of `data` to a Python file object.
void write_python(void* file, const Bytes& data);

// The bytes of a path (a string argument) or a stream (a Python file
// object) argument, at most k_max_file_bytes.
Bytes read_source(const gen::Value& source);

// read_source without moving a stream: a Python file object is sought back
// to where it was.
Bytes peek_source(const gen::Value& source);

// Refuses what the road does not read or write.
[[noreturn]] void not_supported(const std::string& why);

}  // namespace standin::road

#endif
