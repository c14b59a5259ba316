// The stand-in's PNG encoder for its image road (encode_png, image_road.h):
// a truecolour PNG, with or without alpha, of one IDAT chunk of unfiltered
// scanlines deflated by zlib, its resolution as pHYs and the ancillary
// chunks a load kept where they stood.
#include <zlib.h>

#include "image_road.h"

namespace standin::road {

namespace {

void put_be32(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

}  // namespace

Bytes encode_png(const Bitmap& bmp, bool alpha, int level, bool keep_chunks) {
    const std::size_t channels = alpha ? 4 : 3;
    const std::size_t line = static_cast<std::size_t>(bmp.width) * channels;
    if ((line + 1) * static_cast<uint64_t>(bmp.height) > static_cast<uint64_t>(k_max_pixel_bytes)) {
        not_supported("image too large");
    }
    Bytes raw;
    raw.reserve((line + 1) * static_cast<std::size_t>(bmp.height));
    for (int32_t y = 0; y < bmp.height; ++y) {
        raw.push_back(0);  // no filter
        for (int32_t x = 0; x < bmp.width; ++x) {
            uint8_t px[4];
            pixel_at(bmp, x, bmp.height - 1 - y, px);
            raw.insert(raw.end(), {px[2], px[1], px[0]});
            if (alpha) {
                raw.push_back(px[3]);
            }
        }
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    Bytes packed(packed_size);
    const uint32_t ppm_x = written_per_metre(bmp.dpi_x, "horizontal"), ppm_y = written_per_metre(bmp.dpi_y, "vertical");
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), level) != Z_OK) {
        throw ClrException("System.OutOfMemoryException", "cannot compress the image data");
    }
    packed.resize(packed_size);
    Bytes out(k_png_signature, k_png_signature + sizeof k_png_signature);
    auto chunk = [&out](const char* name, const uint8_t* body, std::size_t length) {
        put_be32(out, static_cast<uint32_t>(length));
        const std::size_t start = out.size();
        out.insert(out.end(), name, name + 4);
        out.insert(out.end(), body, body + length);
        put_be32(out, static_cast<uint32_t>(
                          crc32(crc32(0L, Z_NULL, 0), out.data() + start, static_cast<uInt>(length + 4))));
    };
    Bytes ihdr;
    put_be32(ihdr, static_cast<uint32_t>(bmp.width));
    put_be32(ihdr, static_cast<uint32_t>(bmp.height));
    ihdr.insert(ihdr.end(), {8, static_cast<uint8_t>(alpha ? 6 : 2), 0, 0, 0});
    chunk("IHDR", ihdr.data(), ihdr.size());
    // the kept chunks where they were, before or after the image data (no
    // PLTE is written, so none is moved across one)
    auto write_kept = [&](bool after_image) {
        for (const PngChunk& c : bmp.kept_chunks) {
            if (keep_chunks && c.after_image == after_image && c.type.size() == 4) {
                chunk(c.type.c_str(), c.data.data(), c.data.size());
            }
        }
    };
    write_kept(false);
    Bytes phys;
    put_be32(phys, ppm_x);
    put_be32(phys, ppm_y);
    phys.push_back(1);  // metres
    chunk("pHYs", phys.data(), phys.size());
    chunk("IDAT", packed.data(), packed.size());
    write_kept(true);
    chunk("IEND", nullptr, 0);
    return out;
}

}  // namespace standin::road
