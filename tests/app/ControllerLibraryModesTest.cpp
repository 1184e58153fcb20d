// The library mode buttons, focus moves and browser queries of the
// application controller over the built-in layout.
#include "app/RIdavezu.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/SettingsStore.h"
#include "gui/library/GUILibraryContainer.h"
#include "gui/library/crates/GUILibrarySelector.h"
#include "gui/library/tracks/GUISongContainer.h"
#include "gui/screens/GUILayoutManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIElement.h"
#include "gui/toolkit/GUIInputRouter.h"
#include "gui/toolkit/GUILayoutContainer.h"
#include "gui/toolkit/KeyboardFocusManager.h"
#include "library/CrateManager.h"
#include "tests/app/ControllerLayoutFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

// Counts the sends of one message.
class CSendCount : public CMessageReceiver {
public:
    explicit CSendCount(int32_t id) : m_id(id) { RegisterMessageReceiver(id, this); }
    ~CSendCount() override { UnregisterMessageReceiver(m_id, this); }
    bool OnMessage(int32_t, void*, void*) override
    {
        ++count;
        return false;
    }
    int count = 0;

private:
    int32_t m_id;
};

class ControllerLibraryModesTest : public ControllerLayoutFixture {
protected:
    void SetUp() override
    {
        ControllerLayoutFixture::SetUp();
        Build();
        ASSERT_EQ(gKeyboardFocusManager, nullptr);
        gKeyboardFocusManager = &m_focus;
        m_library = m_layout->FindElementAs<CGUILibraryContainer>(u"Main Library");
        ASSERT_NE(m_library, nullptr);
    }
    void TearDown() override
    {
        gKeyboardFocusManager = nullptr;
        ControllerLayoutFixture::TearDown();
    }
    bool On(const char16_t* id)
    {
        CGUIButton* button = m_layout->FindElementAs<CGUIButton>(id);
        EXPECT_NE(button, nullptr) << "missing button";
        return button && button->IsOn();
    }
    void Press(const char16_t* id, bool on)
    {
        CGUIButton* button = m_layout->FindElementAs<CGUIButton>(id);
        ASSERT_NE(button, nullptr);
        button->SetOn(on);
    }
    // An element of the layout in the focus chain, shown as on screen.
    void Focusable(CGUIElement* element)
    {
        ASSERT_NE(element, nullptr);
        if (!element->IsShown())
            element->AttachToParent(nullptr);
        element->Show();
        m_focus.AddKeyboardFocusElement(element, true);
    }

    CKeyboardFocusManager m_focus;
    CGUILibraryContainer* m_library = nullptr;
};

// Crates mode lights the crate buttons by its data and focuses the crate
// tree (1) or the track list (0); every mode row reports false.
TEST_F(ControllerLibraryModesTest, CratesModeLightsItsButtonsAndMovesTheFocus)
{
    Focusable(m_library->GetLibrarySelector());
    Focusable(m_library->GetShownView());
    const struct {
        intptr_t data;
        bool toggle;
        CGUIElement* focus;
    } rows[] = {{1, true, m_library->GetLibrarySelector()}, {0, false, m_library->GetShownView()}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.data);
        Press(u"Files Button", true);
        Press(u"Import Button", true);
        EXPECT_FALSE(SendInternalMessage(kCratesMode, reinterpret_cast<void*>(row.data), nullptr));
        EXPECT_TRUE(On(u"Crates Button"));
        EXPECT_EQ(On(u"Crates Toggle Button"), row.toggle);
        EXPECT_FALSE(On(u"Files Button"));
        EXPECT_FALSE(On(u"Import Button"));
        EXPECT_EQ(m_focus.GetKeyboardFocusElement(), row.focus);
    }
}

// Finder mode follows "Import Button": on, the files panel opens, the files
// button lights, the crates button goes off and the import panel is asked
// to take the focus; off, the panel closes and the crates button lights
// again. Files mode opens the panel whatever the import button says.
TEST_F(ControllerLibraryModesTest, FinderModeFollowsTheImportButton)
{
    const struct {
        int32_t id;
        bool import;
        bool open;
    } rows[] = {{kFinderMode, true, true}, {kFinderMode, false, false}, {kFilesMode, false, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id + row.import);
        CSendCount focusImport(kFocusOnImportPanel);
        Press(u"Import Button", row.import);
        Press(u"Prepare Button", true);
        EXPECT_FALSE(SendInternalMessage(row.id, nullptr, nullptr));
        EXPECT_EQ(On(u"Import Button"), row.open);
        EXPECT_EQ(On(u"Files Button"), row.open);
        EXPECT_EQ(On(u"Crates Button"), !row.open);
        EXPECT_FALSE(On(u"Prepare Button"));
        EXPECT_EQ(focusImport.count, row.open ? 1 : 0);
        EXPECT_EQ(m_library->IsFilesPanelOpen(), row.open);
    }
}

// The browse focus mode lights "Browse Button"; the library area answers
// the focus request with an open request that toggles the browse panel
// again, and the toggle inside the toggle ends the round.
TEST_F(ControllerLibraryModesTest, BrowseFocusModeEndsItsRoundTrip)
{
    CSendCount toggles(kBrowseToggle);
    Press(u"Import Button", true);
    EXPECT_FALSE(SendInternalMessage(kBrowseFocusMode, nullptr, nullptr));
    EXPECT_TRUE(On(u"Browse Button"));
    EXPECT_FALSE(On(u"Import Button"));
    EXPECT_FALSE(On(u"Crates Button"));
    EXPECT_EQ(toggles.count, 2);
}

// A track scroll of -3 gives the focus three up-arrow presses; the browse
// panel and file-type queries answer through the pointer they are given.
TEST_F(ControllerLibraryModesTest, TrackScrollAndQueries)
{
    CGUILayoutContainer* root = m_controller->Router().GetRoot();
    ASSERT_NE(root, nullptr);
    auto* probe = new CKeyProbe();
    root->InsertChild(probe, nullptr);
    probe->SetRect(CBigRect(0, 10, 0, 10));
    Focusable(probe);
    m_focus.SetFocusTo(probe);
    EXPECT_FALSE(SendInternalMessage(kTrackScroll, reinterpret_cast<void*>(intptr_t{-3}), nullptr));
    EXPECT_EQ(probe->seen, (Lines{"down 72", "down 72", "down 72"}));
    probe->seen.clear();
    SendInternalMessage(kTrackScroll, reinterpret_cast<void*>(intptr_t{2}), nullptr);
    EXPECT_EQ(probe->seen, (Lines{"down 80", "down 80"}));
    m_focus.RemoveKeyboardFocusElement(probe);

    bool open = true;
    Press(u"Browse Button", false);
    EXPECT_TRUE(SendInternalMessage(kIsBrowsePanelOpen, &open, nullptr));
    EXPECT_FALSE(open);
    EXPECT_TRUE(SendInternalMessage(kOpenBrowsePanel, nullptr, nullptr));
    EXPECT_TRUE(On(u"Browse Button"));
    SendInternalMessage(kIsBrowsePanelOpen, &open, nullptr);
    EXPECT_TRUE(open);

    bool filter = false;
    Press(u"Show All File Types Button", false);
    EXPECT_TRUE(SendInternalMessage(kQueuryFilterImport, &filter, nullptr));
    EXPECT_TRUE(filter);
    Press(u"Show All File Types Button", true);
    SendInternalMessage(kQueuryFilterImport, &filter, nullptr);
    EXPECT_FALSE(filter);
}

// Away from the main screen a load request does nothing and still
// reports the message handled.
TEST_F(ControllerLibraryModesTest, LoadSongOffTheMainScreenDoesNothing)
{
    SendInternalMessage(kSetupScreen, reinterpret_cast<void*>(1), nullptr);
    ASSERT_EQ(m_layout->GetCurrentScreen(), kSetupScreen - kAllScreens);
    EXPECT_TRUE(SendInternalMessage(kLoadSong, nullptr, nullptr));
}

// The library options of the setup screen are stored by their buttons and
// read back from the settings store; the sub-crate option needs the crate
// manager.
TEST_F(ControllerLibraryModesTest, TheLibraryOptionsAreStored)
{
    const struct {
        int32_t id;
        const char16_t* button;
        const char16_t* setting;
    } rows[] = {{kiTunesButton, u"Use iTunes Button", u"Library_iTunes_Read_Library"},
                {kImportAACFiles, u"Import AAC Files Button", u"Library_Quicktime_Support"}};
    for (const auto& row : rows)
        for (bool on : {true, false}) {
            SCOPED_TRACE(row.id);
            Press(row.button, on);
            EXPECT_FALSE(SendInternalMessage(row.id, nullptr, nullptr));
            uint32_t stored = 7;
            ASSERT_TRUE(ReadSettingDword(row.setting, stored));
            EXPECT_EQ(stored, on ? 1u : 0u);
        }
    ASSERT_EQ(GetCrateManager(), nullptr);
    Press(u"Include Subcrate Tracks Button", false);
    SendInternalMessage(kIncludeSubcrateTracksButton, nullptr, nullptr);
    uint32_t stored = 7;
    EXPECT_FALSE(ReadSettingDword(u"Library_Show_Subcrate_Tracks", stored));
}

} // namespace
