#include "gui/toolkit/BuiltInSkin.h"

#include "core/ZeroedArrayAllocator.h"
#include "gui/toolkit/skin/BuiltInSkinData.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace {

// The images are decoded one by one on first use, into one array of zero
// pages: the pages of images nothing draws are never touched.
struct SDecodedSkin {
    ZeroedArray<uint32_t> pixels;
    std::vector<size_t> starts; // each image's first pixel
    std::unique_ptr<std::once_flag[]> decoded;
    std::vector<CSkinImage> images;
    std::vector<SSkinImageEntry> entries;
};

const SDecodedSkin& DecodedSkin();

// Stream format: a control byte c; with bit 7 set, (c & 0x7F) + 1 copies of
// the following 4-byte pixel; otherwise c + 1 pixels follow as they stand.
// Pixels are little-endian 0xTTRRGGBB.
uint32_t ReadPixel(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The pixels of image `index`, decoded on the first call (once, whichever
// thread asks first).
const uint32_t* DecodedPixels(const CSkinImage&, size_t index)
{
    const SDecodedSkin& skin = DecodedSkin();
    const size_t count = size_t(skin.images[index].height) * size_t(skin.images[index].width);
    if (count == 0)
        return nullptr;
    uint32_t* pixels = const_cast<uint32_t*>(skin.pixels.data()) + skin.starts[index];
    std::call_once(skin.decoded[index], [&] {
        size_t recordCount = 0;
        size_t byteCount = 0;
        const SBuiltInSkinRecord& record = BuiltInSkinRecords(recordCount)[index];
        const uint8_t* bytes = BuiltInSkinBytes(byteCount);
        const bool inside = size_t(record.offset) <= byteCount && record.length <= byteCount - record.offset;
        if (!inside || !DecodeSkinStream(bytes + record.offset, record.length, count, pixels))
            std::fprintf(stderr, "built-in skin image %zu does not decode\n", index);
    });
    return pixels;
}

std::unique_ptr<SDecodedSkin> Decode()
{
    auto skin = std::make_unique<SDecodedSkin>();
    size_t count = 0;
    const SBuiltInSkinRecord* records = BuiltInSkinRecords(count);
    skin->starts.resize(count);
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) {
        skin->starts[i] = total;
        total += size_t(records[i].height) * size_t(records[i].width);
    }
    skin->pixels.resize(total);
    skin->decoded = std::make_unique<std::once_flag[]>(count);
    skin->images.resize(count);
    skin->entries.resize(count);
    for (size_t i = 0; i < count; ++i) {
        CSkinImage& image = skin->images[i];
        image.height = records[i].height;
        image.width = records[i].width;
        image.source = &DecodedPixels;
        image.sourceKey = i;
        skin->entries[i] = SSkinImageEntry{records[i].name, &image};
    }
    return skin;
}

const SDecodedSkin& DecodedSkin()
{
    static const std::unique_ptr<SDecodedSkin> skin = Decode();
    return *skin;
}

} // namespace

bool DecodeSkinStream(const uint8_t* bytes, size_t length, size_t count, uint32_t* pixels)
{
    size_t in = 0;
    size_t out = 0;
    while (in < length) {
        const uint8_t control = bytes[in];
        const size_t n = size_t(control & 0x7F) + 1;
        if (n > count - out)
            break;
        ++in;
        if (control & 0x80) {
            if (length - in < 4)
                break;
            const uint32_t pixel = ReadPixel(bytes + in);
            in += 4;
            for (size_t k = 0; k < n; ++k)
                pixels[out++] = pixel;
        } else {
            if ((length - in) / 4 < n)
                break;
            for (size_t k = 0; k < n; ++k, in += 4)
                pixels[out++] = ReadPixel(bytes + in);
        }
    }
    const bool complete = in == length && out == count;
    // Whatever the stream did not cover stays fully transparent.
    for (; out < count; ++out)
        pixels[out] = 0xFF000000u;
    return complete;
}

const std::vector<SSkinImageEntry>& BuiltInSkinEntries()
{
    return DecodedSkin().entries;
}

void InstallBuiltInSkin()
{
    const std::vector<SSkinImageEntry>& entries = BuiltInSkinEntries();
    SetSkinImageTable(entries.data(), entries.size());
}
