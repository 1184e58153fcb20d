// The waveform views as the layout manager and the deck manager reach them:
// the buffer-size message, the NS6 controller mode, the deck manager's
// height setting and the stored display style.
#include "control/CurrentHardwareController.h"
#include "core/MessageNames.h"
#include "core/SettingsStore.h"
#include "core/UserIOHub.h"
#include "core/UserIOMessageData.h"
#include "deck/DeckManager.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/deck/GUIBuffer.h"
#include "gui/deck/GUIBufferDrawTask.h"
#include "gui/screens/GUILayoutManager.h"
#include "tests/gui/toolkit/GUITestFixture.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// The tests look views up by these ids, and each deck_id is the index under which the deck manager
// returns the view. Buffers C and D start hidden and take no space, yet they must still be created
// and bound.
const std::string kDocument = R"(<?xml version="1.0"?>
<CGUIVerticalFlowContainer id="Base Panel" halign="FILL" resizable_h="true" resizable_v="true">
  <CGUIVerticalFlowContainer id="Deck Buffer Panel" halign="FILL" resizable_h="true" resizable_v="false">
    <CGUIBufferDrawTask id="Buffer Draw Task" vgap="2" halign="FILL" resizable_h="true" resizable_v="false">
      <CGUIBuffer id="Buffer A" min_width="300" resizable_h="true" deck_id="0"/>
      <CGUIBuffer id="Buffer B" min_width="300" resizable_h="true" deck_id="1"/>
      <CGUIBuffer id="Buffer C" min_width="300" resizable_h="true" deck_id="2" visible="false" takes_up_space="false"/>
      <CGUIBuffer id="Buffer D" min_width="300" resizable_h="true" deck_id="3" visible="false" takes_up_space="false"/>
    </CGUIBufferDrawTask>
  </CGUIVerticalFlowContainer>
  <CGUILibraryContainer id="Main Library" min_width="200" min_height="100"/>
</CGUIVerticalFlowContainer>
)";

// Builds four decks and a real layout for each test. The height divisor, four-deck flag, deck
// layout and style are static in CGUIBuffer, so they outlive the views and have to be put back
// between tests.
class WaveformLayoutTest : public GUIToolkitFixture {
protected:
    void SetUp() override
    {
        GUIToolkitFixture::SetUp();
        // Set before anything touches the settings, so that the stored style goes to the temporary
        // directory and not to the user's own configuration.
        m_env.Set("XDG_CONFIG_HOME", m_config.Path().string());
        gCurrentHardwareController = nullptr;
        // The NS6 test leaves a divisor of 2 and the four-deck flag set; without these resets the
        // results would depend on test order.
        CGUIBuffer::ResetHeightDivisor();
        CGUIBuffer::SetFourDeckFlag(false);
        CGUIBuffer::SetDeckLayout(0);
        CGUIBuffer::SetWaveformStyle(0);
        // The decks exist and both global pointers are set before the layout is built, because its
        // views get bound to decks.
        m_decks = std::make_unique<CDeckManager>(4);
        gDeckManager = m_decks.get();
        SetDeckPlayerManager(m_decks.get());
        m_manager = std::make_unique<CGUILayoutManager>(CBigRect(0, kHeight, 0, kWidth), &kDocument);
        m_manager->SetWindowRect(CBigRect(0, kHeight, 0, kWidth));
        m_manager->RedrawAll();
        Tick();
    }
    void TearDown() override
    {
        // The layout goes first, so the views' destructors still find the deck manager alive. Both
        // globals are cleared before the decks are freed, so neither is left dangling. A test may
        // already have reset the layout; a second reset does nothing.
        m_manager.reset();
        SetDeckPlayerManager(nullptr);
        gDeckManager = nullptr;
        m_decks.reset();
        CGUIBuffer::ResetHeightDivisor();
        GUIToolkitFixture::TearDown();
    }

    // Needs a live m_manager, so it can't be called once a test has reset the layout.
    CGUIBuffer* View(const char16_t* id) { return m_manager->FindElementAs<CGUIBuffer>(id); }

    testsupport::TempDir m_config;
    testsupport::ScopedEnvironment m_env;
    std::unique_ptr<CDeckManager> m_decks;
    std::unique_ptr<CGUILayoutManager> m_manager;
};

TEST_F(WaveformLayoutTest, TheLayoutsViewsAreRealAndBoundToTheirDecks)
{
    for (const char16_t* id : {u"Buffer A", u"Buffer B", u"Buffer C", u"Buffer D"})
        ASSERT_NE(View(id), nullptr);
    ASSERT_NE(m_manager->FindElementAs<CGUIBufferDrawTask>(u"Buffer Draw Task"), nullptr);
    EXPECT_EQ(m_decks->GetWaveformView(0), View(u"Buffer A"));
    EXPECT_EQ(m_decks->GetWaveformView(3), View(u"Buffer D"));
    // The views fill the panel's width.
    EXPECT_EQ(View(u"Buffer A")->GetRect().right - View(u"Buffer A")->GetRect().left, kWidth);
}

TEST_F(WaveformLayoutTest, BufferSizeReachesTheDrawTask)
{
    auto* task = m_manager->FindElementAs<CGUIBufferDrawTask>(u"Buffer Draw Task");
    ASSERT_NE(task, nullptr);
    Tick();
    // The flag is cleared after a tick has used up pending work, so a dirty task afterwards can
    // only come from the message. No tick follows the send: the task must react within it.
    task->SetDirty(false);
    SendInternalMessage(kBufferSize, nullptr, nullptr);
    EXPECT_TRUE(task->IsDirty());
}

TEST_F(WaveformLayoutTest, NS6ModeMakesHalfHeightFourDeckWaveforms)
{
    // Starts from divisor 1 so that the 2 seen later is known to come from the mode change.
    View(u"Buffer A")->SetWaveformHeightMode(1);
    ASSERT_EQ(CGUIBuffer::GetHeightDivisor(), 1);
    // The mode number itself travels in the data pointer; it is not an address to read from.
    SendInternalMessage(kChangeModeRequest, reinterpret_cast<void*>(intptr_t(kNS6Mode)), nullptr);
    EXPECT_EQ(CGUIBuffer::GetHeightDivisor(), 2);
    EXPECT_EQ(CGUIBuffer::GetPreferredDivisor(), 2);
    EXPECT_TRUE(CGUIBuffer::GetFourDeckFlag());
    EXPECT_EQ(CGUIBuffer::GetDeckLayout(), 2);
    // The flag's index is not the layout number: the layout is 2 here, yet flag 2 is clear and
    // flag 3 is set.
    EXPECT_FALSE(m_decks->GetDeckLayoutFlag(2));
    EXPECT_TRUE(m_decks->GetDeckLayoutFlag(3));
}

TEST_F(WaveformLayoutTest, TheDeckManagerSetsEveryViewsHeightAndLabel)
{
    m_decks->ConfigureDeckWaveformViews(true, 1);
    // The deck layout controls start in waveform view 1, which shows the
    // beat strip: 72 rows of waveform and the strip's 10.
    for (const char16_t* id : {u"Buffer A", u"Buffer B", u"Buffer C", u"Buffer D"}) {
        // Character 7 is the letter after "Buffer ", so a failure prints its code, 65 for A up to
        // 68 for D.
        EXPECT_TRUE(View(id)->IsLabelShown()) << static_cast<int>(id[7]);
        EXPECT_EQ(View(id)->GetHeight(), 72 + 10);
    }
    // The waveform view button's next state (2) hides the strip.
    SendUserIOMessage(kViewWaveforms, NewUserIOIntMessage(kViewWaveforms, kDefaultDecks, 0, 1, 0), true);
    Tick();
    EXPECT_EQ(View(u"Buffer A")->GetHeight(), 72);
    EXPECT_EQ(CGUIBuffer::GetPreferredDivisor(), 1);
    EXPECT_TRUE(View(u"Buffer C")->IsLabelAtFarEnd()); // decks above 1
    EXPECT_FALSE(View(u"Buffer A")->IsLabelAtFarEnd());
}

TEST_F(WaveformLayoutTest, TheStyleIsReadAtSetupAndStoredByEachView)
{
    // 3 has a second bit set besides bit 0, so reading back 1 shows that the rest of the stored
    // value is left out of the style.
    ASSERT_EQ(WriteSettingDword(u"Waveform_View", 3), 0);
    m_manager->InitSetupControls();
    EXPECT_EQ(CGUIBuffer::GetWaveformStyle(), 1); // bit 0
    // Differs from the style just read, so the value stored on destruction can be told from the
    // old setting.
    CGUIBuffer::SetWaveformStyle(0);
    m_manager.reset(); // the views' destructors store the style
    // 9 is neither the 3 written earlier nor the 0 expected, so a read that left the variable
    // alone would show up.
    uint32_t stored = 9;
    ASSERT_TRUE(ReadSettingDword(u"Waveform_View", stored));
    EXPECT_EQ(stored, 0u);
}

} // namespace
