// The PNG codec's byte work in each form the processor may run it in, and
// the one chooser of the forms a process runs (png_filters.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

namespace standin::road {

// One form of each piece of byte work.  Every form gives what the scalar
// one gives, byte for byte.
struct PngForms {
    const char* name;
    // Undoes the filter `filter` (0 to 4) of the scanline `cur` of `line`
    // bytes in place, told the unfiltered scanline above it `prior` (zeros
    // above the first) and the bytes of a pixel `bpp`.
    void (*unfilter)(int filter, uint8_t* cur, const uint8_t* prior, std::size_t line, std::size_t bpp);
    // Unfilters the scanline `src` (filter 0 to 4) of `line` bytes of pixels
    // of `bpp` bytes (1, or 3 or 4 of truecolour) into the row `dst`, a
    // truecolour pixel's red and blue changing places, against the row
    // above it `prior` as it was placed; no byte of `dst` past `line` is
    // written.  Null in a form that unfilters and places apart.
    void (*place_unfiltered)(int filter, const uint8_t* src, uint8_t* dst, const uint8_t* prior,
                             std::size_t line, std::size_t bpp);
    // Red and blue change places in the 3-byte pixels of `src`, written to
    // `dst`, from the first on; how many it did (all but a few last ones, or
    // none), the rest left to the caller.
    std::size_t (*swap_rgb)(const uint8_t* src, uint8_t* dst, std::size_t width);
    // The same for the 4-byte pixels of `src`, the fourth byte kept.
    std::size_t (*swap_rgba)(const uint8_t* src, uint8_t* dst, std::size_t width);
    // The Adler-32 checksum `adler` taken on over the `n` bytes at `p`.
    uint32_t (*adler32)(uint32_t adler, const uint8_t* p, std::size_t n);
};

// The instruction sets of the forms: plain C, SSE2, and SSSE3 with SSE4.1.
enum class PngForm { scalar, sse2, ssse3 };

// The forms of `form`; null where this processor (or this build) has not
// got its instructions.
const PngForms* png_forms_of(PngForm form);

// The forms this process runs, chosen on the first call: of each piece the
// widest the processor has (the SSSE3 ones need SSE4.1 too, but for the
// 3-byte swap and the checksum), those of SSE2 alone where the test control
// QUAREL_STANDIN_ROAD_SSE2 is set.
const PngForms& png_forms();

}  // namespace standin::road
