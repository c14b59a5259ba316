// The stand-in's BMP codec for its image road (road_front.cpp drives it):
// reading uncompressed BMP files with 12-byte and longer headers, bottom-up
// or top-down, bit fields of the road's own layouts included, with their
// resolution, and writing them bottom-up, 32-bit ones with an alpha mask
// unless they have no alpha.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "image_road.h"

namespace standin::road {

namespace {

uint32_t u16(const Bytes& b, std::size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8;
}

uint32_t u32(const Bytes& b, std::size_t at) {
    return u16(b, at) | u16(b, at + 2) << 16;
}

void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// The blue-green-red(-alpha) masks of the bit-field layouts that are the
// road's own layouts: 5-5-5 at 16 bits, 8-8-8 with or without 8 of alpha at
// 32 bits.
constexpr uint32_t k_mask_red = 0x00FF0000, k_mask_green = 0x0000FF00, k_mask_blue = 0x000000FF,
                   k_mask_alpha = 0xFF000000;
constexpr uint32_t k_bi_rgb = 0, k_bi_bitfields = 3, k_bi_alphabitfields = 6;

// The size of an OS/2 2.x header, whose compressions 3 and 4 are not bit
// fields and JPEG, as in the Windows headers, but Huffman 1D and RLE24.
constexpr uint32_t k_os2_header = 64;

// What a compression the road does not read is, named as a refusal names
// it: "RLE8 pixel data (BMP compression 1)", or the number of one that BMP
// gives no name; `os2` for a compression of an OS/2 2.x header.
std::string compression_read_as(uint32_t compression, bool os2) {
    struct Named {
        uint32_t code;
        const char* name;
    };
    static const Named k_named[] = {{1, "RLE8"},       {2, "RLE4"},       {4, "JPEG"},
                                    {5, "PNG"},        {11, "CMYK"},      {12, "CMYK RLE8"},
                                    {13, "CMYK RLE4"}, {0x31545844, "DXT1"}};
    const std::string number = std::to_string(compression);
    const char* name = nullptr;
    if (os2 && (compression == 3 || compression == 4)) {
        name = compression == 3 ? "OS/2 Huffman 1D" : "OS/2 RLE24";
    }
    for (const Named& n : k_named) {
        if (name == nullptr && n.code == compression) {
            name = n.name;
        }
    }
    if (name == nullptr) {
        return "pixel data of the unknown BMP compression " + number;
    }
    return std::string(name) + " pixel data (BMP compression " + number + ")";
}

// Whether a BMP has a header of that size: the core header's 12 bytes, an
// OS/2 2.x header's 16 or 64, the info header's 40 and the longer ones that
// extend it (52 and 56 with their masks, 108, 124).  This list alone tells
// a BMP header: get_file_format answers from it, and a load refuses a file
// whose header has another size as damaged.
bool header_size_of_bmp(uint32_t size) {
    for (const uint32_t header : {12u, 16u, 40u, 52u, 56u, 64u, 108u, 124u}) {
        if (size == header) {
            return true;
        }
    }
    return false;
}

// What the header of a BMP file says, whichever of its kinds it is: the
// 12-byte core header, the 40-byte info header and the longer ones that
// extend it, and the OS/2 2.x header of 64 bytes.
struct Header {
    uint32_t size = 0;
    int64_t width = 0, height = 0, bits = 0;
    uint32_t compression = k_bi_rgb;
    int32_t per_metre_x = 0, per_metre_y = 0;
    // The palette's entries (biClrUsed): 0 for as many as the depth indexes.
    uint32_t colours = 0;
    // The bytes of a palette entry: blue, green and red, and a fourth byte
    // after any header but the core one.
    uint32_t entry = 4;
    // The masks of bit fields (alpha 0 where there is none).
    uint32_t red = 0, green = 0, blue = 0, alpha = 0;
    // Where the headers end in the file: after the file header, this
    // header and the masks that follow a 40-byte one.
    uint64_t end = 0;
};

// Reads the header of `data` (at least 26 bytes of a BMP file).  A size
// that no BMP header has is damaged; a compression other than none and bit
// fields (with or without an alpha mask), and any but none after an OS/2
// 2.x header, is refused by its name; a file shorter than the 40 bytes of
// the header it reads, or than its masks, is truncated (the rest of a
// longer header is not read).
Verdict read_header(const Bytes& data, Header* h) {
    h->size = u32(data, 14);
    h->end = 14 + static_cast<uint64_t>(h->size);
    if (!header_size_of_bmp(h->size)) {
        return Verdict::broken("bad header size " + std::to_string(h->size));
    }
    if (h->size == 12) {
        h->width = u16(data, 18);
        h->height = static_cast<int16_t>(u16(data, 20));
        h->bits = u16(data, 24);
        h->entry = 3;
        return Verdict();
    }
    if (h->size < 40) {
        return Verdict::refused("unknown header");
    }
    if (data.size() < 14 + 40) {
        return Verdict::broken("truncated header");
    }
    const bool os2 = h->size == k_os2_header;
    h->width = static_cast<int32_t>(u32(data, 18));
    h->height = static_cast<int32_t>(u32(data, 22));
    h->bits = u16(data, 28);
    h->compression = u32(data, 30);
    h->per_metre_x = static_cast<int32_t>(u32(data, 38));
    h->per_metre_y = static_cast<int32_t>(u32(data, 42));
    h->colours = u32(data, 46);
    if ((h->compression != k_bi_rgb && h->compression != k_bi_bitfields &&
         h->compression != k_bi_alphabitfields) ||
        (os2 && h->compression != k_bi_rgb)) {
        return Verdict::refused(compression_read_as(h->compression, os2));
    }
    if (h->compression != k_bi_rgb) {
        // the masks follow a 40-byte header, or are its fields from byte 40
        // on (the alpha mask from 52 on)
        const std::size_t count = h->compression == k_bi_alphabitfields || h->size >= 56 ? 4 : 3;
        if (data.size() < 14 + 40 + 4 * count) {
            return Verdict::broken("truncated header");
        }
        h->red = u32(data, 54);
        h->green = u32(data, 58);
        h->blue = u32(data, 62);
        h->alpha = count == 4 ? u32(data, 66) : 0;
        h->end = std::max<uint64_t>(h->end, 14 + 40 + 4 * count);
    }
    return Verdict();
}

// Whether the bit fields of the header are a layout of the road's own.
bool own_layout(const Header& h) {
    if (h.bits == 32) {
        return h.red == k_mask_red && h.green == k_mask_green && h.blue == k_mask_blue &&
               (h.alpha == 0 || h.alpha == k_mask_alpha);
    }
    return h.bits == 16 && h.red == 0x7C00 && h.green == 0x03E0 && h.blue == 0x001F && h.alpha == 0;
}

// Whether a 32-bit image is written with its fourth bytes as alpha: unless
// it has none (read opaque, or made of an opaque image) and every pixel
// still is opaque, so that it saves as it was read, and a pixel given alpha
// since is kept.
bool alpha_written(const Bitmap& bmp) {
    if (bmp.alpha_read) {
        return true;
    }
    for (std::size_t i = 3; i < bmp.rows.size(); i += 4) {
        if (bmp.rows[i] != 255) {
            return true;
        }
    }
    return false;
}

// What the first bytes of a BMP file say of its pixels: where they start,
// the image's size, depth and layout.
struct Layout {
    Header h;
    uint32_t offset = 0;
    int64_t height = 0;
    bool top_down = false;
};

// Reads the file and image header of `data`: a file the road does not read
// is refused, one whose header is damaged found so, before any pixel is read.
Verdict read_layout(const Bytes& data, Layout* l) {
    if (data.size() < 2 || data[0] != 'B' || data[1] != 'M') {
        return Verdict::refused("no BMP signature");
    }
    if (data.size() < 26) {
        return Verdict::broken("truncated header");
    }
    l->offset = u32(data, 10);
    Header& h = l->h;
    const Verdict read = read_header(data, &h);
    if (!read.ok()) {
        return read;
    }
    if (l->offset < h.end) {
        // the pixel data would start inside the headers
        return Verdict::broken("bad pixel data offset " + std::to_string(l->offset));
    }
    if (h.compression != k_bi_rgb && !own_layout(h)) {
        char text[96];
        std::snprintf(text, sizeof text, "%d-bit bit fields %08X %08X %08X %08X", static_cast<int>(h.bits),
                      static_cast<unsigned>(h.red), static_cast<unsigned>(h.green), static_cast<unsigned>(h.blue),
                      static_cast<unsigned>(h.alpha));
        return Verdict::refused(std::string(text) + " (only 5-5-5 at 16 bits and 8-8-8-8 at 32 bits are read)");
    }
    l->height = h.height;
    l->top_down = l->height < 0;
    if (l->top_down) {
        l->height = -l->height;
    }
    if (h.width <= 0 || l->height <= 0 || l->height > INT32_MAX) {
        return Verdict::broken("bad dimensions");
    }
    if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32) {
        return Verdict::refused("unsupported depth " + std::to_string(h.bits));
    }
    if (!fits(h.width, l->height, h.bits)) {
        return Verdict::refused("image too large");
    }
    return Verdict();
}

// The bytes of the pixel data of an image of that layout.
uint64_t pixel_bytes(const Layout& l) {
    return static_cast<uint64_t>(row_size(static_cast<int32_t>(l.h.width), static_cast<int32_t>(l.h.bits))) *
           static_cast<uint64_t>(l.height);
}

// Where the palette of an image of that layout starts, and how many
// entries of it are read: those the header gives (every index of the depth
// when it gives none or more) that lie between it and the pixel data; none
// above 8 bits.
uint64_t palette_start(const Layout& l) {
    return 14 + static_cast<uint64_t>(l.h.size);
}

uint64_t palette_entries(const Layout& l) {
    if (l.h.bits > 8) {
        return 0;
    }
    uint64_t colours = l.h.colours;
    if (colours == 0 || colours > (1u << l.h.bits)) {
        colours = 1u << l.h.bits;
    }
    const uint64_t start = palette_start(l);
    return std::min<uint64_t>(colours, l.offset > start ? (l.offset - start) / l.h.entry : 0);
}

}  // namespace

bool is_bmp_header(const Bytes& data) {
    return data.size() >= 18 && data[0] == 'B' && data[1] == 'M' && header_size_of_bmp(u32(data, 14));
}

std::size_t bmp_wanted(const Bytes& data) {
    // the file header and the header's size, then the header as far as
    // read_header reads it: the 40 bytes an info header extends, and its
    // masks
    if (data.size() < 26) {
        return 26;
    }
    if (data[0] != 'B' || data[1] != 'M') {
        return data.size();
    }
    if (header_size_of_bmp(u32(data, 14)) && u32(data, 14) >= 40) {
        if (data.size() < 14 + 40) {
            return 14 + 40;
        }
        const uint32_t compression = u32(data, 30);
        if (compression == k_bi_bitfields || compression == k_bi_alphabitfields) {
            const std::size_t count = compression == k_bi_alphabitfields || u32(data, 14) >= 56 ? 4 : 3;
            if (data.size() < 14 + 40 + 4 * count) {
                return 14 + 40 + 4 * count;
            }
        }
    }
    Layout l;
    if (!read_layout(data, &l).ok()) {
        return data.size();  // decided by the header
    }
    // the palette lies before the pixel data, which ends the file; the
    // palette is wanted first, so that a want past what the road reads is
    // that of the pixel data alone
    const uint64_t palette_end = palette_start(l) + palette_entries(l) * l.h.entry;
    if (data.size() < palette_end) {
        return static_cast<std::size_t>(palette_end);
    }
    const uint64_t end = static_cast<uint64_t>(l.offset) + pixel_bytes(l);
    return static_cast<std::size_t>(std::min<uint64_t>(end, SIZE_MAX));
}

Verdict parse_bmp(const Bytes& data, Bitmap* out) {
    Layout l;
    const Verdict read = read_layout(data, &l);
    if (!read.ok()) {
        return read;
    }
    const Header& h = l.h;
    const uint32_t offset = l.offset;
    const int64_t height = l.height;
    const bool top_down = l.top_down;
    const bool alpha_masked = h.bits == 32 && h.alpha != 0;
    Bitmap bmp;
    bmp.width = static_cast<int32_t>(h.width);
    bmp.height = static_cast<int32_t>(height);
    bmp.bits = static_cast<int32_t>(h.bits);
    if (bmp.bits <= 8) {
        // an index past the entries read reads as opaque black
        // (hold_every_index)
        const uint64_t colours = palette_entries(l);
        const uint64_t start = palette_start(l);
        if (start + colours * h.entry > data.size()) {
            return Verdict::broken("truncated palette");
        }
        for (uint64_t i = 0; i < colours; ++i) {
            const std::size_t at = static_cast<std::size_t>(start + i * h.entry);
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
    if (bmp.bits <= 8) {
        hold_every_index(bmp);
    }
    if (bmp.bits == 32 && !alpha_masked) {
        // uncompressed, the fourth bytes are alpha when one is not 0; bit
        // fields without an alpha mask have none
        bool alpha = false;
        for (std::size_t i = 3; h.compression == k_bi_rgb && i < bmp.rows.size() && !alpha; i += 4) {
            alpha = bmp.rows[i] != 0;
        }
        if (!alpha) {
            for (std::size_t i = 3; i < bmp.rows.size(); i += 4) {
                bmp.rows[i] = 255;
            }
            bmp.alpha_read = false;
        }
    }
    bmp.dpi_x = dpi_of(h.per_metre_x);
    bmp.dpi_y = dpi_of(h.per_metre_y);
    *out = std::move(bmp);
    return Verdict();
}

// What a BMP file's pixel data becomes as its bytes arrive: the rows in the
// image's pixels in the order the file holds them (bottom-up unless the
// file is top-down, which turns them at the end).
struct BmpReader::Pixels {
    // the bytes of the file let go of: the bytes held start after them
    std::size_t base = 0;
    // whether the headers and palette are read and the pixel data is placed as it comes
    bool placing = false;
    Layout l;
    Bitmap bmp;
    uint64_t start = 0, end = 0;
    // At 32 bits uncompressed without an alpha mask, whether every fourth
    // byte so far is 0: those the rows hold are then 255 (opaque), until one
    // that is not 0 comes, which puts the 0s back.
    bool opaque_so_far = false;

    // Begins placing the pixel data, the headers and palette held in `data`.
    void begin(const Bytes& data) {
        placing = true;
        read_layout(data, &l);
        bmp.width = static_cast<int32_t>(l.h.width);
        bmp.height = static_cast<int32_t>(l.height);
        bmp.bits = static_cast<int32_t>(l.h.bits);
        if (bmp.bits <= 8) {
            const uint64_t colours = palette_entries(l), from = palette_start(l);
            for (uint64_t i = 0; i < colours; ++i) {
                const std::size_t at = static_cast<std::size_t>(from + i * l.h.entry);
                bmp.palette.insert(bmp.palette.end(), {data[at], data[at + 1], data[at + 2], 0});
            }
        }
        start = l.offset;
        end = start + pixel_bytes(l);
        bmp.rows.reserve(static_cast<std::size_t>(end - start));
        opaque_so_far = bmp.bits == 32 && l.h.compression == k_bi_rgb;
    }

    // Places the pixel data `data` holds (the file's bytes from `base` on).
    void place(const Bytes& data) {
        const uint64_t held = base + data.size(), from = std::max<uint64_t>(start + bmp.rows.size(), base);
        const uint64_t to = std::min<uint64_t>(held, end);
        if (to <= from) {
            return;
        }
        const std::size_t was = bmp.rows.size();
        const uint8_t* p = data.data() + (from - base);
        bmp.rows.insert(bmp.rows.end(), p, p + (to - from));
        if (bmp.bits == 32 && l.h.alpha == 0) {
            opaque(was);
        }
    }

    // Gives the fourth bytes of the rows from `was` on alpha 255 while no
    // fourth byte but 0 has come (bit fields without an alpha mask: always).
    void opaque(std::size_t was) {
        uint8_t* rows = bmp.rows.data();
        const std::size_t size = bmp.rows.size(), first = was | 3;  // the first fourth byte from `was` on
        if (opaque_so_far) {
            uint8_t seen = 0;
            for (std::size_t k = first; k < size; k += 4) {
                seen |= rows[k];
            }
            if (seen != 0) {
                opaque_so_far = false;
                for (std::size_t k = 3; k < first; k += 4) {
                    rows[k] = 0;  // as they were
                }
                return;
            }
        } else if (l.h.compression == k_bi_rgb) {
            return;  // alpha
        }
        for (std::size_t k = first; k < size; k += 4) {
            rows[k] = 255;
        }
    }
};

BmpReader::BmpReader() : pixels_(new Pixels) {}

BmpReader::~BmpReader() = default;

std::size_t BmpReader::wanted(Bytes& data) {
    Pixels& p = *pixels_;
    if (!p.placing) {
        const std::size_t want = bmp_wanted(data);
        Layout l;
        // placed as it comes once the headers and palette are held (they
        // decide what the file is, and wanted the pixel data after them)
        if (want <= data.size() || data.size() < 26 || !read_layout(data, &l).ok() ||
            data.size() < palette_start(l) + palette_entries(l) * l.h.entry) {
            return want;
        }
        p.begin(data);
    }
    p.place(data);
    p.base += data.size();
    data.clear();
    return p.end > p.base ? static_cast<std::size_t>(std::min<uint64_t>(p.end - p.base, SIZE_MAX)) : 0;
}

Verdict BmpReader::decode(const Bytes& data, Bitmap* out) {
    Pixels& p = *pixels_;
    if (!p.placing) {
        return parse_bmp(data, out);
    }
    p.place(data);
    if (p.bmp.rows.size() != p.end - p.start) {
        return Verdict::broken("truncated pixel data");
    }
    Bitmap& bmp = p.bmp;
    if (p.l.top_down) {
        // the rows turned: the file's first is the image's top
        const std::size_t stride = static_cast<std::size_t>(row_size(bmp.width, bmp.bits));
        Bytes row(stride);
        for (int32_t r = 0, s = bmp.height - 1; r < s; ++r, --s) {
            uint8_t* a = bmp.rows.data() + static_cast<std::size_t>(r) * stride;
            uint8_t* b = bmp.rows.data() + static_cast<std::size_t>(s) * stride;
            std::memcpy(row.data(), a, stride);
            std::memcpy(a, b, stride);
            std::memcpy(b, row.data(), stride);
        }
    }
    if (bmp.bits <= 8) {
        hold_every_index(bmp);
    }
    if (bmp.bits == 32 && p.l.h.alpha == 0 && (p.opaque_so_far || p.l.h.compression != k_bi_rgb)) {
        bmp.alpha_read = false;
    }
    bmp.dpi_x = dpi_of(p.l.h.per_metre_x);
    bmp.dpi_y = dpi_of(p.l.h.per_metre_y);
    *out = std::move(bmp);
    return Verdict();
}

// A BMP file with bottom-up rows: uncompressed with a 40-byte header, at 32
// bits a 108-byte header with bit fields whose alpha mask tells that the
// fourth bytes are alpha (a fully transparent image stays so).  A 32-bit
// image without alpha whose pixels all still are opaque is written
// uncompressed, its fourth bytes 0, as it is read again: opaque.
Bytes encode_bmp(const Bitmap& bmp) {
    const uint32_t per_metre_x = written_per_metre(bmp.dpi_x, "horizontal");
    const uint32_t per_metre_y = written_per_metre(bmp.dpi_y, "vertical");
    const bool masked = bmp.bits == 32 && alpha_written(bmp);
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
    put32(out, per_metre_x);
    put32(out, per_metre_y);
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
    if (bmp.bits == 32 && !masked) {
        for (std::size_t i = offset + 3; i < out.size(); i += 4) {
            out[i] = 0;
        }
    }
    return out;
}

}  // namespace standin::road
