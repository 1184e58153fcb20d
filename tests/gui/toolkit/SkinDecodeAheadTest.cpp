// Skin images decoded ahead on a thread of their own while the screens are
// built, and asked for meanwhile on the GUI thread.
// Test label: threads (the decode-ahead thread)
#include "gui/toolkit/BuiltInSkin.h"
#include "gui/toolkit/SkinImages.h"
#include "gui/toolkit/skin/BuiltInSkinData.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Images made on first use by a source that counts its calls and whether
// each ran on another thread than the test's.
struct SCountingSource {
    std::array<std::atomic<int>, 4> calls{};
    std::array<std::atomic<bool>, 4> onOtherThread{};
    std::thread::id testThread = std::this_thread::get_id();
    std::array<uint32_t, 4> pixels{{1, 2, 3, 4}};
};
SCountingSource* gSource = nullptr;

const uint32_t* CountingPixels(const CSkinImage&, size_t key)
{
    gSource->calls[key].fetch_add(1);
    if (std::this_thread::get_id() != gSource->testThread)
        gSource->onOtherThread[key] = true;
    return &gSource->pixels[key];
}

CSkinImage LazyImage(size_t key)
{
    CSkinImage image;
    image.height = 1;
    image.width = 1;
    image.source = &CountingPixels;
    image.sourceKey = key;
    return image;
}

} // namespace

TEST(SkinDecodeAhead, ImagesNotedWhileBuildingAreMadeOnceOnAThreadOfTheirOwn)
{
    SCountingSource source;
    gSource = &source;
    CSkinImage first = LazyImage(0), second = LazyImage(1), afterwards = LazyImage(2), own = LazyImage(3);
    const uint32_t ownPixel = 7;
    own.pixels = &ownPixel; // pixels of its own: nothing to make

    NoteSkinImageInUse(&afterwards); // before the build: not noted
    StartNotingSkinImages();
    NoteSkinImageInUse(&first);
    NoteSkinImageInUse(&second);
    NoteSkinImageInUse(&first); // a second surface of the same image
    NoteSkinImageInUse(&own);
    NoteSkinImageInUse(nullptr);
    DecodeNotedSkinImagesAhead();
    NoteSkinImageInUse(&afterwards); // after the build: not noted
    FinishSkinImageDecoding();

    struct Case {
        size_t key;
        int calls;
        bool elsewhere;
    };
    const Case cases[] = {{0, 1, true}, {1, 1, true}, {2, 0, false}, {3, 0, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(source.calls[c.key].load(), c.calls) << c.key;
        EXPECT_EQ(source.onOtherThread[c.key].load(), c.elsewhere) << c.key;
    }
    // The pixels asked for afterwards are the source's, as without the thread.
    EXPECT_EQ(*first.Pixels(), 1u);
    EXPECT_EQ(*own.Pixels(), 7u);

    // Nothing noted: nothing made.
    StartNotingSkinImages();
    DecodeNotedSkinImagesAhead();
    FinishSkinImageDecoding();
    EXPECT_EQ(source.calls[1].load(), 1);
    gSource = nullptr;
}

TEST(SkinDecodeAhead, TheBuiltInImagesAskedForMeanwhileHoldTheirStreamsPixels)
{
    // Every built-in image goes to the thread; the test thread asks for
    // them at the same time from the other end. Each image's pixels are
    // those its stream decodes to, whichever thread made them.
    const std::vector<SSkinImageEntry>& entries = BuiltInSkinEntries();
    size_t recordCount = 0, byteCount = 0;
    const SBuiltInSkinRecord* records = BuiltInSkinRecords(recordCount);
    const uint8_t* bytes = BuiltInSkinBytes(byteCount);
    ASSERT_EQ(entries.size(), recordCount);
    ASSERT_GT(recordCount, 10u);

    StartNotingSkinImages();
    for (const SSkinImageEntry& entry : entries)
        NoteSkinImageInUse(entry.image);
    DecodeNotedSkinImagesAhead();
    for (size_t i = recordCount; i-- > 0;) {
        const CSkinImage& image = *entries[i].image;
        const SBuiltInSkinRecord& record = records[i];
        ASSERT_EQ(std::u16string(entries[i].name), std::u16string(record.name));
        const size_t count = size_t(record.height) * size_t(record.width);
        if (count == 0)
            continue;
        std::vector<uint32_t> expected(count);
        ASSERT_LE(size_t(record.offset) + record.length, byteCount);
        DecodeSkinStream(bytes + record.offset, record.length, count, expected.data());
        const uint32_t* made = image.Pixels();
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(std::memcmp(made, expected.data(), count * sizeof(uint32_t)), 0) << i;
    }
    FinishSkinImageDecoding();
}
