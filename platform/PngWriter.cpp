/*
 * Encodes a surface as PNG, one converted row at a time, into the stream of a file replacement,
 * and commits it only after the encoder has finished. Libpng reports its errors by jumping back
 * into the function, so whatever must survive such a jump is set up before the jump target. Every
 * failure goes through one helper that fills the optional message and returns false.
 */
#include "platform/PngWriter.h"

#include "platform/FileReplacement.h"

#include <png.h>

#include <cstdio>
#include <vector>

namespace platform {

bool WritePng(const std::string& path, const SurfaceView& surface, std::string* error)
{
    auto fail = [error](const std::string& why) {
        if (error != nullptr)
            *error = why;
        return false;
    };
    if (!surface.IsValid())
        return fail("no picture to write");
    CFileReplacement file;
    if (!file.Begin(path))
        return fail(file.Error());
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (png == nullptr || info == nullptr) {
        png_destroy_write_struct(&png, &info);
        return fail("out of memory for the PNG encoder");
    }
    // Built before setjmp, so an error jump out of libpng passes over no destructor and the later
    // return frees the row.
    std::vector<png_byte> row(static_cast<size_t>(surface.width) * 3);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return fail(file.Error().empty() ? "cannot write " + path : file.Error());
    }
    png_init_io(png, file.Stream());
    png_set_IHDR(png, info, static_cast<png_uint_32>(surface.width), static_cast<png_uint_32>(surface.height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int32_t y = 0; y < surface.height; ++y) {
        const uint32_t* src = surface.Row(y);
        for (int32_t x = 0; x < surface.width; ++x) {
            // The cast keeps the low 8 bits, so 0xFF336699 is stored as 0x33, 0x66, 0x99 and the
            // top byte is dropped.
            row[static_cast<size_t>(x) * 3 + 0] = static_cast<png_byte>(src[x] >> 16);
            row[static_cast<size_t>(x) * 3 + 1] = static_cast<png_byte>(src[x] >> 8);
            row[static_cast<size_t>(x) * 3 + 2] = static_cast<png_byte>(src[x]);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // A write error shows in the stream; the commit refuses it and the old
    // file (if any) stays.
    if (!file.Commit())
        return fail(file.Error());
    return true;
}

} // namespace platform
