// The stand-in's PNG codec for its image road (road_front.cpp drives it):
// reading 8-bit grayscale, truecolour (with alpha) and palette PNGs that are
// not interlaced, their transparency (palette alpha or key colour), their
// resolution (pHYs) and the ancillary chunks kept for a later save
// included, and writing truecolour PNGs with those, through zlib.  Reading
// has three parts: a chunk reader (PngReader::Chunks, as the file's bytes
// arrive) that gathers what the chunks say and stops at the one that
// decides the file's verdict, a transparency reader (read_transparency)
// of the last tRNS chunk, and a driver (PngReader::decode) that inflates
// and unfilters the image data and places the pixels (place_pixels).
#include <algorithm>
#include <cstring>
#include <string>

#include <zlib.h>

#include "image_road.h"

namespace standin::road {

namespace {

constexpr uint8_t k_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

uint32_t be32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
}

void put_be32(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = p > a ? p - a : a - p;
    const int pb = p > b ? p - b : b - p;
    const int pc = p > c ? p - c : c - p;
    if (pa <= pb && pa <= pc) {
        return static_cast<uint8_t>(a);
    }
    return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Undoes the filter of every scanline in place; false for an unknown filter.
bool unfilter(Bytes& data, std::size_t line, std::size_t pixel, int32_t height) {
    const std::size_t stride = line + 1;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = data.data() + static_cast<std::size_t>(y) * stride;
        const uint8_t* up = y > 0 ? row - stride : nullptr;
        const uint8_t filter = row[0];
        uint8_t* px = row + 1;
        const uint8_t* prior = up != nullptr ? up + 1 : nullptr;
        for (std::size_t i = 0; i < line; ++i) {
            const int a = i >= pixel ? px[i - pixel] : 0;
            const int b = prior != nullptr ? prior[i] : 0;
            const int c = prior != nullptr && i >= pixel ? prior[i - pixel] : 0;
            switch (filter) {
                case 0: break;
                case 1: px[i] = static_cast<uint8_t>(px[i] + a); break;
                case 2: px[i] = static_cast<uint8_t>(px[i] + b); break;
                case 3: px[i] = static_cast<uint8_t>(px[i] + (a + b) / 2); break;
                case 4: px[i] = static_cast<uint8_t>(px[i] + paeth(a, b, c)); break;
                default: return false;
            }
        }
    }
    return true;
}

// Inflates `in` into the `size` bytes of the image's scanlines; false when
// the stream is damaged or ends before them.  What the stream holds past
// them (more data, bytes after its end) is not read, as other decoders read
// such a file; a stream that stops right after them without its end (the
// checksum) is cut short, and damaged.
bool inflate_rows(const Bytes& in, std::size_t size, Bytes* out) {
    out->assign(size, 0);
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    if (inflateInit(&zs) != Z_OK) {
        return false;
    }
    zs.next_in = const_cast<Bytef*>(in.data());
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = out->data();
    zs.avail_out = static_cast<uInt>(size);
    const int rc = inflate(&zs, Z_FINISH);
    // Z_OK and Z_BUF_ERROR: the output is full before the stream's end
    const bool ok = zs.avail_out == 0 &&
                    (rc == Z_STREAM_END || ((rc == Z_OK || rc == Z_BUF_ERROR) && zs.avail_in > 0));
    inflateEnd(&zs);
    return ok;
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

// Places the unfiltered scanlines `raw` of an image of header `h` in
// `bmp`, whose size and depth are set: grayscale and palette images as
// 8-bit indexes into a palette that carries each colour's transparency,
// truecolour ones as their samples, with alpha at 32 bits (the key colour
// `clear` clear, every other pixel opaque).
void place_pixels(const Bytes& raw, const PngHeader& h, const Bytes& plte, const Transparency& clear, Bitmap* out) {
    Bitmap& bmp = *out;
    const int type = h.type;
    const uint32_t width = h.width, height = h.height;
    const std::size_t channels = type == 2 ? 3 : type == 6 ? 4 : 1;
    const std::size_t line = static_cast<std::size_t>(width) * channels;
    const int32_t bits = bmp.bits;
    const std::size_t colours = plte.size() / 3;
    if (type == 0) {
        bmp.palette = grey_palette(8);
        if (clear.keyed) {
            bmp.palette[clear.key[0] * 4u + 3] = 255;  // the key grey is clear
        }
    } else if (type == 3) {
        for (std::size_t i = 0; i < colours; ++i) {
            const uint8_t gone = static_cast<uint8_t>(i < clear.alpha.size() ? 255 - clear.alpha[i] : 0);
            bmp.palette.insert(bmp.palette.end(), {plte[i * 3 + 2], plte[i * 3 + 1], plte[i * 3], gone});
        }
    }
    const int32_t stride = row_size(bmp.width, bmp.bits);
    const std::size_t step = static_cast<std::size_t>(bmp.bits / 8);
    bmp.rows.assign(static_cast<std::size_t>(stride) * height, 0);
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* src = raw.data() + static_cast<std::size_t>(y) * (line + 1) + 1;
        uint8_t* dst = bmp.rows.data() + static_cast<std::size_t>(height - 1 - y) * stride;
        for (uint32_t x = 0; x < width; ++x, src += channels, dst += step) {
            if (bits == 8) {
                dst[0] = src[0];
            } else {
                dst[0] = src[2];
                dst[1] = src[1];
                dst[2] = src[0];
                if (type == 6) {
                    dst[3] = src[3];
                } else if (clear.keyed) {
                    dst[3] = src[0] == clear.key[0] && src[1] == clear.key[1] && src[2] == clear.key[2] ? 0 : 255;
                }
            }
        }
    }
}

}  // namespace

bool is_png(const Bytes& data) {
    return data.size() >= sizeof k_signature && std::memcmp(data.data(), k_signature, sizeof k_signature) == 0;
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
// file's bytes arrive.
struct PngReader::Chunks {
    // where the next chunk starts
    std::size_t at = sizeof k_signature;
    bool header = false, ended = false;
    // set by a chunk that decides the file's verdict; no chunk after it is read
    bool decided = false;
    Verdict verdict;
    PngHeader ihdr;
    Bytes plte, trns, idat;
    double dpi_x = k_default_dpi, dpi_y = k_default_dpi;
    std::vector<PngChunk> kept_chunks;

    void decide(Verdict v) {
        decided = true;
        verdict = std::move(v);
    }

    // Looks at the length and type of the chunk at `at`, which `data`
    // holds, before its data: a chunk that its type, its length and its
    // place already refuse decides here.
    void look_at(const Bytes& data, uint32_t length);

    // Reads the chunk of `length` bytes at `at`, which `data` holds whole.
    void read_chunk(const Bytes& data, uint32_t length);
};

void PngReader::Chunks::look_at(const Bytes& data, uint32_t length) {
    const uint8_t* kind = data.data() + at + 4;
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

void PngReader::Chunks::read_chunk(const Bytes& data, uint32_t length) {
    const uint8_t* kind = data.data() + at + 4;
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
        const std::size_t channels = ihdr.type == 2 ? 3 : ihdr.type == 6 ? 4 : 1;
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
    } else if (name == "IDAT") {
        idat.insert(idat.end(), body, body + length);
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
        kept_chunks.push_back(PngChunk{name, Bytes(body, body + length), !idat.empty()});
    }
    at += 12 + static_cast<std::size_t>(length);
}

PngReader::PngReader() : chunks_(new Chunks) {}

PngReader::~PngReader() = default;

std::size_t PngReader::wanted(const Bytes& data) {
    Chunks& c = *chunks_;
    if (!is_png(data)) {
        return data.size() < sizeof k_signature ? sizeof k_signature : data.size();
    }
    while (!c.ended && !c.decided) {
        // the chunk's length and type, which may decide at once, then its
        // data and checksum with the next chunk's length and type (none
        // after IEND) in one read, or alone where those 8 bytes would take
        // the read past what the road reads
        if (data.size() - c.at < 8) {
            return c.at + 8;
        }
        const uint32_t length = be32(data.data() + c.at);
        c.look_at(data, length);
        if (c.decided) {
            break;
        }
        const uint64_t end = static_cast<uint64_t>(c.at) + 12 + static_cast<uint64_t>(length);
        if (data.size() < end) {
            const bool last = std::memcmp(data.data() + c.at + 4, "IEND", 4) == 0;
            const uint64_t next = last || end + 8 > k_max_file_bytes ? end : end + 8;
            return static_cast<std::size_t>(std::min<uint64_t>(next, SIZE_MAX));
        }
        c.read_chunk(data, length);
    }
    return c.at;
}

Verdict PngReader::decode(const Bytes& data, Bitmap* out, int32_t* file_bits) {
    if (!is_png(data)) {
        return Verdict::refused("no PNG signature");
    }
    wanted(data);  // the chunks of `data` that were not read yet
    Chunks& c = *chunks_;
    if (c.decided) {
        return c.verdict;
    }
    if (!c.ended && (c.at != data.size() || c.idat.empty())) {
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
    const std::size_t channels = type == 2 ? 3 : type == 6 ? 4 : 1;
    const uint64_t line = static_cast<uint64_t>(width) * channels;
    // grayscale and palette images keep their palette (its transparency
    // beside each colour), truecolour ones their samples
    const int32_t bits = type == 0 || type == 3 ? 8 : type == 2 && !clear.keyed ? 24 : 32;
    if (line + 1 > static_cast<uint64_t>(k_max_pixel_bytes) / height || !fits(width, height, bits)) {
        return Verdict::refused("image too large");
    }
    Bytes raw;
    if (!inflate_rows(c.idat, static_cast<std::size_t>((line + 1) * height), &raw)) {
        // without IEND, the file was cut short
        return Verdict::broken(c.ended ? "damaged image data" : "truncated chunk");
    }
    Bytes().swap(c.idat);
    if (!unfilter(raw, static_cast<std::size_t>(line), channels, static_cast<int32_t>(height))) {
        return Verdict::broken("unknown scanline filter");
    }
    Bitmap bmp;
    bmp.width = static_cast<int32_t>(width);
    bmp.height = static_cast<int32_t>(height);
    bmp.bits = bits;
    bmp.dpi_x = c.dpi_x;
    bmp.dpi_y = c.dpi_y;
    bmp.kept_chunks = std::move(c.kept_chunks);
    place_pixels(raw, c.ihdr, c.plte, clear, &bmp);
    if (type == 3) {
        hold_every_index(bmp);  // an index past PLTE reads as opaque black
    }
    *file_bits = type == 2 ? 24 : type == 6 ? 32 : 8;
    *out = std::move(bmp);
    return Verdict();
}

Bytes encode_png(const Bitmap& bmp, bool alpha, int level, bool keep_chunks) {
    const std::size_t channels = alpha ? 4 : 3;
    const std::size_t line = static_cast<std::size_t>(bmp.width) * channels;
    if ((line + 1) * static_cast<uint64_t>(bmp.height) > static_cast<uint64_t>(k_max_pixel_bytes)) {
        not_supported("image too large");
    }
    Bytes raw;
    raw.reserve((line + 1) * static_cast<std::size_t>(bmp.height));
    for (int32_t y = 0; y < bmp.height; ++y) {
        raw.push_back(0);  // no filter
        for (int32_t x = 0; x < bmp.width; ++x) {
            uint8_t px[4];
            pixel_at(bmp, x, bmp.height - 1 - y, px);
            raw.insert(raw.end(), {px[2], px[1], px[0]});
            if (alpha) {
                raw.push_back(px[3]);
            }
        }
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packed_size);
    const uint32_t ppm_x = written_per_metre(bmp.dpi_x, "horizontal"), ppm_y = written_per_metre(bmp.dpi_y, "vertical");
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), level) != Z_OK) {
        throw ClrException("System.OutOfMemoryException", "cannot compress the image data");
    }
    packed.resize(packed_size);
    Bytes out(k_signature, k_signature + sizeof k_signature);
    auto chunk = [&out](const char* name, const uint8_t* body, std::size_t length) {
        put_be32(out, static_cast<uint32_t>(length));
        const std::size_t start = out.size();
        out.insert(out.end(), name, name + 4);
        out.insert(out.end(), body, body + length);
        put_be32(out, static_cast<uint32_t>(
                          crc32(crc32(0L, Z_NULL, 0), out.data() + start, static_cast<uInt>(length + 4))));
    };
    Bytes ihdr;
    put_be32(ihdr, static_cast<uint32_t>(bmp.width));
    put_be32(ihdr, static_cast<uint32_t>(bmp.height));
    ihdr.insert(ihdr.end(), {8, static_cast<uint8_t>(alpha ? 6 : 2), 0, 0, 0});
    chunk("IHDR", ihdr.data(), ihdr.size());
    // the kept chunks where they were, before or after the image data (no
    // PLTE is written, so none is moved across one)
    auto write_kept = [&](bool after_image) {
        for (const PngChunk& c : bmp.kept_chunks) {
            if (keep_chunks && c.after_image == after_image && c.type.size() == 4) {
                chunk(c.type.c_str(), c.data.data(), c.data.size());
            }
        }
    };
    write_kept(false);
    Bytes phys;
    put_be32(phys, ppm_x);
    put_be32(phys, ppm_y);
    phys.push_back(1);  // metres
    chunk("pHYs", phys.data(), phys.size());
    chunk("IDAT", packed.data(), packed.size());
    write_kept(true);
    chunk("IEND", nullptr, 0);
    return out;
}

}  // namespace standin::road
