// How the stand-in's image road reads a file or stream (road_files.cpp
// opens them): only the bytes a read wants, told what it has read so far,
// so that a header read reads the header and a load the image, never what
// lies after it in the file or stream.
#include <algorithm>
#include <cstring>

#include "image_road.h"

namespace standin::road {

Bytes read_wanted(const Wanted& wanted, const ReadSome& read_some, bool larger_than_cap, bool* over) {
    // a piece at most, so that a want of a large chunk that the source
    // does not hold takes no more memory than the bytes that are there
    constexpr std::size_t k_piece = std::size_t(1) << 20;
    Bytes data;
    *over = false;
    for (;;) {
        const std::size_t want = wanted(data);
        if (want <= data.size()) {
            return data;
        }
        std::size_t target = want;
        if (want > k_max_file_bytes) {
            if (larger_than_cap) {
                *over = true;
                return data;
            }
            // one byte past the cap tells a source that holds more
            target = k_max_file_bytes + 1;
        }
        while (data.size() < target) {
            const std::size_t held = data.size();
            const std::size_t piece = std::min(target - held, k_piece);
            data.resize(held + piece);
            const std::size_t got = read_some(data.data() + held, piece);
            data.resize(held + got);
            if (got == 0) {
                return data;  // the source ends here
            }
        }
        if (data.size() > k_max_file_bytes) {
            *over = true;
            return data;
        }
    }
}

}  // namespace standin::road
