// How the stand-in's image road reads a file or stream (road_files.cpp
// opens them): only the bytes a read wants, told what it has read so far,
// so that a header read reads the header and a load the image, never what
// lies after it in the file or stream.
#include <algorithm>
#include <cstring>
#include <memory>

#include "image_road.h"

namespace standin::road {

Bytes read_wanted(const Wanted& wanted, const ReadSome& read_some, const Holds& holds, bool* over) {
    // a piece at most, so that a want of a large chunk that the source
    // does not hold takes no more memory than the bytes that are there,
    // and a want that decodes as the bytes come holds no more than a piece
    constexpr std::size_t k_piece = std::size_t(1) << 20;
    // the least a read asks for after a short one, and what it asks for
    constexpr std::size_t k_least = std::size_t(1) << 12;
    std::size_t ask = k_piece;
    Bytes data;
    std::unique_ptr<uint8_t[]> block;
    std::size_t block_size = 0;
    // the bytes read in all: the want has let go of those before `data`
    std::size_t total = 0;
    *over = false;
    for (;;) {
        const std::size_t asked = wanted(data);
        const std::size_t gone = total - data.size();
        if (asked <= data.size()) {
            return data;
        }
        const std::size_t want = asked > SIZE_MAX - gone ? SIZE_MAX : asked + gone;
        if (want > k_max_file_bytes) {
            // decided by the length that asks for it: a source that ends
            // within the cap ends before it, any other is more than the
            // road reads
            const int64_t held = holds(total);
            *over = held < 0 || static_cast<uint64_t>(held) > k_max_file_bytes;
            return data;
        }
        while (total < want) {
            // read into a block of its own, so that what a read adds to
            // `data` is what it brought, whatever it was asked for; and
            // asked for about what the source has been giving, since a
            // Python stream's read clears a block of the size asked for
            // before its readinto (a stream that gives a byte a read is
            // not asked for a mebibyte each time)
            const std::size_t piece = std::min(want - total, ask);
            if (block_size < piece) {
                block.reset(new uint8_t[piece]);
                block_size = piece;
            }
            const std::size_t got = read_some(block.get(), piece);
            data.insert(data.end(), block.get(), block.get() + got);
            total += got;
            if (got == 0) {
                return data;  // the source ends here
            }
            ask = got < piece ? std::max(2 * got, k_least) : std::min(2 * ask, k_piece);
            if (total < want) {
                wanted(data);  // the piece, for a want that uses the bytes as they come
            }
        }
    }
}

}  // namespace standin::road
