// The stand-in PNG codec's byte work in every form this processor runs
// (plain C, SSE2, SSSE3 with SSE4.1, and the set the chooser picks): each
// form's answer over one table of scanlines is the plain C form's, byte for
// byte, the bytes around the scanline or row untouched alike; and the forms
// the chooser picks, with and without its test control.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "png_filters.h"

namespace {

using standin::road::PngForm;
using standin::road::PngForms;
using standin::road::png_forms;
using standin::road::png_forms_of;
using Buffer = std::vector<uint8_t>;

const PngForms& scalar() {
    return *png_forms_of(PngForm::scalar);
}

// Every form but the plain C one that this processor runs, the chosen set too.
std::vector<const PngForms*> faster_forms() {
    std::vector<const PngForms*> forms;
    for (PngForm f : {PngForm::sse2, PngForm::ssse3}) {
        if (const PngForms* p = png_forms_of(f)) {
            forms.push_back(p);
        }
    }
    forms.push_back(&png_forms());
    return forms;
}

// The kinds of samples: any byte; bytes of 0 to 2, whose Paeth predictors
// tie at most pixels; the ends and the middle of the range, whose sums and
// averages carry out of a byte.
enum class Samples { random, ties, extremes };
const Samples k_samples[] = {Samples::random, Samples::ties, Samples::extremes};

const char* name_of(Samples s) {
    return s == Samples::random ? "random" : s == Samples::ties ? "ties" : "extremes";
}

void fill(uint8_t* p, std::size_t n, Samples kind, std::mt19937& rng) {
    static const uint8_t extremes[] = {0, 1, 127, 128, 254, 255};
    for (std::size_t i = 0; i < n; ++i) {
        const uint32_t r = rng();
        p[i] = kind == Samples::random ? static_cast<uint8_t>(r)
               : kind == Samples::ties ? static_cast<uint8_t>(r % 3)
                                       : extremes[r % 6];
    }
}

// Where the first byte of two buffers differs, or empty where none does.
std::string first_difference(const Buffer& got, const Buffer& want) {
    for (std::size_t i = 0; i < want.size(); ++i) {
        if (got[i] != want[i]) {
            return "byte " + std::to_string(i) + ": " + std::to_string(got[i]) + ", not " + std::to_string(want[i]);
        }
    }
    return "";
}

// A scanline lies at this odd offset in its buffer, guard bytes before and
// after it: those of a buffer read from differ from those of one written
// to, so that a byte carried from past the source's end is seen.
constexpr std::size_t k_at = 7, k_guard = 40;
constexpr uint8_t k_guard_byte = 0xA5, k_source_guard = 0x5A;

// The row a scanline of `line` bytes is placed in: 4-byte rows, then guard
// bytes.
std::size_t row_bytes(std::size_t line) {
    return (line + 3) & ~std::size_t(3);
}

// A scanline placed as the road keeps it: red and blue change places in
// each pixel of 3 or 4 bytes, into a row padded to 4 bytes and guarded.
Buffer placed(const uint8_t* line, std::size_t n, std::size_t bpp) {
    Buffer row(row_bytes(n) + k_guard, k_guard_byte);
    for (std::size_t i = 0; i < n; ++i) {
        row[i] = line[i];
    }
    if (bpp == 3 || bpp == 4) {
        for (std::size_t i = 0; i < n; i += bpp) {
            std::swap(row[i], row[i + 2]);
        }
    }
    return row;
}

struct Case {
    int filter;
    std::size_t bpp, width;
    Samples kind;
    std::string name() const {
        return "filter " + std::to_string(filter) + ", " + std::to_string(bpp) + "-byte pixels, width " +
               std::to_string(width) + ", " + name_of(kind) + " samples";
    }
};

// Every filter, pixel size and width from 1 to 70 pixels, with each kind of
// samples: the scanline above and the filtered one, each at k_at in a
// guarded buffer.
template <class F>
void for_each_case(F each) {
    std::mt19937 rng(20250101);
    for (int filter = 0; filter <= 4; ++filter) {
        for (std::size_t bpp : {1, 2, 3, 4, 6, 8}) {
            for (std::size_t width = 1; width <= 70; ++width) {
                for (Samples kind : k_samples) {
                    const std::size_t line = width * bpp;
                    Buffer prior(k_at + line + k_guard, k_source_guard), cur(prior.size(), k_source_guard);
                    fill(prior.data() + k_at, line, kind, rng);
                    fill(cur.data() + k_at, line, kind, rng);
                    each(Case{filter, bpp, width, kind}, prior, cur);
                }
            }
        }
    }
}

TEST(PngForms, UnfilterGivesThePlainForm) {
    const auto forms = faster_forms();
    std::vector<bool> failed(forms.size(), false);
    for_each_case([&](const Case& c, const Buffer& prior, const Buffer& cur) {
        const std::size_t line = c.width * c.bpp;
        Buffer want = cur;
        scalar().unfilter(c.filter, want.data() + k_at, prior.data() + k_at, line, c.bpp);
        for (std::size_t f = 0; f < forms.size(); ++f) {
            Buffer got = cur;
            forms[f]->unfilter(c.filter, got.data() + k_at, prior.data() + k_at, line, c.bpp);
            const std::string diff = first_difference(got, want);
            if (!failed[f] && !diff.empty()) {
                failed[f] = true;  // one case a form says enough
                ADD_FAILURE() << forms[f]->name << " form, " << c.name() << ": " << diff;
            }
        }
    });
}

// The plain form's answers themselves, on a scanline whose answer is known.
TEST(PngForms, PlainUnfilterUndoesEachFilter) {
    // two 3-byte pixels above (10 20 30, 40 50 60), the filtered line below
    const uint8_t prior[] = {10, 20, 30, 40, 50, 60};
    const uint8_t filtered[] = {1, 2, 3, 4, 5, 6};
    const struct {
        int filter;
        uint8_t want[6];
    } table[] = {
        {0, {1, 2, 3, 4, 5, 6}},
        {1, {1, 2, 3, 5, 7, 9}},
        {2, {11, 22, 33, 44, 55, 66}},
        // first pixel: prior/2 added; next: (a + b) / 2 added
        {3, {6, 12, 18, 4 + (6 + 40) / 2, 5 + (12 + 50) / 2, 6 + (18 + 60) / 2}},
        // first pixel: b; next: the predictor nearest a + b - c, here b
        {4, {11, 22, 33, 44, 55, 66}},
    };
    for (const auto& row : table) {
        uint8_t line[6];
        std::copy(std::begin(filtered), std::end(filtered), line);
        scalar().unfilter(row.filter, line, prior, 6, 3);
        EXPECT_EQ(Buffer(line, line + 6), Buffer(row.want, row.want + 6)) << "filter " << row.filter;
    }
}

TEST(PngForms, PlacingUnfilteredGivesThePlainFormPlaced) {
    const auto forms = faster_forms();
    std::vector<bool> failed(forms.size(), false);
    bool any = false;
    for_each_case([&](const Case& c, const Buffer& prior, const Buffer& cur) {
        if (c.bpp != 1 && c.bpp != 3 && c.bpp != 4) {
            return;  // the road places no other pixels
        }
        const std::size_t line = c.width * c.bpp;
        Buffer unfiltered = cur;
        scalar().unfilter(c.filter, unfiltered.data() + k_at, prior.data() + k_at, line, c.bpp);
        const Buffer want = placed(unfiltered.data() + k_at, line, c.bpp);
        const Buffer above = placed(prior.data() + k_at, line, c.bpp);
        for (std::size_t f = 0; f < forms.size(); ++f) {
            if (forms[f]->place_unfiltered == nullptr) {
                continue;
            }
            any = true;
            Buffer got(want.size(), k_guard_byte);
            forms[f]->place_unfiltered(c.filter, cur.data() + k_at, got.data(), above.data(), line, c.bpp);
            const std::string diff = first_difference(got, want);
            if (!failed[f] && !diff.empty()) {
                failed[f] = true;
                ADD_FAILURE() << forms[f]->name << " form, " << c.name() << ": " << diff;
            }
        }
    });
    if (!any) {
        GTEST_SKIP() << "no form of this processor places as it unfilters";
    }
}

// A pixel's red and blue change places, the bytes past them kept.
void swap_pixel(const uint8_t* src, uint8_t* dst, std::size_t bpp) {
    dst[0] = src[2];
    dst[1] = src[1];
    dst[2] = src[0];
    for (std::size_t i = 3; i < bpp; ++i) {
        dst[i] = src[i];
    }
}

TEST(PngForms, SwapsGiveThePlainForm) {
    std::mt19937 rng(7);
    for (const PngForms* form : faster_forms()) {
        for (auto [bpp, swap] : {std::pair{std::size_t(3), form->swap_rgb}, std::pair{std::size_t(4), form->swap_rgba}}) {
            for (std::size_t width = 1; width <= 70; ++width) {
                Buffer src(k_at + width * bpp + k_guard, k_source_guard);
                fill(src.data() + k_at, width * bpp, Samples::random, rng);
                Buffer want(width * bpp + k_guard, k_guard_byte);
                for (std::size_t x = 0; x < width; ++x) {
                    swap_pixel(src.data() + k_at + x * bpp, want.data() + x * bpp, bpp);
                }
                Buffer got(want.size(), k_guard_byte);
                const std::size_t done = swap(src.data() + k_at, got.data(), width);
                ASSERT_LE(done, width) << form->name << " form, " << bpp << "-byte pixels, width " << width;
                for (std::size_t x = done; x < width; ++x) {  // the rest, as the caller does
                    swap_pixel(src.data() + k_at + x * bpp, got.data() + x * bpp, bpp);
                }
                ASSERT_EQ(first_difference(got, want), "")
                    << form->name << " form, " << bpp << "-byte pixels, width " << width;
            }
        }
    }
}

TEST(PngForms, ChecksumGivesThePlainForm) {
    std::mt19937 rng(11);
    // lengths about a 32-byte block, and past the 128 blocks summed between
    // reductions; bytes of 255, the largest sums, and random ones
    const std::size_t lengths[] = {0, 1, 15, 31, 32, 33, 63, 64, 65, 4095, 4096, 4097, 128 * 32 * 3 + 17, 1 << 20};
    for (const bool full : {true, false}) {
        for (std::size_t n : lengths) {
            Buffer data(n + 1);
            for (auto& b : data) {
                b = full ? 255 : static_cast<uint8_t>(rng());
            }
            // taken on from another checksum, at an odd address; and from
            // one whose sums are one below the base, which the bytes after
            // the last block carry past it
            const uint32_t starts[] = {scalar().adler32(1, data.data(), 1), 65520u << 16 | 65520u};
            for (const uint32_t start : starts) {
                const uint32_t want = scalar().adler32(start, data.data() + 1, n);
                for (const PngForms* form : faster_forms()) {
                    EXPECT_EQ(form->adler32(start, data.data() + 1, n), want)
                        << form->name << " form, " << n << (full ? " bytes of 255" : " random bytes")
                        << " from " << start;
                }
            }
        }
    }
}

// The forms the process runs: of each piece the widest this processor has,
// or with the test control QUAREL_STANDIN_ROAD_SSE2 set (tests/CMakeLists.txt
// runs this test again so) those of SSE2.
TEST(PngForms, TheProcessRunsTheWidestFormsOrThoseTheControlKeepsTo) {
    const bool sse2_only = std::getenv("QUAREL_STANDIN_ROAD_SSE2") != nullptr;
    const PngForms* want = png_forms_of(sse2_only ? PngForm::sse2 : PngForm::ssse3);
    if (want == nullptr) {
        GTEST_SKIP() << "this processor has not the instructions of the forms looked for";
    }
    const PngForms& chosen = png_forms();
    const std::string form = sse2_only ? "sse2" : "ssse3";
    EXPECT_EQ(chosen.unfilter, want->unfilter) << form;
    EXPECT_EQ(chosen.place_unfiltered, want->place_unfiltered) << form;
    EXPECT_EQ(chosen.swap_rgb, want->swap_rgb) << form;
    EXPECT_EQ(chosen.swap_rgba, want->swap_rgba) << form;
    EXPECT_EQ(chosen.adler32, want->adler32) << form;
}

}  // namespace
