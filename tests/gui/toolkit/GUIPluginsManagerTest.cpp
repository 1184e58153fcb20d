// The plug-ins page's controller over a list box and buttons found by
// name: what it selects, shows and enables after loading, and what the
// plug-in buttons turn into.
#include "core/MessageBus.h"
#include "gui/screens/GUIPluginsManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIListBox.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "tests/gui/toolkit/GUITestFixture.h"

#include <map>
#include <memory>

namespace {

// Holds plain pointers to elements the fixture owns. It is global because the finder is a free
// function that cannot reach the fixture.
std::map<std::u16string, CGUIElement*> g_elements;
CGUIElement* FindNamed(const std::u16string& name)
{
    // An unknown name gives null, which the last test uses to play a layout without the page's
    // elements.
    auto found = g_elements.find(name);
    return found == g_elements.end() ? nullptr : found->second;
}

class PluginsManagerTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        m_list.SetBounds(20, 20, 230, 120);
        g_elements[CGUIPluginsManager::kListName] = &m_list;
        for (const char16_t* name :
             {CGUIPluginsManager::kSamplePlayerButton, CGUIPluginsManager::kEffectsButton,
              CGUIPluginsManager::kBrandedEffectsButton, CGUIPluginsManager::kPlaylistsButton,
              CGUIPluginsManager::kLivePlaylistButton, CGUIPluginsManager::kAuxDeckButton}) {
            m_buttons[name] = std::make_unique<CGUIButton>();
            // Effects, live playlist and aux deck start on to show they are turned off.
            m_buttons[name]->SetOn(true);
            g_elements[name] = m_buttons[name].get();
        }
        // Must be in place before a test makes the manager, which fills the list and sets the
        // buttons while it is constructed.
        SetLayoutElementFinder(FindNamed);
        // Records the deck numbers instead of emptying anything. The lambda holds this, so
        // TearDown has to take it out again.
        CGUIPluginsManager::SetDeckEmptier([this](int32_t deck) { m_emptied.push_back(deck); });
    }
    void TearDown() override
    {
        // The manager goes while the finder, list and buttons still exist; only then are the hooks
        // removed and the pointers dropped.
        m_manager.reset();
        CGUIPluginsManager::SetDeckEmptier(nullptr);
        SetLayoutElementFinder(nullptr);
        g_elements.clear();
        GUIToolkitFixture::TearDown();
    }
    // These messages carry a number in their data pointer, 1 for on or shown and 0 for off. The
    // tests assert a count first, so that there is a last record to read.
    static intptr_t Data(const CRecordingReceiver::Record* r) { return reinterpret_cast<intptr_t>(r->data); }
    // Indexing would add an empty entry for an unknown name, so pass only the names filled in by
    // SetUp.
    CGUIButton* Button(const char16_t* name) { return m_buttons[name].get(); }

    CGUIListBoxScrollable m_list;
    std::map<std::u16string, std::unique_ptr<CGUIButton>> m_buttons;
    std::vector<int32_t> m_emptied;
    // An id has to be listed here for its count to mean anything, above all where a test expects
    // 0.
    CRecordingReceiver m_messages{{kShowSamplePlayerPluginTab, kShowPlaylistsPluginTab, kEnableSamplePlayer,
                                   kEnablePlaylists, kEnableEffects, kEnableZQ3AuxDeckPlugin, kShowZQ3AuxDeckControls,
                                   kPluginMenuChangedSelection}};
    // Made by each test rather than in SetUp, so that a test can change g_elements before
    // construction.
    std::unique_ptr<CGUIPluginsManager> m_manager;
};

TEST_F(PluginsManagerTest, AfterLoadingTheFirstRowIsSelectedItsPageShownAndTwoPluginsEnabled)
{
    // No message is sent before the checks: construction alone has to fill the list, select the
    // first row and enable the two plug-ins.
    m_manager = std::make_unique<CGUIPluginsManager>();
    CGUIListBox* list = m_list.GetListBox();
    ASSERT_EQ(list->GetItemCount(), 2);
    EXPECT_EQ(list->GetItem(0)->GetText(), u"QX-4 Sample Player");
    EXPECT_EQ(list->GetItem(1)->GetText(), u"Tarvex Playlists");
    EXPECT_EQ(list->GetSelectedIndex(), 0);
    // The page may be shown more than once during loading, while the enable messages below must
    // come exactly once.
    ASSERT_GE(m_messages.Count(kShowSamplePlayerPluginTab), 1u);
    EXPECT_EQ(Data(m_messages.Last(kShowSamplePlayerPluginTab)), 1);
    EXPECT_EQ(m_messages.Count(kShowPlaylistsPluginTab), 0u);
    ASSERT_EQ(m_messages.Count(kEnableSamplePlayer), 1u);
    EXPECT_EQ(Data(m_messages.Last(kEnableSamplePlayer)), 1);
    ASSERT_EQ(m_messages.Count(kEnablePlaylists), 1u);
    EXPECT_EQ(Data(m_messages.Last(kEnablePlaylists)), 1);
    EXPECT_TRUE(Button(CGUIPluginsManager::kSamplePlayerButton)->IsOn());
    EXPECT_TRUE(Button(CGUIPluginsManager::kPlaylistsButton)->IsOn());
    for (const char16_t* off : {CGUIPluginsManager::kEffectsButton, CGUIPluginsManager::kBrandedEffectsButton,
                                CGUIPluginsManager::kLivePlaylistButton, CGUIPluginsManager::kAuxDeckButton})
        EXPECT_FALSE(Button(off)->IsOn());

    // The layout loaded again fills the list again, not twice.
    SendInternalMessage(kFinishedLoadingLayoutXML, nullptr, nullptr);
    EXPECT_EQ(list->GetItemCount(), 2);
}

TEST_F(PluginsManagerTest, SelectingTarvexPlaylistsShowsItsPage)
{
    m_manager = std::make_unique<CGUIPluginsManager>();
    // Drops what construction sent, so the counts below come from the keys alone.
    m_messages.records.clear();
    // Key 80 moves from the first row to the second, and 72 further down moves back, which shows
    // the sample player's page once more.
    m_list.KeyDown(80, 0, nullptr);
    ASSERT_EQ(m_messages.Count(kPluginMenuChangedSelection), 1u);
    ASSERT_EQ(m_messages.Count(kShowPlaylistsPluginTab), 1u);
    EXPECT_EQ(Data(m_messages.Last(kShowPlaylistsPluginTab)), 1);
    m_list.KeyDown(72, 0, nullptr);
    EXPECT_EQ(m_messages.Count(kShowSamplePlayerPluginTab), 1u);
}

TEST_F(PluginsManagerTest, TurningTheAuxDeckButtonOffDisablesItAndEmptiesDeckTwo)
{
    m_manager = std::make_unique<CGUIPluginsManager>();
    CGUIButton* aux = Button(CGUIPluginsManager::kAuxDeckButton);
    aux->SetOn(true);
    // SetOn changes the button only; this message, with the button as sender, makes the manager
    // pass its state on as 1 or 0.
    SendInternalMessage(kEnableZQ3AuxDeckPluginButton, nullptr, aux);
    ASSERT_EQ(m_messages.Count(kEnableZQ3AuxDeckPlugin), 1u);
    EXPECT_EQ(Data(m_messages.Last(kEnableZQ3AuxDeckPlugin)), 1);
    // Turning the plug-in on must leave the decks alone; only the step to off empties one.
    EXPECT_TRUE(m_emptied.empty());
    aux->SetOn(false);
    SendInternalMessage(kEnableZQ3AuxDeckPluginButton, nullptr, aux);
    ASSERT_EQ(m_messages.Count(kEnableZQ3AuxDeckPlugin), 2u);
    EXPECT_EQ(Data(m_messages.Last(kEnableZQ3AuxDeckPlugin)), 0);
    // Compares the whole list, so a second call or another deck number fails too.
    EXPECT_EQ(m_emptied, std::vector<int32_t>{2});

    // Without a sender nothing is sent, yet the message is handled.
    EXPECT_TRUE(SendInternalMessage(kEnableEffectsPluginButton, nullptr, nullptr));
    EXPECT_EQ(m_messages.Count(kEnableEffects), 0u);
}

TEST_F(PluginsManagerTest, LosingTheControllerWithTheAuxDeckOnShowsItsControls)
{
    m_manager = std::make_unique<CGUIPluginsManager>();
    SendInternalMessage(kDisconnectedMode, nullptr, nullptr);
    // Loading turned this button off, although SetUp had set it on, so the first disconnect shows
    // nothing.
    EXPECT_EQ(m_messages.Count(kShowZQ3AuxDeckControls), 0u);
    // No enable message follows, so the second disconnect has to go by the button's own state.
    Button(CGUIPluginsManager::kAuxDeckButton)->SetOn(true);
    SendInternalMessage(kDisconnectedMode, nullptr, nullptr);
    EXPECT_EQ(m_messages.Count(kShowZQ3AuxDeckControls), 1u);
}

TEST_F(PluginsManagerTest, WithoutTheListAndButtonsNothingHappens)
{
    // Comes before construction, so the manager's lookups give null from the start.
    g_elements.clear();
    m_manager = std::make_unique<CGUIPluginsManager>();
    SendInternalMessage(kFinishedLoadingLayoutXML, nullptr, nullptr);
    // A selection change must also be harmless when there is no list to ask for its row.
    SendInternalMessage(kPluginMenuChangedSelection, nullptr, nullptr);
    EXPECT_EQ(m_messages.Count(kEnableSamplePlayer), 0u);
    EXPECT_EQ(m_messages.Count(kShowSamplePlayerPluginTab), 0u);
    // The list box itself still exists, but nothing led the manager to it, so it stays empty.
    EXPECT_EQ(m_list.GetListBox()->GetItemCount(), 0);
}

} // namespace
