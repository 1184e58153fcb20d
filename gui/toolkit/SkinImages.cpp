/*
 * Holds the table of named images, looks names up through an index, and makes the pixels of
 * sourced images ahead of drawing on one background thread. A lookup tries the current colour
 * profile's image first and then the plain name. Decoding ahead goes in the order start, note,
 * decode: the noted images are handed to the thread as one batch, and finishing joins that thread.
 */
#include "gui/toolkit/SkinImages.h"

#include "gui/toolkit/ColorManager.h"

#include "core/NameIndex.h"
#include "platform/Window.h"

#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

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
    // Dividing the bytes that remain, rather than multiplying the count, keeps the test free of
    // overflow: a length of 24 leaves (24 - 8) / 4 = 4 pixels, so 2 x 2 passes and 2 x 3 is
    // refused.
    if (count > (length - 8) / 4)
        return false;
    pixels.resize(static_cast<size_t>(count));
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = read32(8 + 4 * i);
    out.height = height;
    out.width = width;
    // The image borrows the caller's vector, so that vector must outlive it and must not be
    // resized while the image is in use.
    out.pixels = pixels.empty() ? nullptr : pixels.data();
    return true;
}

void SetSkinImageTable(const SSkinImageEntry* entries, size_t count)
{
    gTable = entries;
    gTableSize = entries == nullptr ? 0 : count;
    // The index reads the names through gTable, so the table pointer and size must be set before
    // it is built.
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

namespace {

// The images noted while the screens are built, and the thread that makes
// their pixels. Made on the first note, after the built-in skin's table, so
// it ends (joining the thread) before that table goes at exit.
struct SDecodeAhead {
    std::mutex mutex; // the thread; the notes are the GUI thread's
    std::thread thread;
    bool noting = false;
    std::vector<const CSkinImage*> noted;
    std::unordered_set<const CSkinImage*> seen;

    ~SDecodeAhead() { Join(); }
    void Join()
    {
        std::lock_guard<std::mutex> guard(mutex);
        if (thread.joinable())
            thread.join();
    }
};

SDecodeAhead& DecodeAhead()
{
    static SDecodeAhead ahead;
    return ahead;
}

} // namespace

void StartNotingSkinImages()
{
    SDecodeAhead& ahead = DecodeAhead();
    ahead.noting = true;
    ahead.noted.clear();
    ahead.seen.clear();
}

void NoteSkinImageInUse(const CSkinImage* image)
{
    if (image == nullptr || image->pixels != nullptr || image->source == nullptr)
        return;
    SDecodeAhead& ahead = DecodeAhead();
    // The insertion succeeds only the first time, so an image shared by many surfaces is queued
    // once.
    if (ahead.noting && ahead.seen.insert(image).second)
        ahead.noted.push_back(image);
}

void DecodeNotedSkinImagesAhead()
{
    SDecodeAhead& ahead = DecodeAhead();
    ahead.noting = false;
    ahead.seen.clear();
    std::vector<const CSkinImage*> images;
    images.swap(ahead.noted);
    if (images.empty())
        return;
    // Assigning to a std::thread that is still joinable ends the program, so the earlier batch is
    // joined first. Join locks the same non-recursive mutex, so it has to come before the guard
    // below.
    ahead.Join(); // an earlier batch
    std::lock_guard<std::mutex> guard(ahead.mutex);
    try {
        ahead.thread = std::thread([images = std::move(images)] {
            for (const CSkinImage* image : images)
                image->Pixels();
        });
        platform::FinishBeforeMessageBoxes(&FinishSkinImageDecoding);
    } catch (const std::system_error&) {
        // No thread to spare: each image is made where it is first drawn.
    }
}

void FinishSkinImageDecoding() { DecodeAhead().Join(); }
