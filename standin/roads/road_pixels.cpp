// The pixel operations of the stand-in's image road, on pixels as the road
// keeps them (image_road.h's Bitmap): the layout of a row, the size cap, a
// pixel's colour, alpha, and images made of others: at another depth, an
// area of one, a blank canvas.
#include <climits>
#include <cstring>
#include <string>

#include "standin/clr.h"

#include "image_road.h"

namespace standin::road {

// Tells whether the pixels come within k_max_pixel_bytes, rows padded to whole 4-byte units.
// at_depth and canvas ask it before they allocate anything. The range check goes first, since it
// keeps the row product small and the height fit to divide by.
bool fits(int64_t width, int64_t height, int64_t bits) {
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) {
        return false;
    }
    // Ten pixels at 24 bits are 240 bits, rounded up to 8 units of 32, so 32 bytes.
    const int64_t row = (width * bits + 31) / 32 * 4;  // below 2**37
    // Divides the cap rather than multiplying row by height, a product that could overflow.
    return row <= k_max_pixel_bytes / height;
}

// The colour of a pixel of 16 bits, or of 8 and fewer, as alpha, red, green, blue from the top
// byte down. `r` counts rows as they are stored, so 0 is the bottom one. Neither x nor r is
// checked.
uint32_t argb_packed_pixel(const Bitmap& bmp, int32_t x, int32_t r) {
    const uint8_t* row = bmp.rows.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(row_size(bmp.width, bmp.bits));
    if (bmp.bits == 16) {  // 5-5-5
        const std::size_t at = static_cast<std::size_t>(x);
        const uint32_t v = static_cast<uint32_t>(row[at * 2]) | static_cast<uint32_t>(row[at * 2 + 1]) << 8;
        uint32_t argb = 0xFF000000u;
        for (int c = 0; c < 3; ++c) {
            const uint32_t five = (v >> (5 * c)) & 31;
            // Repeats the top three bits below the five, so that the full range is reached: 31
            // gives 248 | 7 = 255, and 16 gives 128 | 4 = 132.
            argb |= ((five << 3) | (five >> 2)) << (8 * c);
        }
        return argb;
    }
    const int64_t bit = static_cast<int64_t>(x) * bmp.bits;
    const uint8_t byte = row[bit / 8];
    // The leftmost pixel of a byte is in its high bits. At 4 bits, x = 3 starts at bit 12: byte 1,
    // shift 0, the low half.
    const int shift = 8 - bmp.bits - static_cast<int>(bit % 8);
    const std::size_t index = (byte >> shift) & ((1u << bmp.bits) - 1);
    if (index * 4 + 3 >= bmp.palette.size()) {
        return 0xFF000000u;  // past the palette: opaque black
    }
    const uint8_t* entry = bmp.palette.data() + index * 4;
    // An entry is blue, green, red and then transparency, which is alpha upside down: 0 there
    // gives alpha 255.
    return static_cast<uint32_t>(255 - entry[3]) << 24 | static_cast<uint32_t>(entry[2]) << 16 |
           static_cast<uint32_t>(entry[1]) << 8 | entry[0];
}

bool has_alpha(const Bitmap& bmp) {
    if (bmp.bits == 32) {
        return bmp.alpha_read;
    }
    if (bmp.bits > 8) {
        return false;
    }
    // One entry that is not opaque is enough, whether or not a pixel uses it.
    for (std::size_t i = 3; i < bmp.palette.size(); i += 4) {
        if (bmp.palette[i] != 0) {
            return true;
        }
    }
    return false;
}

int32_t bmp_depth(const Bitmap& bmp) {
    return bmp.bits <= 8 && has_alpha(bmp) ? 32 : bmp.bits;
}

// An even ramp from black to white, each entry opaque. At 4 bits the step is 17 (0, 17, 34 up to
// 255). `bits` must be at least 1, or the division is by zero.
Bytes grey_palette(int32_t bits) {
    const int colours = 1 << bits;
    Bytes palette;
    for (int i = 0; i < colours; ++i) {
        const uint8_t v = static_cast<uint8_t>(i * 255 / (colours - 1));
        palette.insert(palette.end(), {v, v, v, 0});
    }
    return palette;
}

// Lengthens a short palette to reach the largest index in the pixels, so that each has an entry.
// The added entries are the opaque black that argb_packed_pixel gives for an index past the
// palette, so no colour changes. With 3 entries and a largest index of 9, the palette grows to 10.
void hold_every_index(Bitmap& bmp) {
    const std::size_t held = bmp.palette.size() / 4;
    if (bmp.bits > 8 || held >= (std::size_t{1} << bmp.bits)) {
        return;
    }
    const std::size_t stride = static_cast<std::size_t>(row_size(bmp.width, bmp.bits));
    const unsigned mask = (1u << bmp.bits) - 1;
    std::size_t largest = 0;
    // Stops after a row that has the highest index possible, since no later row can raise it.
    for (int32_t r = 0; r < bmp.height && largest < mask; ++r) {
        const uint8_t* row = bmp.rows.data() + static_cast<std::size_t>(r) * stride;
        for (int32_t x = 0; x < bmp.width; ++x) {
            const int64_t bit = static_cast<int64_t>(x) * bmp.bits;
            const std::size_t index = (row[bit / 8] >> (8 - bmp.bits - bit % 8)) & mask;
            largest = index > largest ? index : largest;
        }
    }
    if (largest >= held) {
        bmp.palette.resize((largest + 1) * 4, 0);  // blue, green, red 0, opaque
    }
}

namespace {

// An image without pixels that has the resolution and kept chunks of `bmp`.
Bitmap described_as(const Bitmap& bmp) {
    Bitmap out;
    out.dpi_x = bmp.dpi_x;
    out.dpi_y = bmp.dpi_y;
    out.kept_chunks = bmp.kept_chunks;
    return out;
}

}  // namespace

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
    out.alpha_read = has_alpha(bmp);  // an opaque image stays opaque at 32 bits
    const std::size_t stride = static_cast<std::size_t>(row_size(bmp.width, bits));
    out.rows.assign(stride * static_cast<std::size_t>(bmp.height), 0);
    // Whole bytes per pixel: 24 bits takes the first three bytes of `px` and drops the fourth.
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

// The area must lie within the image: only an empty one is refused here, and the row and column
// sums below rely on it.
Bitmap cropped(const Bitmap& bmp, const Area& a) {
    if (a.width == 0 || a.height == 0) {
        out_of_range("boundsRectangle");
    }
    if (a.x == 0 && a.y == 0 && a.width == bmp.width && a.height == bmp.height) {
        return bmp;
    }
    Bitmap out = described_as(bmp);
    out.width = a.width;
    out.height = a.height;
    out.bits = bmp.bits;
    // The whole palette is kept, so that the indexes copied below mean the same colours.
    out.palette = bmp.palette;
    out.alpha_read = bmp.alpha_read;  // a part of an opaque image is opaque
    const std::size_t from_stride = static_cast<std::size_t>(row_size(bmp.width, bmp.bits));
    const std::size_t stride = static_cast<std::size_t>(row_size(out.width, out.bits));
    // The zeros matter below 8 bits, where each pixel is OR-ed into its byte.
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
        // An area may begin inside a byte, so these pixels move one at a time. At 4 bits with a.x
        // = 3, the first is read from the low half of byte 1 and written to the high half of byte
        // 0.
        const unsigned mask = (1u << bmp.bits) - 1;
        for (int32_t x = 0; x < a.width; ++x) {
            const int64_t from = static_cast<int64_t>(a.x + x) * bmp.bits, to = static_cast<int64_t>(x) * bmp.bits;
            const unsigned index = (src[from / 8] >> (8 - bmp.bits - from % 8)) & mask;
            dst[to / 8] = static_cast<uint8_t>(dst[to / 8] | index << (8 - bmp.bits - to % 8));
        }
    }
    return out;
}

// A blank image of zero bytes: index 0, black in the grey palette, at 8 bits or fewer. Size, depth
// and cap are checked in that order, each with its own exception.
Bitmap canvas(int64_t width, int64_t height, int64_t bits) {
    if (width <= 0 || height <= 0) {
        out_of_range();
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        not_supported("bits_per_pixel " + std::to_string(bits));
    }
    if (!fits(width, height, bits)) {
        throw ClrException("System.OutOfMemoryException", "the canvas is too large for the stand-in");
    }
    Bitmap bmp;
    // Narrowing loses nothing, as `fits` has refused sizes above INT32_MAX.
    bmp.width = static_cast<int32_t>(width);
    bmp.height = static_cast<int32_t>(height);
    bmp.bits = static_cast<int32_t>(bits);
    bmp.rows.assign(static_cast<std::size_t>(row_size(bmp.width, bmp.bits)) * static_cast<std::size_t>(bmp.height), 0);
    if (bits <= 8) {
        bmp.palette = grey_palette(bmp.bits);
    }
    return bmp;
}

}  // namespace standin::road
