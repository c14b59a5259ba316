// What the stand-in's image roads share (bmp_road.cpp, png_road.cpp): the
// pixels of an image as the roads keep them, and the PNG codec.
#ifndef STANDIN_IMAGE_ROAD_H
#define STANDIN_IMAGE_ROAD_H

#include <cstdint>
#include <string>

#include "standin/clr.h"

namespace standin::road {

// Pixels in the layout of an uncompressed BMP: rows bottom-up, each padded
// to 4 bytes; 1, 4 or 8 bits index `palette` (blue, green, red, 0 per
// colour), 16 bits are 5-5-5, 24 bits blue-green-red, 32 bits
// blue-green-red-alpha.
struct Bitmap {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bits = 0;
    Bytes palette;
    Bytes rows;
};

int32_t row_size(int32_t width, int32_t bits);

// Blue, green, red and alpha of the pixel at column x of row r (bottom-up).
void pixel_at(const Bitmap& bmp, int32_t x, int32_t r, uint8_t out[4]);

// True for data that starts with the PNG signature.
bool is_png(const Bytes& data);

// Why `data` is no PNG the road reads (8 bits per sample, grayscale,
// truecolour with or without alpha, or palette; not interlaced), or empty
// when it is one: then `out` holds its pixels (grayscale and palette as 8-bit
// indexes, a palette with transparency as 32 bits) and `file_bits` the
// file's bits per pixel.
std::string parse_png(const Bytes& data, Bitmap* out, int32_t* file_bits);

// A truecolour PNG of the pixels, with alpha when `alpha` is set.
Bytes encode_png(const Bitmap& bmp, bool alpha);

}  // namespace standin::road

#endif
