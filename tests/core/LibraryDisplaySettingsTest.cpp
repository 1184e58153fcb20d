// The library's font size (clamped to 17..37, a change posted once, the
// fonts rebuilt through the resizer) and its album art size step.
#include "core/LibraryDisplaySettings.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class Changes final : public CMessageReceiver {
public:
    Changes()
    {
        RegisterMessageReceiver(kLibraryFontSizeChanged, this);
        RegisterMessageReceiver(kLibraryAlbumArtSizeChanged, this);
    }
    ~Changes() override
    {
        UnregisterMessageReceiver(kLibraryFontSizeChanged, this);
        UnregisterMessageReceiver(kLibraryAlbumArtSizeChanged, this);
    }
    // Any id other than the font one counts as an art change, which holds only while these two
    // messages are the ones registered.
    bool OnMessage(int32_t id, void*, void*) override
    {
        (id == kLibraryFontSizeChanged ? fontChanges : artChanges)++;
        return false;
    }
    int fontChanges = 0;
    int artChanges = 0;
};

std::vector<int32_t> g_resized;

class LibraryDisplaySettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Posts and settings are global, so leftovers from an earlier test would be counted in
        // this one.
        FreePostedMessages();
        ResetLibraryDisplaySettings();
        g_resized.clear();
        SetLibraryFontResizer([](int32_t size) { g_resized.push_back(size); });
    }
    void TearDown() override
    {
        SetLibraryFontResizer(nullptr);
        ResetLibraryDisplaySettings();
        FreePostedMessages();
    }
    // Built before SetUp and destroyed after TearDown, so it stays registered for the whole test.
    Changes changes;
};

TEST_F(LibraryDisplaySettingsTest, TheFontSizeIsClampedAndAChangeIsPostedOnce)
{
    const struct {
        int32_t asked;
        int32_t kept;
    } cases[] = {{50, 37}, {5, 17}, {18, 18}, {37, 37}};
    for (const auto& c : cases) {
        // Each case starts from the default, so a kept value cannot come from the case before it.
        ResetLibraryDisplaySettings();
        SetLibraryFontSize(c.asked);
        EXPECT_EQ(GetLibraryFontSize(), c.kept) << c.asked;
    }
    ResetLibraryDisplaySettings();
    // The cases above posted changes of their own. They are delivered first and the counters
    // cleared afterwards, or they would add to the single change expected below.
    DeliverPostedMessages();
    g_resized.clear();
    changes.fontChanges = 0;
    SetLibraryFontSize(20);
    SetLibraryFontSize(20);
    DeliverPostedMessages();
    EXPECT_EQ(changes.fontChanges, 1) << "posted, and only for a new size";
    EXPECT_EQ(g_resized, std::vector<int32_t>{20});
    const std::array<int32_t, 5> metrics{21, 19, 18, 18, 18};
    EXPECT_EQ(GetLibraryMetrics(), metrics);
}

TEST_F(LibraryDisplaySettingsTest, AnAlbumArtStepOutsideOneToFiveKeepsTheOldStepAndStillTellsTheViews)
{
    EXPECT_EQ(GetLibraryAlbumArtSize(), 3);
    SetLibraryAlbumArtSize(5);
    EXPECT_EQ(GetLibraryAlbumArtSize(), 5);
    SetLibraryAlbumArtSize(0);
    EXPECT_EQ(GetLibraryAlbumArtSize(), 5);
    SetLibraryAlbumArtSize(6);
    EXPECT_EQ(GetLibraryAlbumArtSize(), 5);
    // The refused steps 0 and 6 count as well as the accepted 5, and no DeliverPostedMessages is
    // needed, unlike for the font size.
    EXPECT_EQ(changes.artChanges, 3) << "sent at once each time";
}

} // namespace
