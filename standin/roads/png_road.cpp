// The stand-in's PNG reader for its image road (road_front.cpp drives it):
// reading 8-bit grayscale, truecolour (with alpha) and palette PNGs that are
// not interlaced, their transparency (palette alpha or key colour), their
// resolution (pHYs) and the ancillary chunks kept for a later save
// included, through zlib.  Here are the chunk reader (PngReader::Chunks, as
// the file's bytes arrive), which gathers what the chunks say and stops at
// the one that decides the file's verdict; the image data's zlib stream
// (ImageData), inflated as its bytes arrive into the batches of the
// scanlines' placer (png_placing.cpp, which unfilters and places them in
// the image's own block, on a thread of its own for a large image); and
// the driver (PngReader::decode), which gives the verdict the whole file
// gives and finishes the pixels (the palette, and the transparency of the
// last tRNS chunk: read_transparency).  The byte work is in the forms
// png_filters.h chooses for the processor; the writing of PNGs is in
// png_encoder.cpp.
#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include <zlib.h>

#include "image_road.h"
#include "png_filters.h"
#include "png_placing.h"

namespace standin::road {

namespace {

uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}


// Whether the road keeps an ancillary chunk of a loaded file for a later
// save.  Kept: every chunk that PNG marks safe to copy (the fifth bit of its
// fourth letter; tEXt, zTXt, iTXt, eXIf among them), and the colour space
// chunks, which hold for the samples the road writes again unchanged.  Not
// kept: the chunks the road writes itself from the image as it is (pHYs)
// or in another form (tRNS), and the other chunks that are unsafe to copy,
// which describe image data the road rewrites (bKGD, sBIT, hIST, sPLT,
// tIME, the animation chunks of APNG, and unknown ones), and a chunk whose
// type is not four letters.  (A grayscale image's ICC profile is dropped
// too: PngReader::decode.)
bool kept(const std::string& name) {
    const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
    if (!std::all_of(name.begin(), name.end(), letter) || (name[0] & 0x20) == 0 || name == "pHYs" ||
        name == "tRNS") {
        return false;
    }
    if ((name[3] & 0x20) != 0) {
        return true;
    }
    return name == "gAMA" || name == "cHRM" || name == "sRGB" || name == "iCCP" || name == "cICP";
}

// The kind of image of a PNG colour type ("truecolour with alpha"), null
// for a number that is none.
const char* colour_type_name(int type) {
    const char* kinds[] = {"grayscale", nullptr, "truecolour", "palette", "grayscale with alpha", nullptr,
                           "truecolour with alpha"};
    return type >= 0 && type <= 6 ? kinds[type] : nullptr;
}

// Whether PNG allows the bit depth for the colour type: 1, 2, 4, 8 or 16
// bits of grey, up to 8 bits of palette index, 8 or 16 bits per sample of
// the others.
bool allowed_depth(int type, int depth) {
    const bool small = depth == 1 || depth == 2 || depth == 4;
    return depth == 8 || (depth == 16 && type != 3) || (small && (type == 0 || type == 3));
}

// What a PNG header says the image is: "16-bit truecolour with alpha image".
std::string kind_of_image(int depth, int type) {
    return std::to_string(depth) + "-bit " + colour_type_name(type) + " image";
}

// What the IHDR chunk of a PNG file says of its image.
struct PngHeader {
    uint32_t width = 0, height = 0;
    int depth = 0, type = 0;
};

// Reads an IHDR chunk: a header PNG does not allow is damaged, one it
// allows but the road does not read (a depth other than 8, grayscale with
// alpha, interlacing) is refused saying what the image is.
Verdict read_ihdr(const uint8_t* body, uint32_t length, PngHeader* h) {
    if (length != 13) {
        return Verdict::broken("bad IHDR chunk");
    }
    h->width = be32(body);
    h->height = be32(body + 4);
    h->depth = body[8];
    h->type = body[9];
    if (h->width == 0 || h->height == 0 || h->width > 0x7FFFFFFF || h->height > 0x7FFFFFFF) {
        return Verdict::broken("bad dimensions");
    }
    const char* kind = colour_type_name(h->type);
    if (kind == nullptr) {
        return Verdict::broken("unknown colour type " + std::to_string(h->type));
    }
    if (!allowed_depth(h->type, h->depth)) {
        return Verdict::broken("bad bit depth " + std::to_string(h->depth) + " for a " + kind + " image");
    }
    if (body[10] != 0 || body[11] != 0) {
        return Verdict::broken("unknown compression or filter method");
    }
    if (body[12] > 1) {
        return Verdict::broken("unknown interlace method " + std::to_string(body[12]));
    }
    if (h->depth != 8 || h->type == 4) {
        return Verdict::refused("it reads only 8-bit grayscale, truecolour, truecolour with alpha and "
                                "palette PNG images, not the " + kind_of_image(h->depth, h->type));
    }
    if (body[12] != 0) {
        return Verdict::refused("it reads only PNG images that are not interlaced, not the interlaced " +
                                kind_of_image(h->depth, h->type));
    }
    return Verdict();
}

// What a PNG's transparency is, as its last tRNS chunk tells it.
struct Transparency {
    // a grayscale (one sample) or truecolour (red, green, blue) key colour
    bool keyed = false;
    uint8_t key[3] = {0, 0, 0};
    // a palette's alpha, one for each of its first colours at most
    Bytes alpha;
};

// Reads the tRNS chunk `trns` of an image of colour `type` with `colours`
// PLTE colours.  tRNS is ancillary, so the file's last tRNS chunk is read
// wherever it stands (before PLTE, after the image data, after another
// tRNS), as other decoders read it, and what it holds that PNG does not
// allow is dropped rather than the image refused.  A grayscale or
// truecolour key colour is 16 bits a sample, of which 8 are used: a chunk
// of another length holds no key, and a sample past 8 bits equals no
// pixel, so the image is opaque.  A palette's alpha past its PLTE colours
// belongs to no colour and is ignored; the colours keep theirs.  An image
// with alpha ignores tRNS, as decoders do.
Transparency read_transparency(int type, const Bytes& trns, std::size_t colours) {
    Transparency t;
    const std::size_t samples = type == 0 ? 1 : type == 2 ? 3 : 0;
    t.keyed = samples != 0 && trns.size() == samples * 2;
    for (std::size_t k = 0; t.keyed && k < samples; ++k) {
        t.keyed = trns[k * 2] == 0;
        t.key[k] = trns[k * 2 + 1];
    }
    if (type == 3) {
        t.alpha.assign(trns.begin(), trns.begin() + static_cast<std::ptrdiff_t>(std::min(trns.size(), colours)));
    }
    return t;
}

// The image data of a PNG as its bytes arrive: the zlib stream of its
// scanlines, inflated into the batches of a ScanlinePlacer
// (png_placing.h), which places them in the image's pixels.  What PNG
// reads of the data is what a single inflate of all of it into the
// scanlines reads: past the scanlines, what comes before the first byte
// past them (read_past), and the stream is whole when it ends with them
// (and its checksum) or goes on past them, wherever it then ends and
// however its chunks split it; it is damaged when it is or when it ends
// before them, and cut short when it stops right after them without its
// end (the checksum).  zlib inflates
// the deflate data alone; its wrapper (two header bytes before it, the
// checksum after it) is read here, as zlib would read it.
class ImageData {
public:
    ImageData() = default;
    ImageData(const ImageData&) = delete;
    ImageData& operator=(const ImageData&) = delete;
    ~ImageData() {
        if (open_) {
            inflateEnd(&zs_);
        }
    }

    // Whether the data has been begun.
    bool begun() const { return begun_; }
    // Whether the data so far holds every scanline and is whole.
    bool whole() const { return state_ == k_whole; }
    // The scanlines' placer.
    ScanlinePlacer& placer() { return placer_; }

    // Begins the pixels of the image of header `h` whose tRNS chunk so far
    // is `trns` (a key colour puts a truecolour image at 32 bits, where
    // those fit).
    void begin(const PngHeader& h, const Bytes& trns) {
        begun_ = true;
        const Transparency t = read_transparency(h.type, trns, 0);
        placer_.begin(h.type, h.width, h.height, h.type == 2 && t.keyed && fits(h.width, h.height, 32), t.key);
        size_ = placer_.size();
        std::memset(&zs_, 0, sizeof zs_);
        if (inflateInit2(&zs_, -15) != Z_OK) {
            state_ = k_damaged;
            return;
        }
        open_ = true;
    }

    // Inflates the next `count` bytes of the image data.
    void feed(const uint8_t* data, std::size_t count) {
        while (state_ == k_open && count > 0) {
            if (head_have_ < 2 || ended_) {
                take_wrapper(*data++);
                --count;
                continue;
            }
            const uInt piece = static_cast<uInt>(std::min<std::size_t>(count, UINT_MAX));
            zs_.next_in = const_cast<Bytef*>(data);
            zs_.avail_in = piece;
            inflate_some();
            const std::size_t used = piece - zs_.avail_in;
            data += used;
            count -= used;
            if (used < piece && !ended_) {
                break;  // decided with input left
            }
        }
    }

private:
    enum State { k_open, k_whole, k_damaged };

    // Takes the next byte of the zlib wrapper: of its header, whose check,
    // method (deflate) and window (at most 32 KiB) zlib requires, with no
    // preset dictionary (which a PNG may not have); or of the checksum of
    // the scanlines after the deflate data.
    void take_wrapper(uint8_t byte) {
        if (head_have_ < 2) {
            head_[head_have_++] = byte;
            if (head_have_ == 2) {
                const unsigned method = head_[0], flags = head_[1];
                if ((method << 8 | flags) % 31 != 0 || (method & 0x0F) != Z_DEFLATED || (method >> 4) + 8 > 15 ||
                    (flags & 0x20) != 0) {
                    state_ = k_damaged;
                }
            }
            return;
        }
        check_ = check_ << 8 | byte;
        if (++check_have_ == 4) {
            state_ = check_ == adler_ ? k_whole : k_damaged;
        }
    }

    // Inflates the deflate data held (zs_.next_in) into the scanlines, and
    // once they are filled, reads on to the first byte past them.
    void inflate_some() {
        while (out_ != size_) {
            std::size_t room = 0;
            zs_.next_out = placer_.room(&room);
            zs_.avail_out = static_cast<uInt>(std::min<uint64_t>(room, size_ - out_));
            const uInt given = zs_.avail_out;
            uint8_t* const start = zs_.next_out;
            const int rc = inflate(&zs_, Z_NO_FLUSH);
            const uInt got = given - zs_.avail_out;
            if (got > 0) {
                adler_ = png_forms().adler32(adler_, start, got);
                placer_.took(got);
                out_ += got;
                if (out_ == size_) {
                    placer_.finish();
                }
            }
            if (rc == Z_STREAM_END) {
                return end_stream();
            }
            if (rc != Z_OK && rc != Z_BUF_ERROR) {
                state_ = k_damaged;
                return;
            }
            if (zs_.avail_in == 0 && out_ != size_) {
                return;  // the rest comes with the next bytes
            }
        }
        read_past();
    }

    // Reads the stream past the filled scanlines as far as a single inflate
    // of all of it into them reads it.  Given no room, zlib reads on to the
    // first byte it would put past them: the block headers and codes before
    // that byte are read, and one that deflate does not have is damaged
    // data; where the stream ends instead, its checksum follows.  That
    // byte itself, and what follows it, is not read: zlib stopping with
    // input left waits for room for it, so the stream goes on past the
    // scanlines and they are whole.  Where zlib took every byte held, it
    // waits either for more or with a byte of its own to put (a literal, a
    // match, the rest of the match that filled the last scanline), and a
    // byte of room tells which: a byte put there, or a fault of putting one
    // (a match that reaches back before the stream's start, which zlib
    // refuses only once it copies it), is data past the scanlines, and
    // they are whole.
    void read_past() {
        zs_.next_out = &past_;
        zs_.avail_out = 0;
        int rc = inflate(&zs_, Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            return end_stream();
        }
        if (rc != Z_OK && rc != Z_BUF_ERROR) {
            state_ = k_damaged;
            return;
        }
        if (zs_.avail_in > 0) {
            state_ = k_whole;
            return;
        }
        zs_.avail_out = 1;
        rc = inflate(&zs_, Z_NO_FLUSH);
        if (zs_.avail_out == 0 || rc == Z_DATA_ERROR) {
            state_ = k_whole;
        } else if (rc == Z_STREAM_END) {
            end_stream();
        }
        // else the rest comes with the next bytes
    }

    // The deflate data has ended: the scanlines' checksum follows, where
    // they are all in.
    void end_stream() {
        ended_ = true;
        if (out_ != size_) {
            state_ = k_damaged;
        }
    }

    bool begun_ = false, open_ = false;
    State state_ = k_open;
    // the zlib wrapper: the header's bytes read, whether the deflate data
    // has ended, the checksum's bytes read and their value, and the
    // checksum of the scanlines inflated
    uint8_t head_[2] = {0, 0};
    int head_have_ = 0, check_have_ = 0;
    bool ended_ = false;
    uint32_t check_ = 0, adler_ = 1;
    z_stream zs_;
    // the bytes of the scanlines, and of those inflated
    uint64_t size_ = 0, out_ = 0;
    // where zlib is told to write once the scanlines are all in
    // (read_past): a byte it puts there is of data past them
    uint8_t past_ = 0;
    ScanlinePlacer placer_;
};

// Gives a palette or grayscale image the palette it reads with: its
// colours with the transparency of `clear`, or the greys with the key grey
// clear.
void give_palette(Bitmap& bmp, int type, const Bytes& plte, const Transparency& clear) {
    if (type == 0) {
        bmp.palette = grey_palette(8);
        if (clear.keyed) {
            bmp.palette[clear.key[0] * 4u + 3] = 255;  // the key grey is clear
        }
    } else if (type == 3) {
        const std::size_t colours = plte.size() / 3;
        for (std::size_t i = 0; i < colours; ++i) {
            const uint8_t gone = static_cast<uint8_t>(i < clear.alpha.size() ? 255 - clear.alpha[i] : 0);
            bmp.palette.insert(bmp.palette.end(), {plte[i * 3 + 2], plte[i * 3 + 1], plte[i * 3], gone});
        }
    }
}

}  // namespace

bool is_png(const Bytes& data) {
    return data.size() >= sizeof k_png_signature &&
           std::memcmp(data.data(), k_png_signature, sizeof k_png_signature) == 0;
}

// A chunk type as an error shows it: its bytes, each one that is no
// printable ASCII character (and a backslash) written as \xNN.
std::string shown_type(const uint8_t* kind) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
        const uint8_t c = kind[i];
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            static const char k_hex[] = "0123456789abcdef";
            out += "\\x";
            out.push_back(k_hex[c >> 4]);
            out.push_back(k_hex[c & 0xF]);
        }
    }
    return out;
}

// What the chunks of a PNG file say, read one whole chunk at a time as the
// file's bytes arrive, but for the image data (IDAT), which is inflated as
// its bytes arrive and its checksum checked at the end of each chunk.
struct PngReader::Chunks {
    // the bytes of the file let go of: the bytes held start after them
    std::size_t base = 0;
    // where the next chunk starts
    std::size_t at = sizeof k_png_signature;
    bool header = false, ended = false;
    // whether the file is read from a path, by reads that run no Python code (PngReader::of_path)
    bool of_path = false;
    // set by a chunk that decides the file's verdict; no chunk after it is read
    bool decided = false;
    Verdict verdict;
    PngHeader ihdr;
    Bytes plte, trns;
    double dpi_x = k_default_dpi, dpi_y = k_default_dpi;
    std::vector<PngChunk> kept_chunks;
    // The IDAT chunk at `at` whose length and type were read: its length,
    // how many of its bytes are inflated, and their checksum so far.
    bool in_idat = false;
    uint32_t idat_length = 0, idat_fed = 0;
    uLong idat_crc = 0;
    // the bytes of the IDAT chunks read whole
    uint64_t idat_bytes = 0;
    ImageData image;

    void decide(Verdict v) {
        decided = true;
        verdict = std::move(v);
    }

    // Reads the chunks that `data` (the file's bytes from `base` on) holds
    // whole, and the image data it holds, from where it stopped; how many
    // bytes of the file it wants in all (PngReader::wanted).
    std::size_t read(const Bytes& data);

    // Looks at the length and type of the chunk at `at`, before its data:
    // a chunk that its type, its length and its place already refuse
    // decides here.
    void look_at(const uint8_t* kind, uint32_t length);

    // Reads the chunk of `length` bytes that `chunk` holds whole (not IDAT).
    void read_chunk(const uint8_t* chunk, uint32_t length);
};

void PngReader::Chunks::look_at(const uint8_t* kind, uint32_t length) {
    if (!header && std::memcmp(kind, "IHDR", 4) != 0) {
        return decide(Verdict::broken("no IHDR chunk first"));
    }
    if (std::memcmp(kind, "IHDR", 4) == 0) {
        if (header || length != 13) {
            return decide(Verdict::broken("bad IHDR chunk"));
        }
    } else if (std::memcmp(kind, "PLTE", 4) == 0) {
        if (length == 0 || length % 3 != 0 || length > 3 * 256) {
            return decide(Verdict::broken("bad PLTE chunk"));
        }
    } else if ((kind[0] & 0x20) == 0 && std::memcmp(kind, "IDAT", 4) != 0 && std::memcmp(kind, "IEND", 4) != 0) {
        return decide(Verdict::refused("unknown critical chunk " + shown_type(kind)));
    }
}

void PngReader::Chunks::read_chunk(const uint8_t* chunk, uint32_t length) {
    const uint8_t* kind = chunk + 4;
    const uint8_t* body = kind + 4;
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), kind, length + 4);
    if (crc != be32(body + length)) {
        return decide(Verdict::broken("chunk checksum mismatch"));
    }
    const std::string name(reinterpret_cast<const char*>(kind), 4);
    if (name == "IHDR") {
        header = true;
        const Verdict read = read_ihdr(body, length, &ihdr);
        if (!read.ok()) {
            return decide(read);
        }
        // an image too large at the fewest bits it can be held at is
        // refused before its data is read
        const std::size_t channels = channels_of(ihdr.type);
        const uint64_t line = static_cast<uint64_t>(ihdr.width) * channels;
        const int32_t fewest = ihdr.type == 2 ? 24 : ihdr.type == 6 ? 32 : 8;
        if (line + 1 > static_cast<uint64_t>(k_max_pixel_bytes) / ihdr.height ||
            !fits(ihdr.width, ihdr.height, fewest)) {
            return decide(Verdict::refused("image too large"));
        }
    } else if (name == "PLTE") {
        plte.assign(body, body + length);
    } else if (name == "tRNS") {
        trns.assign(body, body + length);
    } else if (name == "IEND") {
        ended = true;
    } else if (name == "pHYs") {
        // in metres (unit 1); an aspect ratio alone (unit 0), a count no
        // file of the road holds (0, or over 2**31 - 1) or a chunk of
        // another size says no resolution
        const uint32_t x = length == 9 ? be32(body) : 0, y = length == 9 ? be32(body + 4) : 0;
        if (holds_per_metre(x) && holds_per_metre(y) && body[8] == 1) {
            dpi_x = dpi_of(x);
            dpi_y = dpi_of(y);
        }
    } else if (kept(name)) {
        kept_chunks.push_back(PngChunk{name, Bytes(body, body + length), idat_bytes > 0});
    }
    at += 12 + static_cast<std::size_t>(length);
}

std::size_t PngReader::Chunks::read(const Bytes& data) {
    const std::size_t held = base + data.size();
    const auto held_at = [&](std::size_t place) { return data.data() + (place - base); };
    // The rest of a chunk that ends at `end` and the next chunk's length
    // and type (none after IEND) in one read, or that chunk alone where
    // those 8 bytes would take the read past what the road reads.
    const auto rest_of = [](uint64_t end, bool last) {
        const uint64_t next = last || end + 8 > k_max_file_bytes ? end : end + 8;
        return static_cast<std::size_t>(std::min<uint64_t>(next, SIZE_MAX));
    };
    while (!ended && !decided) {
        if (!in_idat) {
            // the chunk's length and type, which may decide at once
            if (held - at < 8) {
                return at + 8;
            }
            const uint8_t* chunk = held_at(at);
            const uint32_t length = be32(chunk);
            look_at(chunk + 4, length);
            if (decided) {
                break;
            }
            if (std::memcmp(chunk + 4, "IDAT", 4) != 0) {
                const uint64_t end = static_cast<uint64_t>(at) + 12 + static_cast<uint64_t>(length);
                if (held < end) {
                    return rest_of(end, std::memcmp(chunk + 4, "IEND", 4) == 0);
                }
                read_chunk(chunk, length);
                continue;
            }
            in_idat = true;
            idat_length = length;
            idat_fed = 0;
            idat_crc = crc32(crc32(0L, Z_NULL, 0), chunk + 4, 4);
        }
        // image data: inflated as far as it is held; its chunk is read
        // whole once its checksum is held and matches
        const uint64_t body = static_cast<uint64_t>(at) + 8, end = body + idat_length + 4;
        const uint64_t have = std::min<uint64_t>(held, body + idat_length);
        if (have > body + idat_fed) {
            const uint8_t* from = held_at(static_cast<std::size_t>(body + idat_fed));
            const uInt count = static_cast<uInt>(have - (body + idat_fed));
            idat_crc = crc32(idat_crc, from, count);
            if (!image.begun()) {
                image.begin(ihdr, trns);
            }
            image.feed(from, count);
            idat_fed += count;
        }
        if (held < end) {
            return rest_of(end, false);
        }
        if (idat_crc != be32(held_at(static_cast<std::size_t>(body + idat_length)))) {
            decide(Verdict::broken("chunk checksum mismatch"));
            break;
        }
        in_idat = false;
        idat_bytes += idat_length;
        at = static_cast<std::size_t>(end);
    }
    return at;
}

PngReader::PngReader() : chunks_(new Chunks) {}

PngReader::~PngReader() = default;

void PngReader::of_path() {
    chunks_->of_path = true;
}

std::size_t PngReader::wanted(Bytes& data) {
    Chunks& c = *chunks_;
    if (c.base == 0 && !is_png(data)) {
        return data.size() < sizeof k_png_signature ? sizeof k_png_signature : data.size();
    }
    const std::size_t want = c.read(data);
    if (!c.of_path) {
        c.image.placer().pause();  // the next bytes are read by Python code
    }
    // let go of the chunks read, and of the image data inflated (with the
    // length and type of its chunk)
    const std::size_t used = c.in_idat ? c.at + 8 + c.idat_fed : c.at;
    if (used > c.base) {
        const std::size_t count = std::min(used - c.base, data.size());
        data.erase(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(count));
        c.base += count;
    }
    return want > c.base ? want - c.base : 0;
}

Verdict PngReader::decode(const Bytes& data, Bitmap* out, int32_t* file_bits) {
    Chunks& c = *chunks_;
    if (c.base == 0 && !is_png(data)) {
        return Verdict::refused("no PNG signature");
    }
    c.read(data);  // the chunks of `data` that were not read yet
    c.image.placer().settle();
    if (c.decided) {
        return c.verdict;
    }
    if (!c.ended && (c.at != c.base + data.size() || c.idat_bytes == 0)) {
        // no IEND: read when the image data is whole and the file ends
        // after its last chunk
        return Verdict::broken("truncated chunk");
    }
    const uint32_t width = c.ihdr.width, height = c.ihdr.height;
    const int type = c.ihdr.type;
    if (type == 3 && c.plte.empty()) {
        return Verdict::broken("palette image without a palette");
    }
    if (type == 0) {
        // a grayscale image's ICC profile is one of grey, which a truecolour file may not carry
        c.kept_chunks.erase(std::remove_if(c.kept_chunks.begin(), c.kept_chunks.end(),
                                           [](const PngChunk& k) { return k.type == "iCCP"; }),
                            c.kept_chunks.end());
    }
    const std::size_t colours = c.plte.size() / 3;
    const Transparency clear = read_transparency(type, c.trns, colours);
    const uint64_t line = static_cast<uint64_t>(width) * channels_of(type);
    // grayscale and palette images keep their palette (its transparency
    // beside each colour), truecolour ones their samples
    const int32_t bits = type == 0 || type == 3 ? 8 : type == 2 && !clear.keyed ? 24 : 32;
    if (line + 1 > static_cast<uint64_t>(k_max_pixel_bytes) / height || !fits(width, height, bits)) {
        return Verdict::refused("image too large");
    }
    if (!c.image.whole()) {
        // without IEND, the file was cut short
        return Verdict::broken(c.ended ? "damaged image data" : "truncated chunk");
    }
    if (c.image.placer().bad_filter()) {
        return Verdict::broken("unknown scanline filter");
    }
    Bitmap& bmp = c.image.placer().pixels();
    if (type == 2 && (bits != bmp.bits || (clear.keyed && std::memcmp(clear.key, c.image.placer().key(), 3) != 0))) {
        // a tRNS chunk after the image data that changes its key colour
        give_depth(bmp, bits, clear.keyed, clear.key);
    }
    bmp.dpi_x = c.dpi_x;
    bmp.dpi_y = c.dpi_y;
    bmp.kept_chunks = std::move(c.kept_chunks);
    give_palette(bmp, type, c.plte, clear);
    if (type == 3) {
        hold_every_index(bmp);  // an index past PLTE reads as opaque black
    }
    *file_bits = type == 2 ? 24 : type == 6 ? 32 : 8;
    *out = std::move(bmp);
    return Verdict();
}

}  // namespace standin::road
