// The controller's small operations: backup reminder, power warning, the
// full-screen flag, fine-slider recentring and the range buttons.
#include "app/RIdavezu.h"
#include "app/DeckEngine.h"

#include "audio/StandalonePlayer.h"
#include "control/ControllerState.h"
#include "core/MessageBus.h"
#include "deck/Deck.h"
#include "deck/DeckManager.h"
#include "deck/DeckViewHooks.h"
#include "deck/TurntableDecoder.h"
#include "gui/toolkit/GUITabbedPanel.h"
#include "deck/SongListSource.h"
#include "core/MessageNames.h"
#include "core/SettingsStore.h"
#include "core/TextConversion.h"
#include "gui/screens/GUILayoutManager.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIInputRouter.h"
#include "gui/toolkit/GUIMessageBox.h"
#include "gui/toolkit/GUISlider.h"
#include "gui/toolkit/GUIWarning.h"
#include "library/DatabaseManager.h"

#include <array>
#include <cmath>
#include <cstdio>

namespace {

// Null until SetOverdueBackupSource gives a function; while one is set, CheckBackupReminder asks
// it for the drive names and leaves the song database alone.
std::vector<std::u16string> (*g_overdueBackups)() = nullptr;

// One row ties a button's layout name to its event on either deck and to the ratio that
// RangeButtonRatio answers for both events.
struct RangeButton {
    const char16_t* name; // without the deck letter
    int32_t eventA;
    int32_t eventB;
    float ratio;
};

// The row order is also the index order of the button arrays in SetRangeButtons and
// SelectRangeButton, which are fixed at 5 entries: a new row needs those sizes raised too. The
// ratios pair up as reciprocals around 1.0, so 1.0f / 1.35f (about 0.741) undoes 1.35f.
constexpr std::array<RangeButton, 5> kRangeButtons{{
    {u"Range Half", kRangeHalfA, kRangeHalfB, 0.5f},
    {u"Range 3345", kRange3345A, kRange3345B, 1.0f / 1.35f},
    {u"Range One", kRangeOneA, kRangeOneB, 1.0f},
    {u"Range 4533", kRange4533A, kRange4533B, 1.35f},
    {u"Range Two", kRangeTwoA, kRangeTwoB, 2.0f},
}};

} // namespace

// Joins the names with a comma and a space, in the order given, and ends with the age sentence.
// The leading words are used for a single drive; with more, the text starts at the first name.
std::u16string BackupReminderText(const std::vector<std::u16string>& driveNames)
{
    // No names means no text, so the closing sentence never stands alone.
    if (driveNames.empty())
        return {};
    std::u16string text = driveNames.size() == 1 ? u"Your Zarno library backup on " : u"";
    for (size_t i = 0; i < driveNames.size(); ++i) {
        if (i > 0)
            text += u", ";
        text += driveNames[i];
    }
    text += u" is more than one week old.";
    return text;
}

// Searches the table for the event under either deck, so kRange4533A and kRange4533B both give
// 1.35.
float RangeButtonRatio(int32_t eventId)
{
    for (const RangeButton& button : kRangeButtons)
        if (button.eventA == eventId || button.eventB == eventId)
            return button.ratio;
    // An event outside the table leaves the speed range unscaled, the same answer as Range One.
    return 1.0f;
}

// Makes the five buttons of one deck a single choice: the one whose event for that deck equals
// eventId goes on, the rest go off. An id that no row has for that deck turns them all off.
void SetRangeButtons(int32_t eventId, bool deckB, CGUIButton* const (&buttons)[5])
{
    for (size_t i = 0; i < kRangeButtons.size(); ++i) {
        if (!buttons[i])
            continue;
        const bool on = (deckB ? kRangeButtons[i].eventB : kRangeButtons[i].eventA) == eventId;
        // Buttons already in the right state are left alone, so just the changed ones are marked
        // for redrawing.
        if (buttons[i]->IsOn() != on) {
            buttons[i]->SetOn(on);
            buttons[i]->SetDirty(true);
        }
    }
}

// Collects the deck's five buttons by name and passes them to SetRangeButtons in table order.
void SelectRangeButton(int32_t eventId, bool deckB)
{
    CGUILayoutManager* layout = gGUILayoutManager;
    if (!layout)
        return;
    CGUIButton* buttons[5] = {};
    for (size_t i = 0; i < kRangeButtons.size(); ++i) {
        // The table name gets the deck letter here, so "Range Half" on the second deck is looked
        // up as "Range Half B".
        const std::u16string id = std::u16string(kRangeButtons[i].name) + (deckB ? u" B" : u" A");
        buttons[i] = layout->FindElementAs<CGUIButton>(id);
        // All or nothing: if the layout lacks one of the five, none of the others changes.
        if (!buttons[i])
            return;
    }
    SetRangeButtons(eventId, deckB, buttons);
}

// Passing null brings back the song database as the source.
void RIdavezu::SetOverdueBackupSource(std::vector<std::u16string> (*source)()) { g_overdueBackups = source; }

void RIdavezu::CheckBackupReminder()
{
    // The drives whose library backup is due (the song database's, unless
    // a test gives its own list).
    CDatabaseManager* database = GetDatabaseManager();
    const std::vector<std::u16string> names =
        g_overdueBackups ? g_overdueBackups()
                         : (database ? database->GetOverdueBackupNames() : std::vector<std::u16string>{});
    // With nothing due, the prompt is not shown and its controls stay as they are.
    if (names.empty())
        return;
    CGUILayoutManager* layout = gGUILayoutManager;
    if (layout) {
        const std::u16string text = BackupReminderText(names);
        if (auto* box = layout->FindElementAs<CGUIMessageBox>(u"AutoBackup Message Box 1"))
            box->SetText(text);
        if (auto* checkbox = layout->FindElementAs<CGUIButton>(u"AutoBackup Checkbox")) {
            // On is the default; a stored setting then overrides it, and 0 clears the box. With no
            // stored value the box stays on.
            checkbox->SetOn(true);
            uint32_t stored = 0;
            if (ReadSettingDword(u"Database_Backup", stored))
                checkbox->SetOn(stored != 0);
        }
    }
    // Sent even when there is no layout or the message box is absent. The text and the checkbox
    // are set first so that the prompt opens with the current contents.
    SendInternalMessage(kShowAutoBackupPrompt, reinterpret_cast<void*>(intptr_t{1}), this);
}

void RIdavezu::RequestLibraryBackup()
{
    // Each drive whose backup is due is backed up when it closes at exit.
    if (CDatabaseManager* database = GetDatabaseManager())
        database->RequestBackupOfOverdueDrives();
}

void RIdavezu::ShowPowerWarning(bool onBattery, int batteryPercent)
{
    // Recorded before the layout is looked at, so the power state is known even without a warning
    // element.
    m_onBattery = onBattery;
    auto* warning = gGUILayoutManager ? gGUILayoutManager->FindElementAs<CGUIWarning>(u"Power Warning") : nullptr;
    if (!warning)
        return;
    // The text is set ahead of the early return below, so a falling percentage still gets through
    // while the warning is already showing.
    if (onBattery) {
        char text[32];
        std::snprintf(text, sizeof text, "Battery %d%%", batteryPercent);
        warning->SetText(Latin1ToWide(text));
    }
    // Both flags have to match before the layout work is skipped; if just one is out of step, both
    // are set again.
    if (warning->IsVisible() == onBattery && warning->TakesUpSpace() == onBattery)
        return;
    warning->SetTakesUpSpace(onBattery);
    warning->SetVisible(onBattery);
    // The top bar makes room for it (or closes the gap).
    if (gGUILayoutManager->IsWindowRectSet()) {
        // The rectangle is the same one; it is set again for the sake of the layout that follows
        // from it.
        gGUILayoutManager->SetWindowRect(gGUILayoutManager->GetWindowRect());
        gGUILayoutManager->RedrawAll();
    }
}

void RIdavezu::SetFullScreenFlag(bool flag)
{
    m_fullScreen = flag;
    SendInternalMessage(kDisplayOSButtons, reinterpret_cast<void*>(intptr_t{flag ? 1 : 0}), gGUILayoutManager);
}

// Centres the slider on a new speed with 1 percent of travel either way. While the fine slider is
// active, its relative offset carries over: with an old centre of 1.0, a value of 1.005 and a new
// centre of 1.35, it lands on 1.005 / 1.0 * 1.35 = 1.35675.
void RIdavezu::RecentreFineSlider(CGUISlider* slider, bool deckB, float value)
{
    // The sign is dropped so that the low end of the range stays below the high end for a reverse
    // speed as well. The deck's centre is stored even when there is no slider.
    const float centre = std::fabs(value);
    (deckB ? m_fineValueB : m_fineValueA) = centre;
    if (!slider)
        return;
    // These stay 0 while the fine slider is inactive, which leads to the plain centring at the
    // end.
    float offsetValue = 0.0f;
    float oldCentre = 0.0f;
    if (m_fineSliderActive) {
        // The value and the old middle must be read before SetRange replaces the range they belong
        // to.
        offsetValue = slider->GetValue();
        oldCentre = (slider->GetHigh() - slider->GetLow()) * 0.5f + slider->GetLow();
    }
    slider->SetRange(centre - centre * 0.01f, centre + centre * 0.01f);
    PostInternalMessage(kVelocitySliderRangeChange, slider, slider);
    // Keep the user's offset from the old centre; an old centre of 0 (a
    // stopped deck) has no offset to keep, so the slider takes the speed.
    if (m_fineSliderActive && oldCentre != 0.0f && std::isfinite(offsetValue / oldCentre))
        slider->SetValue(offsetValue / oldCentre * centre);
    else
        slider->SetValue(centre);
}

// ---- song navigation ----

CSongListSource* RIdavezu::DeckSourceList(int32_t deck) const
{
    // A null deck manager gives a null list, even if the library has one. The two load methods
    // rely on this: once they hold a list they use gDeckManager without testing it again.
    if (!gDeckManager)
        return nullptr;
    // The deck's own source list comes first, so stepping stays within the list the deck is tied
    // to; the main library is the fallback.
    if (CDeck* record = gDeckManager->GetDeck(deck))
        if (CSongListSource* list = record->GetSourceList())
            return list;
    if (CDeckViewHooks* hooks = GetDeckViewHooks())
        if (CLibrarySongLists* library = hooks->MainLibrary())
            return library->GetLibrarySongContainer();
    return nullptr;
}

// Walks backwards from the deck's current song until one loads, and returns it. Null means there
// was no list or no earlier song that would load.
CSongInfo* RIdavezu::LoadPreviousSongToDeck(int32_t deck)
{
    CSongListSource* list = DeckSourceList(deck);
    if (!list)
        return nullptr;
    CSongInfo* song = list->GetPreviousSong(gDeckManager->GetSong(deck));
    while (song) {
        gDeckManager->LoadSongToDeck(deck, song, list, true);
        // Success is judged by what the deck holds afterwards; a song that did not take is passed
        // over and the search goes on from it.
        if (gDeckManager->GetSong(deck) == song)
            break;
        song = list->GetPreviousSong(song);
    }
    return song;
}

// The forward counterpart, with the number of tries limited to the list's row count. Its result
// stays null unless a load is confirmed.
CSongInfo* RIdavezu::LoadNextSongToDeck(int32_t deck)
{
    CSongInfo* result = nullptr;
    if (CSongListSource* list = DeckSourceList(deck)) {
        // Taken once before the loop as the limit on tries: a list of 3 rows gives at most 3 load
        // attempts.
        const int32_t rows = list->GetRowCount();
        CSongInfo* song = list->GetNextSong(gDeckManager->GetSong(deck));
        // Every row is tried once: a list whose songs all fail ends here.
        for (int32_t tried = 0; song && tried < rows; ++tried) {
            gDeckManager->LoadSongToDeck(deck, song, list, true);
            if (gDeckManager->GetSong(deck) == song) {
                result = song;
                break;
            }
            song = list->GetNextSong(song);
        }
    }
    // Sent whether or not a song was loaded, even when the deck has no list.
    SendInternalMessage(kUpdateVisiblePlaylists, nullptr, this);
    return result;
}

// ---- deck and hardware tests ----

bool IsDeckInAbsoluteMode(int32_t deck)
{
    // Absolute means neither of the other two modes is set. The three tests exclude each other: a
    // deck with both flags set answers false to all of them, as does a deck without an engine.
    CTurntableDecoder* engine = DeckEngine(deck);
    return engine && !engine->IsRelativeMode() && !engine->IsInternalMode();
}

bool IsDeckInRelativeMode(int32_t deck)
{
    CTurntableDecoder* engine = DeckEngine(deck);
    return engine && engine->IsRelativeMode() && !engine->IsInternalMode();
}

bool IsDeckInInternalMode(int32_t deck)
{
    CTurntableDecoder* engine = DeckEngine(deck);
    return engine && engine->IsInternalMode() && !engine->IsRelativeMode();
}

const char16_t* GetConnectedHardwareName(int32_t deviceKind)
{
    // Indexed by device kind, so the order matters: the kinds 1, 4 and 6 tested by the connection
    // methods below are the entries for ZQ1, TTM57ZQ and ZQ3. The texts are static and callers do
    // not free them.
    static const char16_t* const kNames[] = {u"Disconnected", u"ZQ1",     u"MP4 100", u"MP4 110",
                                             u"TTM57ZQ",      u"TTM57ZQ Mode", u"ZQ3"};
    // A kind below 0 or past the table has no name. This differs from kind 0, which is named
    // "Disconnected".
    if (deviceKind < 0 || deviceKind >= static_cast<int32_t>(sizeof kNames / sizeof kNames[0]))
        return nullptr;
    return kNames[deviceKind];
}

// ---- setup panel ----

void RIdavezu::ResetSetupPanel()
{
    CGUILayoutManager* layout = gGUILayoutManager;
    if (!layout)
        return;
    // The button goes off before the message with null data, so the button and the assign mode
    // agree.
    layout->SetButtonState(u"Midi Assign Button", false);
    SendInternalMessage(kMIDIAssign, nullptr, this);
    if (auto* tabs = layout->FindElementAs<CGUITabbedPanel>(u"Tabbed Setup")) {
        tabs->HideTab(kMidiTab);
        tabs->ShowTab(kVinylControlTab);
    }
    // Reached just when there is a layout; a missing tab panel does not prevent it.
    StartPreviewOverview();
}

void RIdavezu::ShowFirmwareVersion(uint32_t version)
{
    auto* box = gGUILayoutManager ? gGUILayoutManager->FindElementAs<CGUIMessageBox>(u"Firmware Version") : nullptr;
    if (!box)
        return;
    // The device layer's stored version takes the place of 0.
    const uint32_t shown = version != 0 ? version : (m_deviceLayer ? m_deviceLayer->StoredFirmwareVersion() : 0);
    std::u16string text;
    // If both the given and the stored version are 0, the box is emptied. Otherwise the number is
    // shown as eight hex digits, so 258 reads 0x00000102.
    if (shown != 0) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%08x", shown);
        text = Latin1ToWide(hex);
    }
    box->SetText(text);
}

// ---- sliders, buttons and panels ----

namespace {

// Colour manager indexes for the loop slot display that RefreshLoopPanel feeds.
constexpr int32_t kColourLoopOn = 74;
constexpr int32_t kColourLoopOff = 75;
constexpr int32_t kColourLoopLockedOff = 77;
// The Ctrl+P command as the focused list takes it.
constexpr uint32_t kAddToPrepareKey = 272;

// Null stands for both no layout and no such button, and SetLit accepts it, so callers can pass
// the result straight on.
CGUIButton* DeckButton(const char16_t* name, bool deckB)
{
    return gGUILayoutManager ? gGUILayoutManager->FindElementAs<CGUIButton>(std::u16string(name) +
                                                                            (deckB ? u" B" : u" A"))
                             : nullptr;
}

// Deck 0 has the A slider; any other number gets the B slider.
CGUISlider* VelocitySlider(int32_t deck)
{
    return gGUILayoutManager
               ? gGUILayoutManager->FindElementAs<CGUISlider>(deck == 0 ? u"Velocity Slider A" : u"Velocity Slider B")
               : nullptr;
}

void SetLit(CGUIButton* button, bool on)
{
    if (button && button->IsOn() != on) {
        button->SetOn(on);
        button->SetDirty(true);
    }
}

} // namespace

// The button takes its first state before the message goes out, so a handler that looks at the
// button sees the same state as the message data. The final state is set afterwards without a
// message: first true and final false make a momentary press.
void PressButtonAndNotify(CGUIButton* button, bool first, bool final)
{
    if (!button)
        return;
    button->SetOn(first);
    SendInternalMessage(button->GetEvent(0), reinterpret_cast<void*>(intptr_t{first ? 1 : 0}), button);
    button->SetOn(final);
}

void RIdavezu::SyncVelocitySliderToDeck(int32_t deck)
{
    CTurntableDecoder* engine = DeckEngine(deck);
    CGUISlider* slider = VelocitySlider(deck);
    if (!engine || !slider)
        return;
    // The slider shows speed without direction. The value is narrowed to float before the
    // comparison because the slider holds a float; comparing with the double could differ each
    // time and redraw for nothing.
    const auto speed = static_cast<float>(std::fabs(engine->GetVelocity()));
    if (slider->GetValue() != speed) {
        slider->SetValue(speed);
        // The layout manager needs no test here, as the slider was found through it.
        gGUILayoutManager->RedrawElementByName(slider->GetId());
    }
}

void RIdavezu::RefreshPlayDirectionButtons(int32_t deck)
{
    CTurntableDecoder* engine = DeckEngine(deck);
    if (!engine)
        return;
    const CGUISlider* slider = VelocitySlider(deck);
    const double velocity = slider ? static_cast<double>(slider->GetValue()) : engine->GetVelocity();
    // A stopped deck lights neither button, and neither does a velocity of exactly 0.
    const bool playing = !engine->IsStopped();
    SetLit(DeckButton(u"Play Reverse", deck != 0), playing && velocity < 0.0);
    SetLit(DeckButton(u"Play Forward", deck != 0), playing && velocity > 0.0);
}

void RIdavezu::RefreshLoopPanel(int32_t deck)
{
    CTurntableDecoder* engine = deck >= 0 && deck < 4 ? DeckEngine(deck) : nullptr;
    CGUILayoutManager* layout = gGUILayoutManager;
    if (!engine || !layout)
        return;
    const bool deckB = deck != 0;
    const bool loopOn = engine->IsLoopActive();
    const double in = engine->GetLoopInMs();
    const double out = engine->GetLoopOutMs();
    // A loop counts as set when its end lies after its start and above -1. In 1000 and out 3000
    // pass; two equal points do not.
    const bool loopSet = out > in && out > -1.0;
    const bool locked = engine->IsLoopLocked();
    // The message carries 1 just for an active loop with an auto-loop length of 0 beats; an active
    // auto loop reports 0.
    PostInternalMessage(deckB ? kLoopActiveB : kLoopActiveA,
                        reinterpret_cast<void*>(intptr_t{loopOn && engine->GetAutoLoopBeats() == 0.0 ? 1 : 0}), this);

    if (ControllerPartCalls& calls = GetControllerPartCalls(); calls.showLoopSlot) {
        const int32_t slot = gDeckManager->GetLoopSlot(deck);
        const CColorManager& colours = GetColorManager();
        // The first match wins: locked with a real slot, then active, then merely set, then 0 for
        // no highlight. A locked loop keeps its locked colour even while it is playing.
        const uint32_t highlight = locked && slot < CDeck::kNoLoopSlot ? colours.GetColor(kColourLoopLockedOff)
                                   : loopOn                      ? colours.GetColor(kColourLoopOn)
                                   : loopSet                     ? colours.GetColor(kColourLoopOff)
                                                                 : 0;
        const uint32_t digits = loopOn ? colours.GetColor(kColourLoopOn) : loopSet ? colours.GetColor(kColourLoopOff) : 0;
        // Slots count from 0 inside and from 1 on the display, so slot 0 is sent as 1.
        calls.showLoopSlot(deckB, static_cast<float>(slot + 1), highlight, digits);
    }

    CGUIButton* loopButton = DeckButton(u"Loop Button", deckB);
    SetLit(loopButton, loopOn);
    CGUIButton* inButton = DeckButton(u"Loop In Adjust Button", deckB);
    CGUIButton* outButton = DeckButton(u"Loop Out Adjust Button", deckB);
    if (inButton && outButton) {
        const bool inAdjust = engine->IsLoopInAdjust();
        const bool outAdjust = engine->IsLoopOutAdjust();
        bool inOn = false, outOn = false, inBlinks = false, outBlinks = false;
        // In an active loop both ends are lit and both blink, until one is being adjusted: then
        // that one blinks alone. If both adjust flags are set, the in button blinks.
        if (loopOn) {
            inOn = outOn = true;
            inBlinks = !outAdjust || inAdjust;
            outBlinks = !inAdjust;
        } else if (locked) {
            // A locked loop that is not playing lights the in button and relights the loop button,
            // which was set dark just above; the out button stays dark.
            inOn = true;
            SetLit(loopButton, true);
        } else {
            // Neither active nor locked: both ends are lit steadily if there is a loop to return
            // to.
            inOn = outOn = loopSet;
        }
        inButton->SetBlinking(inBlinks);
        outButton->SetBlinking(outBlinks);
        SetLit(inButton, inOn);
        SetLit(outButton, outOn);
    }
    if (CGUIButton* lock = DeckButton(u"Lock Loop Button", deckB)) {
        lock->SetOn(locked);
        lock->SetDirty(true);
    }
}

// Returns the first lit button in table order, or null; buttons the layout lacks are skipped.
CGUIButton* RIdavezu::FindLitRangeButton(bool deckB) const
{
    for (const RangeButton& range : kRangeButtons)
        if (CGUIButton* button = DeckButton(range.name, deckB); button && button->IsOn())
            return button;
    return nullptr;
}

CBigRect RIdavezu::GetBufferDrawTaskRect() const
{
    CGUILayoutManager* layout = gGUILayoutManager;
    // Screens are numbered from kAllScreens, hence the subtraction before comparing. The mode is
    // compared the same way, as an offset from kConnectedMode.
    if (layout && layout->GetCurrentScreen() == kMainScreen - kAllScreens && GetControllerMode() - kConnectedMode != 1)
        if (CGUIElement* area = layout->FindElement(u"Buffer Draw Task"))
            return area->GetRect();
    // This rectangle stands for no drawing area: no layout, another screen, the excluded
    // controller mode or a missing element.
    return CBigRect(-1, 0, -1, 0);
}

void RIdavezu::AddSelectionToPrepare()
{
    CGUILayoutManager* layout = gGUILayoutManager;
    if (!layout || layout->GetCurrentScreen() != kMainScreen - kAllScreens || !layout->FindElement(u"Main Library"))
        return;
    // The button blinks only after the router has accepted the key, so a refused command gives no
    // feedback.
    if (!m_router->KeyDown(kAddToPrepareKey, 0, nullptr))
        return;
    if (CGUIButton* prepare = layout->FindElementAs<CGUIButton>(u"Prepare Button"))
        prepare->SetBlinkCount(prepare->IsOn() ? 4 : 2);
}

void RIdavezu::StartPreviewOverview()
{
    // The start call is optional and is made just when the preview player and the deck manager
    // both exist.
    if (g_standalonePlayer && gDeckManager && GetControllerPartCalls().startPreviewOverview)
        GetControllerPartCalls().startPreviewOverview();
}

bool RIdavezu::IsZQ1Connected() const { return m_deviceLayer && m_deviceLayer->DeviceKind() == 1; }
bool RIdavezu::IsTTM57ZQConnected() const { return m_deviceLayer && m_deviceLayer->DeviceKind() == 4; }
bool RIdavezu::IsZQ3Connected() const { return m_deviceLayer && m_deviceLayer->DeviceKind() == 6; }

const char16_t* RIdavezu::GetConnectedHardwareName() const
{
    // The leading :: picks the free function; without it the name would find this method, which
    // takes no argument.
    return m_deviceLayer ? ::GetConnectedHardwareName(m_deviceLayer->DeviceKind()) : nullptr;
}
