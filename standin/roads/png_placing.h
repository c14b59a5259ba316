// The placing of a PNG's scanlines in the image's pixels (png_placing.cpp):
// the inflate of png_road.cpp fills batches of scanlines, and the placer
// unfilters each and places its pixels, on a thread of its own for a large
// image.  What the PNG reader and its placer share is here too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "image_road.h"

namespace standin::road {

// The samples of a pixel of PNG colour `type`: 1 for grayscale and palette.
inline std::size_t channels_of(int type) {
    return type == 2 ? 3 : type == 6 ? 4 : 1;
}

// Places one unfiltered scanline `src` of `width` pixels of colour `type`
// in the row `dst` of an image of `bits` bits: grayscale and palette images
// as 8-bit indexes, truecolour ones as their samples blue first, with alpha
// at 32 bits (a truecolour image's key colour `key` clear when `keyed`,
// every other pixel opaque).
void place_line(const uint8_t* src, uint8_t* dst, std::size_t width, int type, int32_t bits, bool keyed,
                const uint8_t key[3]);

// Gives truecolour pixels placed at `bmp.bits` the depth `bits` (24, or 32
// with the key colour `key` clear when `keyed`), as place_line places them.
void give_depth(Bitmap& bmp, int32_t bits, bool keyed, const uint8_t key[3]);

// The scanlines of a PNG image, placed in its pixels (bottom-up, as the
// road keeps them) a batch of lines at a time, each unfiltered there
// against the one above it at once.  The inflate asks for room() in the
// batch being filled, says how much it took(), and says finish() once the
// scanlines are all in.
//
// A large image has its batches unfiltered and placed on a thread of its
// own while the next batch is inflated, into a second batch buffer.  That
// thread ends with the load (settle()).  Where the reads run Python code
// (a Python stream's), every batch handed off is placed before each read
// (pause()), so a fork made in that code leaves its child no work undone;
// the child, which has no placing thread, places its batches itself.
class ScanlinePlacer {
public:
    ScanlinePlacer();
    ScanlinePlacer(const ScanlinePlacer&) = delete;
    ScanlinePlacer& operator=(const ScanlinePlacer&) = delete;
    ~ScanlinePlacer();

    // Begins the pixels of a `width` by `height` image of PNG colour
    // `type`; a truecolour image with its key colour `key` clear (`keyed`)
    // is placed at 32 bits.
    void begin(int type, uint32_t width, uint32_t height, bool keyed, const uint8_t key[3]);

    // The bytes of every scanline with its filter byte.
    uint64_t size() const { return size_; }

    // Where the next inflated bytes go, and how many fit there (the batch
    // being filled, handed off first once it is full).
    uint8_t* room(std::size_t* count);
    // The inflate put `count` bytes at room().
    void took(std::size_t count) { filled_ += count; }
    // Every scanline is in: the last batch is handed off.
    void finish();

    // Waits until every batch handed to the placing thread is placed, and
    // ends the thread.
    void settle();
    // Waits until every batch handed to the placing thread is placed; the
    // thread waits for the next.
    void pause();

    // Whether a scanline had a filter that PNG does not have.
    bool bad_filter() const { return bad_filter_; }
    // The pixels, with the depth and key colour they were placed at.
    Bitmap& pixels() { return bmp_; }
    bool keyed() const { return keyed_; }
    const uint8_t* key() const { return key_; }

private:
    struct Placing;

    void hand_off();
    bool forsaken();
    void place_handed(Placing& p);
    void place_batch(uint8_t* batch, std::size_t count, uint8_t* next);

    // fused_: scanlines are unfiltered as they are placed
    bool bad_filter_ = false, keyed_ = false, fused_ = false;
    int type_ = 0;
    uint32_t width_ = 0, height_ = 0, y_ = 0;
    std::size_t channels_ = 1, line_ = 0, slot_ = 1, stride_ = 0, batch_ = 1, filled_ = 0;
    uint64_t size_ = 0;
    uint8_t key_[3] = {0, 0, 0};
    // the batch buffers (spare_ for a large image only) and the one being
    // inflated into
    Bytes lines_, spare_, zeros_;
    uint8_t* filling_ = nullptr;
    Bitmap bmp_;
    std::unique_ptr<Placing> placing_;
    // forsaken_: see forsaken(); unstarted_: the placing thread did not
    // start, and the batches are placed here
    bool forsaken_ = false, unstarted_ = false;
};

}  // namespace standin::road
