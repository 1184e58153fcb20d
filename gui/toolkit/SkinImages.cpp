#include "gui/toolkit/SkinImages.h"

#include "gui/toolkit/ColorManager.h"

#include "core/NameIndex.h"

#include <cstring>

namespace {

const SSkinImageEntry* gTable = nullptr;
size_t gTableSize = 0;
CNameIndex gTableIndex; // rebuilt with the table

} // namespace

bool CSkinImage::FromRecord(const uint8_t* bytes, size_t length, CSkinImage& out, std::vector<uint32_t>& pixels)
{
    if (bytes == nullptr || length < 8)
        return false;
    auto read32 = [&](size_t offset) {
        return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
               static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
    };
    const int32_t height = static_cast<int32_t>(read32(0));
    const int32_t width = static_cast<int32_t>(read32(4));
    if (height < 0 || width < 0)
        return false;
    const uint64_t count = static_cast<uint64_t>(height) * static_cast<uint64_t>(width);
    if (count > (length - 8) / 4)
        return false;
    pixels.resize(static_cast<size_t>(count));
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = read32(8 + 4 * i);
    out.height = height;
    out.width = width;
    out.pixels = pixels.empty() ? nullptr : pixels.data();
    return true;
}

void SetSkinImageTable(const SSkinImageEntry* entries, size_t count)
{
    gTable = entries;
    gTableSize = entries == nullptr ? 0 : count;
    gTableIndex = CNameIndex(gTableSize, [](size_t i) { return gTable[i].name; });
}

const CSkinImage* FindSkinImageExact(const std::u16string& name)
{
    const size_t i = gTableIndex.Find(name);
    return i == CNameIndex::kAbsent ? nullptr : gTable[i].image;
}

const CSkinImage* FindSkinImage(const std::u16string& name)
{
    const std::u16string& profile = GetColorManager().GetProfileName(GetColorManager().GetCurrentProfile());
    if (!profile.empty()) {
        if (const CSkinImage* image = FindSkinImageExact(profile + u"_" + name))
            return image;
    }
    return FindSkinImageExact(name);
}
