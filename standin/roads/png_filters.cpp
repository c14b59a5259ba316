// The forms of the PNG codec's byte work, one for each instruction set the
// processor may have: the unfiltering of a scanline (plain C, and SSE2),
// the unfiltering and placing of one at once (SSSE3 and SSE4.1), the red
// and blue swap of 3-byte pixels and the Adler-32 checksum of the image
// data (SSSE3), the swap of 4-byte pixels (SSE2), and the chooser that picks the widest of each the
// processor has, once a process (png_forms()).
#include "png_filters.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <smmintrin.h>
#include <tmmintrin.h>
#endif

namespace standin::road {

namespace {

// ---- unfiltering ----------------------------------------------------------------------
//
// Each undoes one filter of a scanline `cur` of `line` bytes in place, told
// the scanline above it `prior` (unfiltered; zeros above the first) and the
// bytes of a pixel.  Up adds 16 bytes at a time; Sub, Average and Paeth
// depend on the pixel before, so they take a pixel at a time, in one
// vector register for pixels of 3 and 4 bytes (3-byte pixels read and
// written five at a time).

// (Up: the filtered bytes `src` unfiltered into `dst`, which may be them,
// from the byte `i` on.)
void unfilter_up_from(std::size_t i, uint8_t* dst, const uint8_t* src, const uint8_t* prior, std::size_t line) {
    for (; i < line; ++i) {
        dst[i] = static_cast<uint8_t>(src[i] + prior[i]);
    }
}

// The Paeth predictor of a, b and c without branches: the nearest of
// a + b - c, a before b before c on a tie.
inline int paeth(int a, int b, int c) {
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    return pb < pa || pc < pa ? (pc < pb ? c : b) : a;
}

void unfilter_bytes(int filter, uint8_t* cur, const uint8_t* prior, std::size_t line, std::size_t bpp) {
    switch (filter) {
        case 1:
            for (std::size_t i = bpp; i < line; ++i) {
                cur[i] = static_cast<uint8_t>(cur[i] + cur[i - bpp]);
            }
            break;
        case 3:
            for (std::size_t i = 0; i < bpp && i < line; ++i) {
                cur[i] = static_cast<uint8_t>(cur[i] + prior[i] / 2);
            }
            for (std::size_t i = bpp; i < line; ++i) {
                cur[i] = static_cast<uint8_t>(cur[i] + ((cur[i - bpp] + prior[i]) >> 1));
            }
            break;
        case 4:
            for (std::size_t i = 0; i < bpp && i < line; ++i) {
                cur[i] = static_cast<uint8_t>(cur[i] + prior[i]);  // a and c are 0: b
            }
            for (std::size_t i = bpp; i < line; ++i) {
                cur[i] = static_cast<uint8_t>(cur[i] + paeth(cur[i - bpp], prior[i], prior[i - bpp]));
            }
            break;
    }
}

// Undoes the filter `filter` (1 to 4; 0 is none) of one scanline, a byte at a time.
void unfilter_scalar(int filter, uint8_t* cur, const uint8_t* prior, std::size_t line, std::size_t bpp) {
    if (filter == 2) {
        unfilter_up_from(0, cur, cur, prior, line);
    } else if (filter != 0) {
        unfilter_bytes(filter, cur, prior, line, bpp);
    }
}

#if defined(__SSE2__)

void unfilter_up(uint8_t* dst, const uint8_t* src, const uint8_t* prior, std::size_t line) {
    std::size_t i = 0;
    // (the rows may lie anywhere, so the compiler would not vectorize it)
    for (; i + 16 <= line; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_add_epi8(a, b));
    }
    unfilter_up_from(i, dst, src, prior, line);
}

// A pixel's bytes in the low lanes of a register, and back; a 3-byte pixel
// is put together in a general register (a copy of its bytes through
// memory would wait on their stores at each pixel).
template <std::size_t N>
inline __m128i load_pixel(const uint8_t* p) {
    if (N == 4) {
        int32_t v;
        std::memcpy(&v, p, 4);
        return _mm_cvtsi32_si128(v);
    }
    return _mm_cvtsi32_si128(static_cast<int32_t>(p[0] | p[1] << 8 | p[2] << 16));
}

template <std::size_t N>
inline void store_pixel(uint8_t* p, __m128i v) {
    const int32_t x = _mm_cvtsi128_si32(v);
    if (N == 4) {
        std::memcpy(p, &x, 4);
        return;
    }
    p[0] = static_cast<uint8_t>(x);
    p[1] = static_cast<uint8_t>(x >> 8);
    p[2] = static_cast<uint8_t>(x >> 16);
}

inline __m128i abs16(__m128i x) {
    return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x));
}

inline __m128i pick(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}


// 3-byte pixels five at a time: the 15 bytes of five pixels of the line
// and of the one above are read at once, each pixel taken from its place
// in them, and the five unfiltered pixels written back at once (the
// pixels of the line's last 16 bytes one at a time).
template <int K>
inline __m128i pixel_at(__m128i v) {
    return _mm_srli_si128(v, 3 * K);
}

template <int K>
inline __m128i put_at(__m128i out, __m128i x) {
    const __m128i low3 = _mm_cvtsi32_si128(0xFFFFFF);
    return _mm_or_si128(out, _mm_slli_si128(_mm_and_si128(x, low3), 3 * K));
}

// The Sub, Average and Paeth filters of one pixel, its bytes in the low
// lanes: `a` the unfiltered pixel before it, `c` the one above that
// (Paeth's in 16-bit lanes); only the pixel's own lanes of an answer count.
struct SubFilter {
    __m128i a;
    inline __m128i step(__m128i x, __m128i) {
        a = _mm_add_epi8(a, x);
        return a;
    }
};

struct AverageFilter {
    __m128i a;
    inline __m128i step(__m128i x, __m128i b) {
        const __m128i ones = _mm_set1_epi8(1);
        const __m128i half = _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), ones));
        a = _mm_add_epi8(x, half);
        return a;
    }
};

struct PaethFilter {
    __m128i a, c;  // in 16-bit lanes
    inline __m128i step(__m128i x, __m128i b8) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i b = _mm_unpacklo_epi8(b8, zero);
        __m128i pa = _mm_sub_epi16(b, c);
        __m128i pb = _mm_sub_epi16(a, c);
        __m128i pc = abs16(_mm_add_epi16(pa, pb));
        pa = abs16(pa);
        pb = abs16(pb);
        const __m128i least = _mm_min_epi16(pc, _mm_min_epi16(pa, pb));
        const __m128i nearest = pick(_mm_cmpeq_epi16(least, pa), a, pick(_mm_cmpeq_epi16(least, pb), b, c));
        const __m128i out = _mm_add_epi8(x, _mm_packus_epi16(nearest, nearest));
        a = _mm_unpacklo_epi8(out, zero);
        c = b;
        return out;
    }
};

template <class F>
inline void unfilter_pixels3(F f, uint8_t* cur, const uint8_t* prior, std::size_t line) {
    std::size_t i = 0;
    if (line >= 16) {
        // the next bytes are read before the last 16 are written back (a
        // read across a write just made would wait on it)
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur));
        for (;; i += 15) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i));
            __m128i out = _mm_setzero_si128();
            out = put_at<0>(out, f.step(x, b));
            out = put_at<1>(out, f.step(pixel_at<1>(x), pixel_at<1>(b)));
            out = put_at<2>(out, f.step(pixel_at<2>(x), pixel_at<2>(b)));
            out = put_at<3>(out, f.step(pixel_at<3>(x), pixel_at<3>(b)));
            out = put_at<4>(out, f.step(pixel_at<4>(x), pixel_at<4>(b)));
            // the 16th byte, the next pixel's first, is written as it was read
            out = _mm_or_si128(out, _mm_and_si128(x, _mm_slli_si128(_mm_cvtsi32_si128(0xFF), 15)));
            const bool more = i + 15 + 16 <= line;
            const __m128i next = more ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i + 15)) : x;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(cur + i), out);
            if (!more) {
                i += 15;
                break;
            }
            x = next;
        }
    }
    for (; i < line; i += 3) {
        store_pixel<3>(cur + i, f.step(load_pixel<3>(cur + i), load_pixel<3>(prior + i)));
    }
}

// 4-byte pixels one at a time, through the same filters.
template <class F>
inline void unfilter_pixels4(F f, uint8_t* cur, const uint8_t* prior, std::size_t line) {
    for (std::size_t i = 0; i < line; i += 4) {
        store_pixel<4>(cur + i, f.step(load_pixel<4>(cur + i), load_pixel<4>(prior + i)));
    }
}

// Undoes the filter `filter` (1 to 4; 0 is none) of one scanline: Up 16
// bytes at a time, the others a pixel at a time for pixels of 3 and 4
// bytes, a byte at a time for the rest.
void unfilter_sse2(int filter, uint8_t* cur, const uint8_t* prior, std::size_t line, std::size_t bpp) {
    if (filter == 0) {
        return;
    }
    if (filter == 2) {
        unfilter_up(cur, cur, prior, line);
        return;
    }
    const __m128i zero = _mm_setzero_si128();
    if (bpp == 3) {
        if (filter == 1) {
            return unfilter_pixels3(SubFilter{zero}, cur, prior, line);
        }
        if (filter == 3) {
            return unfilter_pixels3(AverageFilter{zero}, cur, prior, line);
        }
        return unfilter_pixels3(PaethFilter{zero, zero}, cur, prior, line);
    }
    if (bpp == 4) {
        if (filter == 1) {
            return unfilter_pixels4(SubFilter{zero}, cur, prior, line);
        }
        if (filter == 3) {
            return unfilter_pixels4(AverageFilter{zero}, cur, prior, line);
        }
        return unfilter_pixels4(PaethFilter{zero, zero}, cur, prior, line);
    }
    unfilter_bytes(filter, cur, prior, line, bpp);
}

#endif

#if defined(__SSE2__) && defined(__GNUC__)

// ---- unfiltering and placing at once (SSSE3 and SSE4.1) ------------------------------
//
// Where the processor has them, a truecolour scanline is unfiltered as it
// is placed: its filtered samples are read from the inflated scanline (red
// first), put blue first in a register, unfiltered there against the row
// above it in the image (already blue first: a filter works on each byte
// of a pixel alike) and written to their row once.  The pixels of 16 bytes
// are taken at a time, 5 of 3 bytes or 4 of 4; Sub adds them up in a few
// shifts, Paeth works in 16-bit lanes without packing between pixels.

#define RZV_FUSED __attribute__((target("ssse3,sse4.1")))

template <std::size_t N>
RZV_FUSED inline __m128i blue_first(__m128i v) {
    return N == 3 ? _mm_shuffle_epi8(v, _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15))
                  : _mm_shuffle_epi8(v, _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15));
}

// The pixel `k` of a register of N-byte pixels in its low lanes, and an
// answer's pixel put in its place.
template <std::size_t N, int K>
RZV_FUSED inline __m128i nth(__m128i v) {
    return _mm_srli_si128(v, N * K);
}

template <std::size_t N, int K>
RZV_FUSED inline __m128i put_nth(__m128i out, __m128i x) {
    const __m128i low = _mm_cvtsi32_si128(N == 3 ? 0xFFFFFF : -1);
    return _mm_or_si128(out, _mm_slli_si128(_mm_and_si128(x, low), N * K));
}

// The pixels of one register through a filter's step, one after another.
template <std::size_t N, class F>
RZV_FUSED inline __m128i each_pixel(F& f, __m128i x, __m128i b) {
    __m128i out = put_nth<N, 0>(_mm_setzero_si128(), f.step(x, b));
    out = put_nth<N, 1>(out, f.step(nth<N, 1>(x), nth<N, 1>(b)));
    out = put_nth<N, 2>(out, f.step(nth<N, 2>(x), nth<N, 2>(b)));
    out = put_nth<N, 3>(out, f.step(nth<N, 3>(x), nth<N, 3>(b)));
    if (N == 3) {
        out = put_nth<N, 4>(out, f.step(nth<N, 4>(x), nth<N, 4>(b)));
    }
    return out;
}

// Each filter: `step` takes one pixel (its bytes in the low lanes) and the
// one above it, `all` a register of pixels (its last byte, for 3-byte
// pixels the next pixel's first, may come out wrong: it is written again
// with the next ones).
struct PlacedNone {
    RZV_FUSED __m128i step(__m128i x, __m128i) { return x; }
    template <std::size_t N>
    RZV_FUSED __m128i all(__m128i x, __m128i) { return x; }
};

struct PlacedUp {
    RZV_FUSED __m128i step(__m128i x, __m128i b) { return _mm_add_epi8(x, b); }
    template <std::size_t N>
    RZV_FUSED __m128i all(__m128i x, __m128i b) { return _mm_add_epi8(x, b); }
};

struct PlacedSub : SubFilter {
    template <std::size_t N>
    RZV_FUSED __m128i all(__m128i x, __m128i) {
        // each pixel plus every one before it in the register, plus the one before them
        x = _mm_add_epi8(x, _mm_slli_si128(x, N));
        x = _mm_add_epi8(x, _mm_slli_si128(x, 2 * N));
        if (N == 3) {
            x = _mm_add_epi8(x, _mm_slli_si128(x, 4 * N));
        }
        const __m128i spread = N == 3 ? _mm_setr_epi8(0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2, 0)
                                      : _mm_setr_epi8(0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3);
        const __m128i out = _mm_add_epi8(x, _mm_shuffle_epi8(a, spread));
        a = _mm_srli_si128(out, 12);  // the last pixel: the fifth of 3 bytes, the fourth of 4
        return out;
    }
};

struct PlacedAverage {
    AverageFilter f;
    RZV_FUSED __m128i step(__m128i x, __m128i b) { return f.step(x, b); }
    template <std::size_t N>
    RZV_FUSED __m128i all(__m128i x, __m128i b) { return each_pixel<N>(*this, x, b); }
};

struct PlacedPaeth {
    __m128i a, c;  // in 16-bit lanes
    RZV_FUSED __m128i step(__m128i x8, __m128i b8) {
        const __m128i b = _mm_cvtepu8_epi16(b8), x = _mm_cvtepu8_epi16(x8);
        // pa = |b - c|, pb = |a - c|, pc = |a + b - 2c|: the first does not wait on a
        const __m128i bc = _mm_sub_epi16(b, c), t = _mm_sub_epi16(a, c);
        const __m128i pa = _mm_abs_epi16(bc), pb = _mm_abs_epi16(t), pc = _mm_abs_epi16(_mm_add_epi16(t, bc));
        // a where pa is least, else b where pb is no more than pc, else c
        const __m128i not_a = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
        const __m128i b_or_c = _mm_blendv_epi8(b, c, _mm_cmpgt_epi16(pb, pc));
        a = _mm_and_si128(_mm_add_epi16(x, _mm_blendv_epi8(a, b_or_c, not_a)), _mm_set1_epi16(0xFF));
        c = b;
        return _mm_packus_epi16(a, a);
    }
    template <std::size_t N>
    RZV_FUSED __m128i all(__m128i x, __m128i b) { return each_pixel<N>(*this, x, b); }
};

template <std::size_t N>
RZV_FUSED inline __m128i load_swapped(const uint8_t* p) {
    return _mm_cvtsi32_si128(N == 3 ? static_cast<int32_t>(p[2] | p[1] << 8 | p[0] << 16)
                                    : static_cast<int32_t>(p[2] | p[1] << 8 | p[0] << 16 | uint32_t(p[3]) << 24));
}

template <std::size_t N, class F>
RZV_FUSED void place_unfiltered(F f, const uint8_t* src, uint8_t* dst, const uint8_t* prior, std::size_t line) {
    const std::size_t step = N == 3 ? 15 : 16;
    std::size_t i = 0;
    for (; i + 16 <= line; i += step) {
        const __m128i x = blue_first<N>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i)));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prior + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), f.template all<N>(x, b));
    }
    for (; i < line; i += N) {
        store_pixel<N>(dst + i, f.step(load_swapped<N>(src + i), load_pixel<N>(prior + i)));
    }
}

template <std::size_t N>
RZV_FUSED void place_unfiltered(int filter, const uint8_t* src, uint8_t* dst, const uint8_t* prior,
                                std::size_t line) {
    const __m128i zero = _mm_setzero_si128();
    switch (filter) {
        case 0:
            return place_unfiltered<N>(PlacedNone{}, src, dst, prior, line);
        case 1:
            return place_unfiltered<N>(PlacedSub{{zero}}, src, dst, prior, line);
        case 2:
            return place_unfiltered<N>(PlacedUp{}, src, dst, prior, line);
        case 3:
            return place_unfiltered<N>(PlacedAverage{AverageFilter{zero}}, src, dst, prior, line);
        default:
            return place_unfiltered<N>(PlacedPaeth{zero, zero}, src, dst, prior, line);
    }
}

// 1-byte samples (grayscale and palette indexes), which keep their order:
// Sub adds up 16 at a time in shifts, Up adds 16 at a time, Average and
// Paeth go a byte at a time with the byte before in a register.
RZV_FUSED void place_unfiltered1(int filter, const uint8_t* src, uint8_t* dst, const uint8_t* prior,
                                 std::size_t line) {
    std::size_t i = 0;
    switch (filter) {
        case 0:
            std::memcpy(dst, src, line);
            return;
        case 1: {
            __m128i before = _mm_setzero_si128();  // its last byte: the sample before
            for (; i + 16 <= line; i += 16) {
                __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
                x = _mm_add_epi8(x, _mm_slli_si128(x, 1));
                x = _mm_add_epi8(x, _mm_slli_si128(x, 2));
                x = _mm_add_epi8(x, _mm_slli_si128(x, 4));
                x = _mm_add_epi8(x, _mm_slli_si128(x, 8));
                before = _mm_add_epi8(x, _mm_shuffle_epi8(before, _mm_set1_epi8(15)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), before);
            }
            uint8_t a = i > 0 ? dst[i - 1] : 0;
            for (; i < line; ++i) {
                a = static_cast<uint8_t>(a + src[i]);
                dst[i] = a;
            }
            return;
        }
        case 2:
            return unfilter_up(dst, src, prior, line);
        case 3: {
            unsigned a = 0;
            for (; i < line; ++i) {
                a = (src[i] + ((a + prior[i]) >> 1)) & 0xFF;
                dst[i] = static_cast<uint8_t>(a);
            }
            return;
        }
        default: {
            const __m128i zero = _mm_setzero_si128();
            PlacedPaeth f{zero, zero};
            for (; i < line; ++i) {
                dst[i] = static_cast<uint8_t>(_mm_cvtsi128_si32(f.step(_mm_cvtsi32_si128(src[i]), _mm_cvtsi32_si128(prior[i]))));
            }
            return;
        }
    }
}

// Unfilters the scanline `src` (filter 0 to 4) of pixels of `bpp` bytes (1,
// or 3 or 4 of truecolour), `line` bytes, into the row `dst` (truecolour
// blue first), against the row above it `prior`.
RZV_FUSED void place_unfiltered_ssse3(int filter, const uint8_t* src, uint8_t* dst, const uint8_t* prior,
                                      std::size_t line, std::size_t bpp) {
    if (bpp == 1) {
        place_unfiltered1(filter, src, dst, prior, line);
    } else if (bpp == 3) {
        place_unfiltered<3>(filter, src, dst, prior, line);
    } else {
        place_unfiltered<4>(filter, src, dst, prior, line);
    }
}

#endif

// The Adler-32 checksum of the zlib data a PNG's scanlines inflate from,
// `adler` taken on over the `n` bytes at `p`: where the processor has
// SSSE3, 32 bytes at a time (the sum of the bytes, and of each byte times
// the count of bytes from it to the block's end, in vector lanes), else
// zlib's own.
constexpr uint32_t k_adler_base = 65521;

#if defined(__SSE2__) && defined(__GNUC__)
__attribute__((target("ssse3"))) uint32_t adler32_ssse3(uint32_t adler, const uint8_t* p, std::size_t n) {
    uint32_t s1 = adler & 0xFFFF, s2 = adler >> 16;
    const __m128i first = _mm_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17);
    const __m128i second = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m128i zero = _mm_setzero_si128(), ones = _mm_set1_epi16(1);
    while (n >= 32) {
        // at most 128 blocks between reductions: no lane passes 2**31
        const std::size_t blocks = std::min<std::size_t>(n / 32, 128);
        n -= blocks * 32;
        s2 += s1 * 32 * static_cast<uint32_t>(blocks);
        __m128i sum1 = zero, sum2 = zero, before = zero;  // before: sum1 at each block's start, summed
        for (std::size_t k = 0; k < blocks; ++k, p += 32) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
            before = _mm_add_epi32(before, sum1);
            sum1 = _mm_add_epi32(sum1, _mm_add_epi32(_mm_sad_epu8(a, zero), _mm_sad_epu8(b, zero)));
            sum2 = _mm_add_epi32(sum2, _mm_madd_epi16(_mm_maddubs_epi16(a, first), ones));
            sum2 = _mm_add_epi32(sum2, _mm_madd_epi16(_mm_maddubs_epi16(b, second), ones));
        }
        sum2 = _mm_add_epi32(sum2, _mm_slli_epi32(before, 5));
        uint32_t l1[4], l2[4];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(l1), sum1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(l2), sum2);
        s1 = static_cast<uint32_t>((uint64_t(s1) + l1[0] + l1[1] + l1[2] + l1[3]) % k_adler_base);
        s2 = static_cast<uint32_t>((uint64_t(s2) + l2[0] + l2[1] + l2[2] + l2[3]) % k_adler_base);
    }
    for (; n > 0; --n, ++p) {
        s1 += *p;
        s2 += s1;
    }
    return (s2 % k_adler_base) << 16 | (s1 % k_adler_base);
}

#endif

uint32_t adler32_zlib(uint32_t adler, const uint8_t* p, std::size_t n) {
    return static_cast<uint32_t>(::adler32_z(adler, p, n));
}

// Red and blue change places in the 3-byte pixels of `src`, written to
// `dst`: of all but the last few pixels where the processor shuffles bytes
// (SSSE3), 4 at a time; how many it did.
#if defined(__SSE2__) && defined(__GNUC__)
__attribute__((target("ssse3"))) std::size_t swap_rgb_ssse3(const uint8_t* src, uint8_t* dst, std::size_t width) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 12, 13, 14, 15);
    std::size_t x = 0;
    // 16 bytes read and written for the 12 of 4 pixels: the last 4 are
    // written again with the next ones, and none lies past the scanline
    for (; x + 6 <= width; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * 3), _mm_shuffle_epi8(v, order));
    }
    return x;
}
#endif

// The same for the 4-byte pixels of `src` where the processor has SSE2,
// 4 at a time, the fourth bytes kept.
#if defined(__SSE2__) && defined(__GNUC__)
std::size_t swap_rgba_sse2(const uint8_t* src, uint8_t* dst, std::size_t width) {
    const __m128i middle = _mm_set1_epi32(static_cast<int32_t>(0xFF00FF00u)), low = _mm_set1_epi32(0xFF);
    std::size_t x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x * 4));
        const __m128i swapped = _mm_or_si128(
            _mm_and_si128(v, middle),
            _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low), _mm_slli_epi32(_mm_and_si128(v, low), 16)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x * 4), swapped);
    }
    return x;
}
#endif

// The plain form of both swaps: none done here, all left to the caller.
std::size_t swap_none(const uint8_t*, uint8_t*, std::size_t) {
    return 0;
}

}  // namespace

const PngForms* png_forms_of(PngForm form) {
    static const PngForms scalar = {"scalar", unfilter_scalar, nullptr, swap_none, swap_none, adler32_zlib};
    switch (form) {
        case PngForm::scalar:
            return &scalar;
#if defined(__SSE2__) && defined(__GNUC__)
        case PngForm::sse2: {
            static const PngForms sse2 = {"sse2", unfilter_sse2, nullptr, swap_none, swap_rgba_sse2, adler32_zlib};
            return &sse2;
        }
        case PngForm::ssse3: {
            static const PngForms ssse3 = {"ssse3", unfilter_sse2, place_unfiltered_ssse3, swap_rgb_ssse3,
                                           swap_rgba_sse2, adler32_ssse3};
            const bool has = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
            return has ? &ssse3 : nullptr;
        }
#endif
        default:
            return nullptr;
    }
}

const PngForms& png_forms() {
    static const PngForms chosen = [] {
        PngForms f = *png_forms_of(PngForm::scalar);
        if (const PngForms* sse2 = png_forms_of(PngForm::sse2)) {
            f = *sse2;
        }
#if defined(__SSE2__) && defined(__GNUC__)
        // the test control QUAREL_STANDIN_ROAD_SSE2, set, runs the forms a
        // processor without SSSE3 and SSE4.1 takes
        if (std::getenv("QUAREL_STANDIN_ROAD_SSE2") == nullptr) {
            if (__builtin_cpu_supports("ssse3")) {
                f.swap_rgb = swap_rgb_ssse3;
                f.adler32 = adler32_ssse3;
            }
            if (__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1")) {
                f.place_unfiltered = place_unfiltered_ssse3;
            }
        }
#endif
        f.name = "chosen";
        return f;
    }();
    return chosen;
}

}  // namespace standin::road
