// The placing of a PNG's scanlines in the image's pixels: the batches the
// inflate fills, the thread that places them for a large image, and the
// placing of a line (its byte work in the forms png_filters.h chooses for
// the processor).
#include "png_placing.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "ruzuvud/thread_signals.h"

#include "png_filters.h"

namespace standin::road {

namespace {

// The scanlines (with their filter bytes) of an image whose batches are
// placed on a thread of their own.
constexpr uint64_t k_placed_aside = uint64_t(1) << 20;

}  // namespace

void place_line(const uint8_t* src, uint8_t* dst, std::size_t width, int type, int32_t bits, bool keyed,
                const uint8_t key[3]) {
    if (bits == 8) {
        std::memcpy(dst, src, width);
    } else if (type == 6) {
        // red and blue change places in each 4-byte pixel
        for (std::size_t x = png_forms().swap_rgba(src, dst, width); x < width; ++x) {
            dst[x * 4] = src[x * 4 + 2];
            dst[x * 4 + 1] = src[x * 4 + 1];
            dst[x * 4 + 2] = src[x * 4];
            dst[x * 4 + 3] = src[x * 4 + 3];
        }
    } else if (bits == 24) {
        std::size_t x = png_forms().swap_rgb(src, dst, width);
        src += x * 3;
        dst += x * 3;
        for (; x < width; ++x, src += 3, dst += 3) {
            const uint8_t r = src[0], g = src[1], b = src[2];
            dst[0] = b;
            dst[1] = g;
            dst[2] = r;
        }
    } else {
        for (std::size_t x = 0; x < width; ++x, src += 3, dst += 4) {
            const uint8_t r = src[0], g = src[1], b = src[2];
            dst[0] = b;
            dst[1] = g;
            dst[2] = r;
            dst[3] = keyed && r == key[0] && g == key[1] && b == key[2] ? 0 : 255;
        }
    }
}

void give_depth(Bitmap& bmp, int32_t bits, bool keyed, const uint8_t key[3]) {
    const std::size_t from = static_cast<std::size_t>(row_size(bmp.width, bmp.bits));
    const std::size_t to = static_cast<std::size_t>(row_size(bmp.width, bits));
    const std::size_t step = static_cast<std::size_t>(bmp.bits / 8), width = static_cast<std::size_t>(bmp.width);
    Bytes rows(to * static_cast<std::size_t>(bmp.height), 0);
    uint8_t rgb[3 * 64];
    for (int32_t r = 0; r < bmp.height; ++r) {
        const uint8_t* src = bmp.rows.data() + static_cast<std::size_t>(r) * from;
        uint8_t* dst = rows.data() + static_cast<std::size_t>(r) * to;
        for (std::size_t x = 0; x < width; x += 64) {
            const std::size_t n = std::min<std::size_t>(64, width - x);
            for (std::size_t i = 0; i < n; ++i) {
                const uint8_t* px = src + (x + i) * step;
                rgb[i * 3] = px[2];
                rgb[i * 3 + 1] = px[1];
                rgb[i * 3 + 2] = px[0];
            }
            place_line(rgb, dst + x * static_cast<std::size_t>(bits / 8), n, 2, bits, keyed, key);
        }
    }
    bmp.rows = std::move(rows);
    bmp.bits = bits;
}

// The placing thread while it runs: the batch handed to it (none while it
// is null), whether to stop, and the process that started it.
struct ScanlinePlacer::Placing {
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    uint8_t* handed = nullptr;
    std::size_t handed_count = 0;
    bool stop = false;
    pid_t owner = 0;
};

ScanlinePlacer::ScanlinePlacer() = default;

ScanlinePlacer::~ScanlinePlacer() {
    settle();
}

void ScanlinePlacer::begin(int type, uint32_t width, uint32_t height, bool keyed, const uint8_t key[3]) {
    type_ = type;
    width_ = width;
    height_ = height;
    channels_ = channels_of(type);
    line_ = static_cast<std::size_t>(width) * channels_;
    slot_ = line_ + 1;
    size_ = static_cast<uint64_t>(slot_) * height;
    keyed_ = keyed;
    std::memcpy(key_, key, sizeof key_);
    bmp_.width = static_cast<int32_t>(width);
    bmp_.height = static_cast<int32_t>(height);
    bmp_.bits = type_ == 0 || type_ == 3 ? 8 : type_ == 2 && !keyed_ ? 24 : 32;
    stride_ = static_cast<std::size_t>(row_size(bmp_.width, bmp_.bits));
    bmp_.rows.assign(stride_ * height, 0);
    // a batch of lines of 64 KiB or so, after the line above it (zeros
    // above the first)
    batch_ = std::max<std::size_t>(1, std::min<std::size_t>((std::size_t(1) << 16) / slot_, height));
    lines_.assign((batch_ + 1) * slot_, 0);
    filling_ = lines_.data();
    if (size_ >= k_placed_aside) {
        spare_.assign((batch_ + 1) * slot_, 0);
    }
    if (!keyed_) {
        zeros_.assign(line_, 0);
    }
    fused_ = !keyed_ && png_forms().place_unfiltered != nullptr;
}

uint8_t* ScanlinePlacer::room(std::size_t* count) {
    if (filled_ == batch_ * slot_) {
        hand_off();
    }
    *count = batch_ * slot_ - filled_;
    return filling_ + slot_ + filled_;
}

void ScanlinePlacer::finish() {
    if (filled_ > 0) {
        hand_off();
    }
}

void ScanlinePlacer::settle() {
    if (!placing_ || forsaken()) {
        return;
    }
    {
        std::lock_guard<std::mutex> hold(placing_->mutex);
        placing_->stop = true;
    }
    placing_->changed.notify_all();
    placing_->thread.join();
    placing_.reset();
}

void ScanlinePlacer::pause() {
    if (!placing_ || forsaken()) {
        return;
    }
    Placing& p = *placing_;
    std::unique_lock<std::mutex> hold(p.mutex);
    p.changed.wait(hold, [&p] { return p.handed == nullptr; });
}

// Hands the full batch to be placed: to the placing thread where the image
// is large (started on the first batch handed off, with the mask of every
// thread the module starts: ThreadStartMask), where it is placed while the
// next batch is inflated into the other buffer; else, or where no thread
// starts (tried once a load), here.
void ScanlinePlacer::hand_off() {
    const std::size_t count = filled_ / slot_;
    filled_ = 0;
    if (!spare_.empty() && !placing_ && !forsaken_ && !unstarted_) {
        std::unique_ptr<Placing> p(new Placing);
        const ruzuvud::ThreadStartMask mask;
        try {
            p->thread = std::thread([this, raw = p.get()] { place_handed(*raw); });
            p->owner = getpid();
            placing_ = std::move(p);
        } catch (const std::system_error&) {
            unstarted_ = true;
        }
    }
    if (!placing_ || forsaken()) {
        place_batch(filling_, count, filling_);
        return;
    }
    Placing& p = *placing_;
    {
        std::unique_lock<std::mutex> hold(p.mutex);
        p.changed.wait(hold, [&p] { return p.handed == nullptr; });
        p.handed = filling_;
        p.handed_count = count;
    }
    p.changed.notify_all();
    filling_ = filling_ == lines_.data() ? spare_.data() : lines_.data();
}

// Whether this is the child of a fork made while the placing thread waited
// (paused): the thread is not here, and what it held (its mutex, the
// condition it waited on, its handle) is left untouched, never to be freed.
bool ScanlinePlacer::forsaken() {
    if (!forsaken_ && placing_ && getpid() != placing_->owner) {
        placing_.release();
        forsaken_ = true;
    }
    return forsaken_;
}

// The placing thread: places each batch handed to it, until settle() stops
// it with none left.
void ScanlinePlacer::place_handed(Placing& p) {
    std::unique_lock<std::mutex> hold(p.mutex);
    for (;;) {
        p.changed.wait(hold, [&p] { return p.handed != nullptr || p.stop; });
        if (p.handed == nullptr) {
            return;
        }
        uint8_t* const batch = p.handed;
        const std::size_t count = p.handed_count;
        hold.unlock();
        place_batch(batch, count, batch == lines_.data() ? spare_.data() : lines_.data());
        hold.lock();
        p.handed = nullptr;
        p.changed.notify_all();
    }
}

// Unfilters and places the `count` lines of the batch `batch`, then keeps
// the last as the one above the next batch, in `next` (for a key colour's
// lines, which are unfiltered in the batch).
void ScanlinePlacer::place_batch(uint8_t* batch, std::size_t count, uint8_t* next) {
    const PngForms& forms = png_forms();
    for (std::size_t k = 1; k <= count && !bad_filter_; ++k, ++y_) {
        uint8_t* cur = batch + k * slot_;
        uint8_t* dst = bmp_.rows.data() + static_cast<std::size_t>(height_ - 1 - y_) * stride_;
        if (cur[0] > 4) {
            bad_filter_ = true;
            break;
        }
        if (keyed_) {
            // the key is looked for in the unfiltered samples
            forms.unfilter(cur[0], cur + 1, cur + 1 - slot_, line_, channels_);
            place_line(cur + 1, dst, width_, type_, bmp_.bits, keyed_, key_);
        } else if (fused_) {
            forms.place_unfiltered(cur[0], cur + 1, dst, y_ > 0 ? dst + stride_ : zeros_.data(), line_, channels_);
        } else {
            // A filter works on each byte of a pixel alike, so the samples
            // are placed as they are filtered and unfiltered in the image's
            // row, against the row above it in the image (the one after it
            // in memory, rows being bottom-up).
            place_line(cur + 1, dst, width_, type_, bmp_.bits, false, key_);
            forms.unfilter(cur[0], dst, y_ > 0 ? dst + stride_ : zeros_.data(), line_, channels_);
        }
    }
    if (count > 0) {
        std::memcpy(next, batch + count * slot_, slot_);
    }
}

}  // namespace standin::road
