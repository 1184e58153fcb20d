// The library's layout mode, font size and album art size step: the mode
// buttons, the two sliders with their limits, the stored font size, and the
// controller's mode values.
#include "gui/library/GUILibraryLayoutModeManager.h"

#include "core/LibraryDisplaySettings.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/SettingsStore.h"
#include "deck/SongListSource.h"
#include "gui/library/tracks/GUISongContainer.h"
#include "gui/toolkit/GUISlider.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "library/EntryDataTable.h"
#include "tests/gui/toolkit/GUITestFixture.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <memory>

namespace {

// A track list that records the rows it is asked to keep in sight.
class ScrollRecordingView : public CGUISongContainer {
public:
    ScrollRecordingView() : CGUISongContainer(new CSongEntryDataTable(false), kLibraryList) {}
    void ScrollToRowIfNeeded(int32_t index) override { scrolledTo.push_back(index); }
    std::vector<int32_t> scrolledTo;
};

// "Main Library" as the manager sees it: the current track list.
class FakeLibraryArea : public CGUIElement, public CLibrarySongLists {
public:
    CSongListSource* GetLibrarySongContainer() override { return &view; }
    CSongListSource* GetCurrentSongContainer() override { return &view; }
    ScrollRecordingView view;
};

FakeLibraryArea* g_area = nullptr;

CGUIElement* FindElement(const std::u16string& name)
{
    if (name == u"Main Library")
        return g_area;
    return FindBuiltElement(name);
}

const char* const kSliders = R"(
<CGUIVerticalFlowContainer>
  <CGUISlider id="Library Font Size Slider" event="kLibraryFontSizeSlider" horizontal="true" bitmap_bg="sSetup_Track.png" bitmap_slider="sSetup_Cap.png" range_low="0" range_high="50" value="17"/>
  <CGUISlider id="Library Album Art Size Slider" event="kLibraryAlbumArtSizeSlider" horizontal="true" bitmap_bg="sSetup_Track.png" bitmap_slider="sSetup_Cap.png" range_low="0" range_high="10" value="3"/>
</CGUIVerticalFlowContainer>
)";

class LibraryLayoutModeTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        m_env.Set("XDG_CONFIG_HOME", m_config.Path().string());
        ResetLibraryDisplaySettings();
        // The sliders take their ranges with their track images.
        AddSkinImage(u"sSetup_Track.png", 200, 12, 0x303030);
        AddSkinImage(u"sSetup_Cap.png", 10, 12, 0xC0C0C0);
        Load(kSliders);
        m_area = std::make_unique<FakeLibraryArea>();
        g_area = m_area.get();
        SetLayoutElementFinder(&FindElement);
        m_manager = std::make_unique<CGUILibraryLayoutModeManager>();
    }
    void TearDown() override
    {
        m_manager.reset();
        SetLayoutElementFinder(nullptr);
        g_area = nullptr;
        m_area.reset();
        ResetLibraryDisplaySettings();
        GUIToolkitFixture::TearDown();
    }
    CGUISlider* FontSlider() { return Find<CGUISlider>(u"Library Font Size Slider"); }
    CGUISlider* ArtSlider() { return Find<CGUISlider>(u"Library Album Art Size Slider"); }

    testsupport::TempDir m_config;
    testsupport::ScopedEnvironment m_env;
    std::unique_ptr<FakeLibraryArea> m_area;
    std::unique_ptr<CGUILibraryLayoutModeManager> m_manager;
};

// The stored size is clamped when read at start, the sliders show it, and
// the clamped size is what the exit writes back.
TEST_F(LibraryLayoutModeTest, TheStoredFontSizeIsClampedWhenReadAndWrittenBackClamped)
{
    struct Case {
        bool stored;
        uint32_t value;
        int32_t size;
    };
    const Case cases[] = {{true, 12, 17}, {true, 100, 37}, {true, 25, 25}, {true, 0xFFFFFFFFu, 17}, {false, 0, 17}};
    for (const Case& c : cases) {
        ResetLibraryDisplaySettings();
        DeleteSetting(CGUILibraryLayoutModeManager::kFontSizeSetting);
        if (c.stored) {
            ASSERT_EQ(WriteSettingDword(CGUILibraryLayoutModeManager::kFontSizeSetting, c.value), 0);
        }
        m_manager = std::make_unique<CGUILibraryLayoutModeManager>();
        EXPECT_TRUE(SendInternalMessage(kLoadPreferences, nullptr, nullptr));
        EXPECT_EQ(GetLibraryFontSize(), c.size) << c.value;
        EXPECT_EQ(FontSlider()->GetValue(), static_cast<float>(c.size)) << c.value;
        EXPECT_EQ(ArtSlider()->GetValue(), 3.0f);
        m_manager.reset(); // the exit
        uint32_t written = 0;
        ASSERT_TRUE(ReadSettingDword(CGUILibraryLayoutModeManager::kFontSizeSetting, written));
        EXPECT_EQ(written, static_cast<uint32_t>(c.size)) << c.value;
    }
}

TEST_F(LibraryLayoutModeTest, TheFontSliderIsClampedAndFollowsTheSize)
{
    CRecordingReceiver changes({kLibraryFontSizeChanged});
    struct Case {
        float slider;
        int32_t size;
        bool announced;
    };
    const Case cases[] = {
        {40.0f, 37, true},  // beyond the largest size: 37, and the slider shows 37
        {16.9f, 17, true},  // cut to 16, held at 17
        {17.0f, 17, false}, // the size in force: nothing is posted
        {23.7f, 23, true},
    };
    for (const Case& c : cases) {
        changes.records.clear();
        FontSlider()->SetValue(c.slider);
        EXPECT_TRUE(SendInternalMessage(kLibraryFontSizeSlider, nullptr, FontSlider()));
        EXPECT_EQ(GetLibraryFontSize(), c.size) << c.slider;
        Tick(); // the posted announcement
        EXPECT_EQ(changes.Count(kLibraryFontSizeChanged), c.announced ? 1u : 0u) << c.slider;
        if (c.announced) {
            EXPECT_EQ(FontSlider()->GetValue(), static_cast<float>(c.size)) << c.slider;
        }
    }
}

TEST_F(LibraryLayoutModeTest, TheArtSliderKeepsTheStepOutsideOneToFiveAndAlwaysAnnounces)
{
    struct Case {
        float slider;
        int32_t step;
    };
    // Each case starts from step 3.
    const Case cases[] = {{0.0f, 3}, {6.0f, 3}, {2.99f, 2}, {5.0f, 5}, {1.0f, 1}};
    for (const Case& c : cases) {
        SetLibraryAlbumArtSize(3);
        CRecordingReceiver sends({kLibraryAlbumArtSizeChanged});
        ArtSlider()->SetValue(c.slider);
        EXPECT_TRUE(SendInternalMessage(kLibraryAlbumArtSizeSlider, nullptr, ArtSlider()));
        EXPECT_EQ(GetLibraryAlbumArtSize(), c.step) << c.slider;
        EXPECT_EQ(sends.Count(kLibraryAlbumArtSizeChanged), 1u) << c.slider; // sent at once, not posted
        EXPECT_EQ(ArtSlider()->GetValue(), static_cast<float>(c.step)) << c.slider; // moved back inside the send
    }
}

TEST_F(LibraryLayoutModeTest, WithoutTheSlidersTheirMessagesAreNotHandled)
{
    SetLayoutElementFinder([](const std::u16string&) -> CGUIElement* { return nullptr; });
    EXPECT_FALSE(m_manager->OnMessage(kLibraryFontSizeSlider, nullptr, nullptr));
    EXPECT_FALSE(m_manager->OnMessage(kLibraryAlbumArtSizeSlider, nullptr, nullptr));
    EXPECT_EQ(GetLibraryFontSize(), 17);
    EXPECT_EQ(GetLibraryAlbumArtSize(), 3);
}

// Each mode button sets its mode (again too), posts it to the views and
// keeps the current list's current row in sight; the query answers it.
TEST_F(LibraryLayoutModeTest, ModeButtonsSetPostAndScrollTheCurrentList)
{
    CRecordingReceiver posts({kChangedLibraryLayoutMode});
    const int32_t order[] = {4, 2, 2, 0, 3, 1};
    for (int32_t mode : order) {
        posts.records.clear();
        m_area->view.scrolledTo.clear();
        EXPECT_TRUE(SendInternalMessage(kLibraryLayoutMode_Classic + mode, nullptr, nullptr));
        EXPECT_EQ(m_manager->GetMode(), mode);
        EXPECT_EQ(posts.Count(kChangedLibraryLayoutMode), 0u); // posted, not yet delivered
        EXPECT_EQ(m_area->view.scrolledTo, std::vector<int32_t>{m_area->view.GetCurrentIndex()});
        Tick();
        ASSERT_EQ(posts.Count(kChangedLibraryLayoutMode), 1u);
        EXPECT_EQ(reinterpret_cast<intptr_t>(posts.Last(kChangedLibraryLayoutMode)->data), mode);
        EXPECT_EQ(posts.Last(kChangedLibraryLayoutMode)->sender, m_manager.get());
        int32_t asked = -1;
        EXPECT_TRUE(SendInternalMessage(kGetLibraryLayoutMode, &asked, nullptr));
        EXPECT_EQ(asked, mode);
    }
    EXPECT_FALSE(m_manager->OnMessage(kGetLibraryLayoutMode, nullptr, nullptr));
    EXPECT_FALSE(m_manager->OnMessage(kChangedLibraryLayoutMode, nullptr, nullptr));
    // Without the area the mode is still set and posted.
    g_area = nullptr;
    EXPECT_TRUE(SendInternalMessage(kLibraryLayoutMode_Grid, nullptr, nullptr));
    EXPECT_EQ(m_manager->GetMode(), 3);
}

// The controller's values outside 0..4 are ignored (the views would draw
// nothing); values inside are taken and posted without a scroll.
TEST_F(LibraryLayoutModeTest, ControllerModeValuesOutsideZeroToFourAreIgnored)
{
    CRecordingReceiver posts({kChangedLibraryLayoutMode});
    struct Case {
        int32_t value;
        int32_t mode; // afterwards
    };
    const Case cases[] = {{2, 2}, {5, 2}, {-1, 2}, {284, 2}, {INT32_MIN, 2}, {4, 4}, {0, 0}};
    for (const Case& c : cases) {
        posts.records.clear();
        m_area->view.scrolledTo.clear();
        EXPECT_EQ(m_manager->SetModeFromController(c.value), c.value >= 0 && c.value <= 4) << c.value;
        EXPECT_EQ(m_manager->GetMode(), c.mode) << c.value;
        Tick();
        EXPECT_EQ(posts.Count(kChangedLibraryLayoutMode), c.value == c.mode ? 1u : 0u) << c.value;
        EXPECT_TRUE(m_area->view.scrolledTo.empty());
    }
}

} // namespace
