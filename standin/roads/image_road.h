// What the stand-in's image road shares (road_front.cpp, road_errors.cpp,
// road_pixels.cpp, bmp_road.cpp, road_options.cpp, road_image.cpp,
// rectangles.cpp, road_files.cpp, road_saves.cpp, road_reads.cpp,
// road_streams.cpp, and cdr_stream.cpp's stream reading; the PNG codec's
// png_road.cpp, its placing of scanlines png_placing.cpp, its encoder
// png_encoder.cpp, and its byte work in each processor's forms
// png_filters.cpp): its refusals, the pixels of an image as the road keeps
// them and their operations, the BMP and PNG codecs, the rules of
// BmpOptions and PngOptions, the road's image objects, the rectangles it
// reads, and its files and Python file objects.
#ifndef STANDIN_IMAGE_ROAD_H
#define STANDIN_IMAGE_ROAD_H

#include <cstdint>
#include <functional>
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
    // At 32 bits, whether the fourth bytes are alpha the image was given:
    // false for a BMP file the road reads opaque (fourth bytes all 0, bit
    // fields without an alpha mask) and for one made at 32 bits of an
    // opaque image (at_depth), whose has_alpha is then false, and which a
    // BMP save writes opaque while its pixels all are.
    bool alpha_read = true;
};

// x, y, width and height of an area of an image (x and y from its top left).
struct Area {
    int32_t x, y, width, height;
};

// ---- refusals (road_errors.cpp) --------------------------------------------------------

// Refuses what the road does not read or write with
// System.NotSupportedException, saying so before `why`.
[[noreturn]] void not_supported(const std::string& why);

// Refuses a file or stream that holds more than the road reads
// (k_max_file_bytes), naming `what`.
[[noreturn]] void too_large(const std::string& what);

// Refuses a null argument with System.ArgumentNullException "Value cannot
// be null.", naming `parameter` when there is one.
[[noreturn]] void null_argument(const char* parameter = nullptr);

// Refuses an argument with System.ArgumentOutOfRangeException, naming
// `parameter` when there is one.
[[noreturn]] void out_of_range(const char* parameter = nullptr);

// Refuses a member of the disposed object with
// System.ObjectDisposedException naming its type.
[[noreturn]] void object_disposed(const Object& obj);

// What a signal's handler raised while the road waited at a file (Ctrl-C's
// KeyboardInterrupt, say): the CLR exception of the Python error, as after
// a failed callback, which ends the call with that error itself.  Nothing
// that answers for a file that cannot be read (can_load) takes it for one.
class HandlerRaised : public ClrException {
public:
    using ClrException::ClrException;
};

// Throws the pending exception of a signal's handler as HandlerRaised.
[[noreturn]] void handler_raised();

// ---- pixel operations (road_pixels.cpp) ------------------------------------------------

// The bytes of one row; the caller keeps width * bits within the cap.
inline int32_t row_size(int32_t width, int32_t bits) {
    return static_cast<int32_t>(((static_cast<int64_t>(width) * bits + 31) / 32) * 4);
}

// True when an image of that size and depth (width and height positive)
// stays within k_max_pixel_bytes.
bool fits(int64_t width, int64_t height, int64_t bits);

// The pixel at column x of row r (bottom-up) of a palette or of 16 bits,
// as argb_pixel gives it.
uint32_t argb_packed_pixel(const Bitmap& bmp, int32_t x, int32_t r);

// The pixel at column x of row r (bottom-up) as a 32-bit ARGB value (alpha
// in the highest byte, blue in the lowest).  The depths of colours in the
// pixel itself (24 and 32 bits) are read here, the value built in a register
// and row_size inline: a call of row_size, or the pixel's bytes stored and
// read back as one word, each cost the loaded image's get_argb_32_pixel
// about 1 to 2 ns of its 24 (bench/platform_ratios.py tells it).
inline uint32_t argb_pixel(const Bitmap& bmp, int32_t x, int32_t r) {
    if (bmp.bits != 24 && bmp.bits != 32) {
        return argb_packed_pixel(bmp, x, r);
    }
    const std::size_t at = static_cast<std::size_t>(x);
    const uint8_t* row = bmp.rows.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(row_size(bmp.width, bmp.bits));
    if (bmp.bits == 32) {
        const uint8_t* px = row + at * 4;
        return static_cast<uint32_t>(px[3]) << 24 | static_cast<uint32_t>(px[2]) << 16 |
               static_cast<uint32_t>(px[1]) << 8 | px[0];
    }
    const uint8_t* px = row + at * 3;
    return 0xFF000000u | static_cast<uint32_t>(px[2]) << 16 | static_cast<uint32_t>(px[1]) << 8 | px[0];
}

// Blue, green, red and alpha of the same pixel: argb_pixel's bytes from the
// lowest.
inline void pixel_at(const Bitmap& bmp, int32_t x, int32_t r, uint8_t out[4]) {
    const uint32_t v = argb_pixel(bmp, x, r);
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v >> 16);
    out[3] = static_cast<uint8_t>(v >> 24);
}

// Whether the pixels carry alpha: 32 bits whose alpha was read or given
// (Bitmap::alpha_read), or a palette with a colour that is not opaque.
bool has_alpha(const Bitmap& bmp);

// The depth of a BMP of the image in its own depth: its own, but 32 bits for
// a palette with a colour that is not opaque, which a BMP palette cannot
// hold.
int32_t bmp_depth(const Bitmap& bmp);

// A grey palette of 2**bits opaque entries, from black to white.
Bytes grey_palette(int32_t bits);

// Gives a palette shorter than the depth allows (1, 4 or 8 bits) opaque
// black entries up to the largest index in use, so that a pixel whose
// index lies past the palette reads as opaque black, a colour of the image
// that set_pixel and save_argb_32_pixels take and a save writes back.  A
// palette that holds every index in use is left as it is.
void hold_every_index(Bitmap& bmp);

// The image at `bits` (24 or 32) bits per pixel, without a palette; one
// over the cap is refused.  At 32 bits an image without alpha stays
// without it (Bitmap::alpha_read).
Bitmap at_depth(const Bitmap& bmp, int32_t bits);

// The pixels of an area of the image, at its depth and with its palette; an
// empty area is refused with System.ArgumentOutOfRangeException.
Bitmap cropped(const Bitmap& bmp, const Area& a);

// A blank canvas (all bits zero); at 8 bits or less with grey_palette.  A
// size below 1, a depth the road does not hold and a canvas over the cap
// are refused.
Bitmap canvas(int64_t width, int64_t height, int64_t bits);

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

// ---- the BMP and PNG codecs (bmp_road.cpp, png_road.cpp) -------------------------------

// Whether `data` is an uncompressed BMP (bit fields of the road's layouts
// included): then `out` holds its pixels and resolution.  A header of a
// size that no BMP has, and pixel data that would start inside the
// headers, are damaged; a depth other than 1, 4, 8, 16, 24 and 32 is
// refused.  A 32-bit image
// without an alpha mask whose fourth bytes are all 0 (most writers leave
// them so) is opaque, and has no alpha.  The palette is what lies of it
// between the header and the pixel data; a pixel whose index lies past it
// is opaque black, which the palette then holds as an entry.  A
// compression the road does not read is refused by its name and number.
Verdict parse_bmp(const Bytes& data, Bitmap* out);

// A BMP file of the pixels, bottom-up, with their resolution; a 32-bit
// image without alpha (Bitmap::alpha_read) whose pixels all still are
// opaque is written opaque.
Bytes encode_bmp(const Bitmap& bmp);

// The 8 bytes every PNG file starts with.
inline constexpr uint8_t k_png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// True for data that starts with the PNG signature.
bool is_png(const Bytes& data);

// A PNG file read as its bytes arrive (png_road.cpp).  wanted() reads the
// chunks that the bytes so far hold whole, from where it stopped, and says
// how many bytes the file takes in all as far as they tell: the next
// chunk's length and type, or the rest of that chunk and the length and
// type of the one after it (none after IEND, nor where those would take the
// read past k_max_file_bytes).  A chunk's length and type are looked at
// before its data is read: one that they and its place already refuse (a
// first chunk that is no IHDR, an unknown critical chunk, an IHDR or PLTE
// of a length PNG does not allow) decides the file's verdict with no byte
// of its data read, and so does an IHDR of an image too large, before any
// chunk after it.  Once the bytes hold IEND, or a chunk that decides the
// verdict (those, a header the road does not read, a checksum that does
// not match), it wants no more than they hold.
//
// decode() then tells whether the bytes read (the same bytes wanted() was
// last given, which end where the file ends or at what it wanted) are a
// PNG the road reads (8 bits per sample, grayscale, truecolour with or
// without alpha, or palette; not interlaced): then `out` holds its pixels
// (grayscale and palette as 8-bit indexes into a palette that carries
// their transparency, truecolour with a key colour as 32 bits), its
// resolution (pHYs in metres) and its kept chunks, and `file_bits` the
// file's bits per pixel.  Every chunk's checksum is checked.  The last
// tRNS chunk is read, wherever it stands: one that holds no key colour PNG
// allows is dropped (the image is opaque), and a palette's tRNS alpha past
// its PLTE colours ignored; an index past PLTE is opaque black, as in a
// BMP (hold_every_index).  Image data past the scanlines is not read, and
// a file that ends after its chunks without IEND is read when its image
// data is whole, as other decoders read them.
//
// The image data is inflated, unfiltered and placed in the pixels as its
// bytes arrive, and wanted() lets go of every byte it has used (Wanted):
// the chunks it has read, and the image data it has inflated, whose
// checksum it keeps as it goes; decode() is then given the bytes wanted()
// still holds.  What decode() answers is what it would answer with the
// whole file in hand.
class PngReader {
public:
    PngReader();
    ~PngReader();
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    std::size_t wanted(Bytes& data);
    Verdict decode(const Bytes& data, Bitmap* out, int32_t* file_bits);
    // Tells it that the file is read from a path, by reads that run no
    // Python code between its wants: a large image's scanlines are placed
    // on a thread of their own without a pause before each read.
    void of_path();

private:
    struct Chunks;
    std::unique_ptr<Chunks> chunks_;
};

// How many bytes the BMP file whose first bytes `data` holds takes in all,
// as far as they tell (bmp_road.cpp): its header and masks, then its
// palette, then its pixel data, which end where the header puts them.  A
// header that decides the file's verdict (one parse_bmp refuses or finds
// damaged) wants no more than the bytes hold.
std::size_t bmp_wanted(const Bytes& data);

// A BMP file read as its bytes arrive (bmp_road.cpp): wanted() wants what
// bmp_wanted wants, and once the headers and the palette are held, places
// the pixel data in the pixels as it comes and lets go of every byte it has
// used (Wanted).  decode() is given the bytes wanted() still holds, and
// answers what parse_bmp answers of the whole file.
class BmpReader {
public:
    BmpReader();
    ~BmpReader();
    BmpReader(const BmpReader&) = delete;
    BmpReader& operator=(const BmpReader&) = delete;

    std::size_t wanted(Bytes& data);
    Verdict decode(const Bytes& data, Bitmap* out);

private:
    struct Pixels;
    std::unique_ptr<Pixels> pixels_;
};

// Whether the first bytes `data` holds (18 at least) start a BMP: "BM" and
// the size of a header BMP has (bmp_road.cpp).  get_file_format answers
// BMP for these alone, and parse_bmp refuses a file with "BM" and a header
// of another size as damaged.
bool is_bmp_header(const Bytes& data);

// A truecolour PNG of the pixels, with alpha when `alpha` is set, its
// resolution as pHYs and (when `keep_chunks` is set) its kept chunks,
// compressed at zlib's `level` (png_encoder.cpp).
Bytes encode_png(const Bitmap& bmp, bool alpha, int level = -1, bool keep_chunks = true);

// ---- BmpOptions and PngOptions (road_options.cpp) --------------------------------------

// The integer a stored property of `obj` holds: false when it holds none.
bool stored_number(const Object& obj, const char* name, int64_t* out);

// The options argument of a save or of Image.create: null is refused with
// System.ArgumentNullException, options other than BmpOptions or
// PngOptions with System.NotSupportedException.
const Object& options_arg(const gen::Value& options);

// True for PngOptions (ApngOptions among them), false for BmpOptions.
bool png_options(const Object& options);

// Refuses options that ask for what the road does not write: an XMP packet
// or a palette of their own.
void refuse_unwritten(const Object& options);

// Whether the options' resolution_settings set a resolution: then `*x` and
// `*y` take what they set (a resolution no file holds is refused).
bool resolution_of(const Object& options, double* x, double* y);

// The file of the pixels as the BmpOptions or PngOptions ask, at the
// resolution their resolution_settings set, if any.
Bytes with_options(const Bitmap& bmp, const Object& options);

// The depth of the canvas Image.create makes with the options: the
// truecolour of PngOptions, or the bits_per_pixel of BmpOptions (24 for 0);
// what the road does not write is refused.
int64_t created_bits(const Object& options);

// The depth of a PngImage of a colour type: TRUECOLOR 24,
// TRUECOLOR_WITH_ALPHA 32; any other is refused.
int32_t png_bits(int64_t color_type);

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
// The same pixels, for a call that holds the image: they last while it does.
Bitmap& held_pixels(const Object& image);

// The area of a Rectangle argument; throws
// System.ArgumentOutOfRangeException naming `parameter` for one that does
// not lie inside the image.
Area area_of(const Bitmap& bmp, const gen::Value& rect, const char* parameter);

// ---- resolution (road_image.cpp) -------------------------------------------------------

// Dots per inch are pixels per metre (a BMP's resolution fields, a PNG's
// pHYs in metres) times this.
constexpr double k_metres_per_inch = 0.0254;

// The most pixels per metre a file of the road holds: PNG's pHYs holds 1 to
// 2**31 - 1, a BMP's fields are signed 32-bit numbers.
constexpr int64_t k_max_per_metre = INT32_MAX;

// The pixels per metre of a resolution, rounded: 1 to k_max_per_metre, or
// 0 for one that no BMP or PNG file holds (below 1 when rounded, too large,
// NaN).
uint32_t per_metre_of(double dpi);

// Whether a file of the road holds that count of pixels per metre: 1 to
// k_max_per_metre.  A file that says another (0, a negative BMP field, a
// pHYs count over 2**31 - 1) says no resolution.
bool holds_per_metre(int64_t per_metre);

// The resolution of a count of pixels per metre: k_default_dpi for one that
// no file holds, as for a file that says none, so that every image that
// loads saves back.
double dpi_of(int64_t per_metre);

// A resolution argument (dots per inch) as the road keeps it: one whose
// pixels per metre are not 0; any other value (none, zero, negative, NaN,
// infinite, too large) is refused with System.ArgumentOutOfRangeException
// naming `parameter`.
double checked_dpi(const gen::Value& dpi, const char* parameter);

// The pixels per metre a BMP or PNG save writes for the `axis`
// ("horizontal", "vertical") resolution: one that no file holds is refused
// with System.NotSupportedException, never written as 0.
uint32_t written_per_metre(double dpi, const char* axis);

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

// ---- files (road_files.cpp) and their saves (road_saves.cpp) ---------------------------

// The file name (bytes) of a path argument, its code points read once: its
// UTF-8, and each lone surrogate U+DC80 to U+DCFF the byte it stands for,
// as Python's file-system encoding gives a byte that is no UTF-8
// (surrogateescape: os.listdir, os.fsdecode).  A null character and any
// other lone surrogate (a surrogate pair that was two lone surrogates in the
// Python str among them) are refused with System.ArgumentException.
std::string name_of(const gen::Value& path);

// A path argument as an error names it: its UTF-8, a lone surrogate written
// as Python writes it ("\udcff"); a null character is refused as name_of
// refuses it.
std::string shown_name(const gen::Value& path);

// Paths are read and written by their full name, made as the CLR makes it:
// a relative path is read from the working folder ("." and ".." resolved by
// name, not by following links), and a working folder that is gone refuses
// it (System.IO.DirectoryNotFoundException).  A folder is opened and the
// file named in it, so that every name the system takes, near or past its
// PATH_MAX, is read and written.  Errors name the path as given.

// How many bytes of a file or stream a read wants in all, told the bytes it
// has read so far: the read reads no byte past that count, and stops where
// the source ends or once it holds as many.  Asked again each time it holds
// them, until the answer is no more than it holds; told too of each piece
// read on the way to them (its answer then changes nothing: the read goes
// on to the count it was given).  A want may let go of the first bytes
// `held` holds once it has used them, erasing them: it counts them itself,
// and its answer counts the bytes it still holds and those after them.
using Wanted = std::function<std::size_t(Bytes& held)>;

// Reads a source a piece at a time: at most `count` bytes into `to`, how
// many it read (0 where the source ends); a failure throws.
using ReadSome = std::function<std::size_t(uint8_t* to, std::size_t count)>;

// How many bytes a source holds in all from where a read of it started,
// told how many the read has read (`held`); -1 where it cannot tell (a
// pipe, a stream that cannot seek).  Asked only of a want over
// k_max_file_bytes.
using Holds = std::function<int64_t(std::size_t held)>;

// The bytes of a source that `wanted` asks for, read through `read_some`
// (road_reads.cpp).  A want over k_max_file_bytes is weighed as it comes,
// and no byte of it read: a source that `holds` tells holds no more than
// the cap ends before it (the bytes held so far are returned, which the
// decoders find cut short); of any other `*over` is set (the image would
// take more than the road reads).
Bytes read_wanted(const Wanted& wanted, const ReadSome& read_some, const Holds& holds, bool* over);

// The bytes of the file `path` that `wanted` asks for (its full name in
// `*full`, when given); a folder, a missing or unreadable file and a
// failed read raise what a CLR file stream raises, naming the file, and a
// want over k_max_file_bytes of a file that holds more is refused.
Bytes read_path(const gen::Value& path, const Wanted& wanted, std::u16string* full = nullptr);

// Writes `data` to the file `path` (its full name in `*full`, when given),
// changing its bytes and never who may open it.  A file that a new one can
// be given all of (owner, group, permission bits, ACL and other extended
// attributes) is replaced whole or not at all, by a new file beside it
// that nobody may open in a way the finished file refuses; any other, and
// any whose replacement cannot be completed for whatever reason, is
// written in place as open(path, "wb") writes it (the one list of reasons
// is at write_path), its new length set aside first, so that a full disk
// refuses before a byte changes.  A new file is made without a
// name (O_TMPFILE, mode 0666, so the system gives it the umask or the
// folder's default ACL and a setgid folder's group) and named once whole
// and synced; without `over_write`, only while no file has the name (an
// existing one, or a symbolic link, is refused with System.IO.IOException
// and left alone).  A symbolic link is written through: the file it leads
// to is written, or made when it is missing (a relative link read from the
// link's folder), and the link stays; wherever the system's own open of
// the name refuses (more links than it follows, folder links on the way
// counted, or a link it will not follow) the save is refused with what it
// says and nothing changes.  A device or pipe is written in place.
void write_path(const gen::Value& path, const Bytes& data, bool over_write = true,
                std::u16string* full = nullptr);

// ---- Python file objects (road_streams.cpp) ---------------------------------------------

// The bytes from the current position of a Python file object to its end,
// at most `limit` of them (more are refused).
Bytes read_python(void* file, std::size_t limit);

// The bytes from the current position of a Python file object that
// `wanted` asks for, at most k_max_file_bytes (a stream that holds more is
// refused, or `*too_large` set when given); the stream is left just after
// the last byte read.
Bytes read_python(void* file, const Wanted& wanted, bool* too_large = nullptr);

// Writes all of `data` to a Python file object.
void write_python(void* file, const Bytes& data);

// The bytes of a path (a string argument) or a stream (a Python file
// object) argument that `wanted` asks for, at most k_max_file_bytes.
Bytes read_source(const gen::Value& source, const Wanted& wanted);

// read_source without moving a stream: a Python file object is sought back
// to where it was.  With `too_large` given, a stream that holds more than
// the road reads sets it, and is sought back all the same, where a path is
// refused as read_source refuses it.
Bytes peek_source(const gen::Value& source, const Wanted& wanted, bool* too_large = nullptr);

}  // namespace standin::road

#endif
