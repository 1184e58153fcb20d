/*
 * Ties the sample player panel's controls to an engine that plays the slots. Run waits until the
 * engine is running, binds the panel once, then copies engine state to knobs, lights, meters and
 * readouts through Update, and redraws the window with its separators when asked. In the other
 * direction OnMessage handles panel-wide controls itself and passes slot controls to
 * HandleSlotMessage, using the sender's deckIndex. Elements are looked up by layout name at each
 * use, so a missing one is skipped. Slots count from 0 in engine calls and from 1 in element
 * names.
 */
#include "gui/deck/GUISamplePlayerManager.h"

#include "core/DeckComponent.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "core/TextConversion.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/deck/GUIBufferOverview.h"
#include "gui/deck/GUIInfoDisplay.h"
#include "gui/deck/GUILevelMeter.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIImage.h"
#include "gui/toolkit/GUIKnob.h"
#include "gui/toolkit/GUILayoutContainer.h"
#include "gui/toolkit/GUIMessageBox.h"
#include "gui/toolkit/GUIPopupMenu.h"
#include "gui/toolkit/GUIProgressBar.h"
#include "gui/toolkit/GUISlider.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "gui/toolkit/SkinImages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Bits tested in the data word of a play message.
constexpr uint32_t kAltModifier = 0x800;
constexpr uint32_t kPressedModifier = 0x2000;
// Modes as the engine numbers them: they go out through SetPlayMode and are compared with
// GetPlayMode, so a value changed here alone would light the wrong button.
constexpr int32_t kTriggerMode = 0;
constexpr int32_t kHoldMode = 1;
constexpr int32_t kStartStopMode = 2;
constexpr int32_t kSyncMode = 3;
constexpr int32_t kCueCount = 5;
constexpr int32_t kBankCount = 4;
constexpr int32_t kAutoGainTargetOffset = 5; // menu item i is i - 5 dB

// Every message the panel answers, and those it only listens to (the drops
// and the bank buttons belong to the drop targets and the engine).
constexpr int32_t kMessages[] = {
    kCloseMenu,
    kClickedOnInfoDisplay,
    kAutogainTargetMenu,
    kMidi_Load_Song_QX4,
    kPlaySamplePlayer,
    kStopSamplePlayer,
    kSamplePlayerGain,
    kSamplePlayerAutoGain,
    kSamplePlayerTriggerMode,
    kSamplePlayerHoldMode,
    kSamplePlayerStartStopMode,
    kSamplePlayerLoopMode,
    kSamplePlayerSyncMode,
    kSamplePlayerPitchSlider,
    kSamplePlayerPitchMinus,
    kSamplePlayerPitchPlus,
    kSamplePlayerPitchNudgeDown,
    kSamplePlayerPitchNudgeUp,
    kSamplePlayerKeyLock,
    kSamplePlayer1Cue,
    kSamplePlayer1Cue + 1,
    kSamplePlayer1Cue + 2,
    kSamplePlayer1Cue + 3,
    kSamplePlayer5Cue,
    kSamplePlayer1CueStartFrom,
    kSamplePlayer1CueStartFrom + 1,
    kSamplePlayer1CueStartFrom + 2,
    kSamplePlayer1CueStartFrom + 3,
    kSamplePlayer5CueStartFrom,
    kSamplePlayerLevelSlider,
    kSamplePlayerPlayFromPrev,
    kSamplePlayerPlayFromNext,
    kSamplePlayerMasterMute,
    kSamplePlayerMasterMuteMomentary,
    kSamplePlayerMute,
    kSamplePlayerMuteMomentary,
    kSamplePlayerOutputSelectMaster,
    kChangedSongOnSamplePlayer,
    kResetSamplerGainKnob,
    kCGUIButtonDrop,
    kCGUIInfoDisplayDrop,
    kSamplePlayerBankAButton,
    kSamplePlayerBankBButton,
    kSamplePlayerBankCButton,
    kSamplePlayerBankDButton,
};

// The pattern must hold exactly one %d. Names longer than 95 bytes are cut to fit the buffer and
// would then match no element.
std::u16string SlotName(const char* pattern, int32_t number)
{
    char buffer[96];
    std::snprintf(buffer, sizeof(buffer), pattern, number);
    return Utf8ToWide(buffer);
}

// Null when the name is unknown or belongs to an element of another type, so one test covers both
// cases for the caller.
template <class T>
T* Find(const std::u16string& name)
{
    return dynamic_cast<T*>(FindLayoutElement(name));
}

template <class T>
T* FindSlot(const char* pattern, int32_t number)
{
    return Find<T>(SlotName(pattern, number));
}

// Some messages carry a plain integer, such as a slot index, in the pointer itself; it must not be
// dereferenced.
int32_t IntOf(void* data) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(data)); }

// A null sender or one that is not a button counts as off, so press-only actions simply do nothing
// for it.
bool IsOn(CGUIElement* sender)
{
    auto* button = dynamic_cast<CGUIButton*>(sender);
    return button != nullptr && button->IsOn();
}

int32_t Width(const CGUIElement* element)
{
    const CBigRect rect = element->GetRect();
    return rect.right - rect.left;
}

// Both gain conversions take the knob's scale from here. They must truncate alike, or a value sent
// to the engine would come back to a different knob position.
int32_t TruncatedUpperLimit(float upperLimit) { return static_cast<int32_t>(upperLimit); }

} // namespace

CGUISamplePlayerManager::CGUISamplePlayerManager(std::unique_ptr<CSamplePlayerPanelEngine> engine)
    : CTask(u"CGUISamplePlayerManager"), m_engine(std::move(engine))
{
    // A caller may pass its own engine; null selects the program's.
    if (!m_engine)
        m_engine = MakeProgramSamplePlayerEngine();
    // An engine that reports no slots leaves m_slotCount at its initial value.
    if (m_engine->GetSlotCount() > 0)
        m_slotCount = m_engine->GetSlotCount();
    for (int32_t id : kMessages)
        RegisterMessageReceiver(id, this);
    // Plain while a slot is stopped, on the playing background while it plays.
    if (const CSkinImage* eject = FindSkinImage(u"bQX4_Eject.png")) {
        m_ejectImages[0] = std::make_unique<CGUIImage>(eject, 0);
        m_ejectImages[1] = std::make_unique<CGUIImage>(eject, kPlayingBackground);
    }
}

CGUISamplePlayerManager::~CGUISamplePlayerManager()
{
    // Walks the same table as the constructor, so an id added there is registered and unregistered
    // together.
    for (int32_t id : kMessages)
        UnregisterMessageReceiver(id, this);
    // The task stops before the images are withdrawn, because Update hands them to the displays
    // again each time it runs.
    Stop();
    // The title displays forget the images before they go.
    for (int32_t number = 1; number <= m_slotCount; ++number)
        if (auto* display = FindSlot<CGUIInfoDisplay>("Sample Player Info %d", number))
            if (display->GetEjectImage() == m_ejectImages[0].get() || display->GetEjectImage() == m_ejectImages[1].get())
                display->SetEjectImage(nullptr);
}

// ---- pure rules

std::u16string CGUISamplePlayerManager::PlayFromName(int32_t cue, int32_t loop)
{
    // A valid cue wins over a loop. Loop indexes 0 to 4 read "loop 1" to "loop 5", while 5 to 8
    // read "loop 2" to "loop 5". When neither index is in range, as with -1 for both, playback is
    // shown as starting from "start".
    if (cue >= 0 && cue < kCueCount)
        return SlotName("cue %d", cue + 1);
    if (loop >= 0 && loop <= 4)
        return SlotName("loop %d", loop + 1);
    if (loop >= 5 && loop <= 8)
        return SlotName("loop %d", loop - 3);
    return u"start";
}

// The knob has two scales that meet at gain 1. Below zero the gain is linear, above it the value
// is in decibels: with an upper limit of 12, -12 gives 0, -6 gives 0.5, 0 gives 1 and +6 gives
// about 2.
float CGUISamplePlayerManager::MasterGainOfKnob(float value, float upperLimit)
{
    if (value < 0.0f) {
        const int32_t h = TruncatedUpperLimit(upperLimit);
        // A knob whose upper limit truncates to 0 or less has no scale for
        // its lower half: silence rather than a division by zero.
        if (h <= 0)
            return 0.0f;
        return std::max(0.0f, (static_cast<float>(h) + value) / static_cast<float>(h));
    }
    return static_cast<float>(std::pow(10.0, value / 20.0));
}

// Inverse of MasterGainOfKnob. The sign of the decibel value picks the scale: with an upper limit
// of 12, gain 0.5 is about -6.02 dB, so the linear half applies and yields 0.5 * 12 - 12 = -6,
// while gain 2 yields about 6.02.
float CGUISamplePlayerManager::KnobValueOfMasterGain(float gain, float upperLimit)
{
    const float h = static_cast<float>(TruncatedUpperLimit(upperLimit));
    // Handled first because the logarithm of zero or less is not a usable number; silence sits at
    // the very bottom of the knob.
    if (gain <= 0.0f)
        return h > 0.0f ? -h : 0.0f;
    const float db = 20.0f * std::log10(gain);
    return db < 0.0f ? gain * h - h : db;
}

// lengthMs is used as an end position on the same scale as the start, not as a duration: position
// 1500, start 1000 and end 3000 give 500 / 2000 = 0.25. The result is not clamped, so a position
// before the start comes out negative.
float CGUISamplePlayerManager::ProgressOf(double positionMs, double startMs, double lengthMs)
{
    // A slot whose end is not after its start has no length to show.
    if (!(lengthMs > startMs))
        return 0.0f;
    return static_cast<float>((positionMs - startMs) / (lengthMs - startMs));
}

// Maps the top 30 dB onto the meter: -30 dB and below is empty, -15 dB is half, 0 dB and above is
// full.
float CGUISamplePlayerManager::MeterFillOf(float peakDb)
{
    return std::clamp((peakDb + 30.0f) / 30.0f, 0.0f, 1.0f);
}

// ---- element and task

bool CGUISamplePlayerManager::IsShown() const
{
    // A layout without the window counts as hidden, which keeps both the binding and the drawing
    // from starting.
    CGUIElement* window = FindLayoutElement(u"SamplePlayer Window");
    return window != nullptr && window->IsShown();
}

bool CGUISamplePlayerManager::Drop(CGUIDragonDrop* payload, const SGUIPoint* point)
{
    if (payload == nullptr || point == nullptr)
        return false;
    // Answers just whether the point lies left of some strip's right edge. Nothing is loaded here
    // and the payload is not read beyond the null test.
    for (int32_t number = 1; number <= m_slotCount; ++number)
        if (CGUIElement* strip = FindLayoutElement(SlotName("Sample Player Slot %d", number)))
            if (point->x < strip->GetRect().right)
                return true;
    return false;
}

float CGUISamplePlayerManager::GetPriority(uint32_t)
{
    // The binding shows the panel's optional rows, so it waits until the
    // panel is first opened: until then the panel takes the least room.
    return IsShown() ? 1.0f : -1.0f;
}

// One step of the task: bind if still pending, refresh the elements, then draw. Update comes
// before the drawing because a row split found there sets m_redrawRequest, which can then be
// served in the same run.
void CGUISamplePlayerManager::Run()
{
    // While the engine is not running the flag stays set, so a later run tries again.
    if (m_bindingPending) {
        // There is nothing to bind to before the engine runs.
        if (!Engine().IsRunning())
            return;
        m_bindingPending = false;
        Bind();
        // The rows it showed are laid out on the next ticks: the separators
        // go over them then.
        m_redrawRuns = 3;
    }
    Update();
    // Counts down from 3 after binding, requesting a redraw in that run and the two after it, by
    // which time the newly shown rows have their places.
    if (m_redrawRuns > 0) {
        --m_redrawRuns;
        m_redrawRequest = true;
    }
    // The separators go over the window each time it comes into view (the
    // side panel has just drawn it) and after its rows or strip changed.
    const bool shown = IsShown();
    if (shown && !m_wasShown)
        m_redrawRequest = true;
    // Recorded on every pass that gets this far, so hiding and reopening the window counts as
    // coming into view again.
    m_wasShown = shown;
    // A request made while the window is hidden is kept, not dropped, and is served once it is
    // shown.
    if (m_redrawRequest && shown) {
        m_redrawRequest = false;
        // DrawWindow paints on whatever layer is current, so the main layer is selected for it and
        // the previous one put back for the code that runs next.
        CGUISurface* previous = GetCurrentLayer();
        SetCurrentLayer(GetMainLayer());
        DrawWindow();
        SetCurrentLayer(previous);
    }
}

// Runs once, from Run, with the engine already running. It shows the optional rows, points the
// slot views at the engine's songs and levels, and ends with a full Update so that the panel does
// not wait for the next run to be right.
void CGUISamplePlayerManager::Bind()
{
    SendInternalMessage(kShowSamplePlayerPlayFromRow, MessageData(1), this);
    SendInternalMessage(kShowSamplePlayerOverviewRow, MessageData(1), this);
    SendInternalMessage(kShowSamplePlayerLevelMetersRow, MessageData(1), this);
    // Chosen after the optional rows are switched on, because the choice depends on the height of
    // slot 1.
    ChooseStripLayout();
    SendInternalMessage(kSamplePlayerCustomized, MessageData(0), this);

    // The slot views read the sample player's slots while it exists (it is
    // deleted before the layout).
    for (int32_t number = 1; number <= m_slotCount; ++number) {
        const int32_t slot = number - 1;
        if (auto* overview = FindSlot<CGUIBufferOverview>("Sample Player Overview %d", number))
            overview->FollowSamplePlayerSlot();
        if (auto* meter = FindSlot<CGUILevelMeter>("Sample Player Level %d", number))
            FollowSamplePlayer(*meter);
        if (auto* display = FindSlot<CGUIInfoDisplay>("Sample Player Info %d", number)) {
            FollowSamplePlayer(*display);
            display->TakeSong(Engine().GetSlotSong(slot));
        }
        if (auto* knob = FindSlot<CGUIKnob>("Sample Player Gain Knob %d", number))
            knob->SetGainTarget(Engine().GetSlotSong(slot));
        // The knob's position is sent to the engine before the Update below, which copies the
        // engine's gain back to the knob. In the opposite order the knob would lose the value it
        // came with.
        if (auto* master = Find<CGUIKnob>(u"Sample Player Gain Knob"))
            Engine().SetGain(MasterGainOfKnob(master->GetValue(), master->GetHigh()));
        // A ctrl-click puts the pitch slider back to its middle (the
        // slider's range is centred on normal speed).
        if (auto* pitch = FindSlot<CGUISlider>("Sample Player Pitch Slider %d", number))
            pitch->AddCtrlClickValue(0.5f, (pitch->GetLow() + pitch->GetHigh()) / 2.0f);
    }
    RefreshModeLights();
    Update();
}

// Picks the master strip's page from the height of slot 1: the horizontal page up to
// kHorizontalStripMaxHeight, the second vertical one up to kSecondVerticalStripMaxHeight, the full
// vertical one above that. Both limits are inclusive, and they must be tested from the smaller up.
void CGUISamplePlayerManager::ChooseStripLayout()
{
    CGUIElement* slot = FindLayoutElement(u"Sample Player Slot 1");
    if (slot == nullptr)
        return;
    const CBigRect rect = slot->GetRect();
    const int32_t height = rect.bottom - rect.top;
    int32_t page = kSamplePlayerMainStripVerticalLayout;
    if (height <= kHorizontalStripMaxHeight)
        page = kSamplePlayerMainStripHorizontalLayout1;
    else if (height <= kSecondVerticalStripMaxHeight)
        page = kSamplePlayerMainStripVerticalLayout2;
    auto* strip = Find<CGUILayoutContainer>(u"Sample Player Master Strip");
    // The strip's action event tells which page it shows. Leaving here when it is already the
    // right one avoids sending the same layout message again.
    if (strip != nullptr && strip->GetActionEvent() == page)
        return;
    SendInternalMessage(page, MessageData(1), this);
}

// Keeps one kind of row whole or split according to the room in slot 1, whose result stands for
// the other slots too. The caller owns the split flag, which has to persist between calls because
// it selects the threshold.
void CGUISamplePlayerManager::CheckRowSplit(const char16_t* rowName, int32_t margin, bool& split, int32_t message)
{
    CGUIElement* slot = FindLayoutElement(u"Sample Player Slot 1");
    CGUIElement* row = FindLayoutElement(rowName);
    if (slot == nullptr || row == nullptr)
        return;
    const int32_t slotWidth = Width(slot);
    const int32_t rowWidth = Width(row);
    // Split when the slot grows narrower than the row; join only once it is
    // `margin` pixels wider, so a width at the edge does not flip it back
    // and forth.
    const bool wanted = split ? slotWidth < rowWidth + margin : slotWidth < rowWidth;
    if (wanted == split)
        return;
    // The flag is updated before the message goes out. The strip layout is then chosen again,
    // since splitting a row can change the slot's height, and the separators have to be redrawn
    // over the result.
    split = wanted;
    SendInternalMessage(message, MessageData(split ? 1 : 0), this);
    ChooseStripLayout();
    m_redrawRequest = true;
}

// Accepts null so that callers can pass a lookup result straight in. The element is marked dirty
// only on a real change, which keeps the repeated calls from Update from redrawing every button.
void CGUISamplePlayerManager::Light(CGUIButton* button, bool on)
{
    if (button == nullptr || button->IsOn() == on)
        return;
    button->SetOn(on);
    button->SetDirty(true);
}

// Sets all four mode buttons of every slot from the engine's single mode value, so at most one per
// slot is lit and the one left behind goes dark.
void CGUISamplePlayerManager::RefreshModeLights()
{
    for (int32_t number = 1; number <= m_slotCount; ++number) {
        const int32_t mode = Engine().GetPlayMode(number - 1);
        Light(FindSlot<CGUIButton>("Sample Player OneShot %d", number), mode == kTriggerMode);
        Light(FindSlot<CGUIButton>("Sample Player Toggle %d", number), mode == kStartStopMode);
        Light(FindSlot<CGUIButton>("Sample Player Momentary %d", number), mode == kHoldMode);
        Light(FindSlot<CGUIButton>("Sample Player Sync Mode %d", number), mode == kSyncMode);
    }
}

// Pulls the engine's state into the panel and marks an element dirty mainly where its value
// differs. Pan is the exception in direction: its knob is the source and the engine follows. It
// does nothing while the engine is not running.
void CGUISamplePlayerManager::Update()
{
    CSamplePlayerPanelEngine& engine = Engine();
    if (!engine.IsRunning())
        return;

    // 1. Master gain.
    if (auto* master = Find<CGUIKnob>(u"Sample Player Gain Knob")) {
        // Under automatic gain the knob shows the level the engine has found; otherwise it shows
        // the manual gain converted to the knob's scale.
        const float wanted = engine.IsAutoGain() ? engine.GetAutoGainLevel()
                                                 : KnobValueOfMasterGain(engine.GetGain(), master->GetHigh());
        // A tolerance rather than an exact comparison: the trip from knob to gain and back goes
        // through powers and logarithms, whose rounding would otherwise move the knob and redraw
        // it without end.
        if (std::fabs(wanted - master->GetValue()) > 1e-4f) {
            master->SetValue(wanted);
            master->SetDirty(true);
        }
    }
    // 2. Pan, read from its knob.
    if (auto* pan = Find<CGUIKnob>(u"Sample Player Pan Knob")) {
        if (pan->GetValue() != engine.GetPan()) {
            engine.SetPan(pan->GetValue());
            pan->SetDirty(true);
        }
    }
    // 3. Master mute.
    if (auto* mute = Find<CGUIButton>(u"Sample Player Master Mute"); mute && mute->IsVisible())
        Light(mute, engine.IsMasterMuted());
    // 4. Modes.
    RefreshModeLights();
    // 5. Banks.
    for (int32_t bank = 0; bank < kBankCount; ++bank) {
        // Builds the names from the letter, so bank 0 is "Sample Player Bank A Button" and bank 3
        // ends in "D Button".
        const std::u16string name = u"Sample Player Bank " + std::u16string(1, char16_t(u'A' + bank)) + u" Button";
        Light(Find<CGUIButton>(name), engine.GetBank() == bank);
    }
    // 6. Titles, play lights and eject marks.
    for (int32_t number = 1; number <= m_slotCount; ++number) {
        const int32_t slot = number - 1;
        const bool playing = engine.IsSlotPlaying(slot);
        if (auto* display = FindSlot<CGUIInfoDisplay>("Sample Player Info %d", number)) {
            CSongInfo* song = engine.GetSlotSong(slot);
            // The song is handed over only when it differs from the one shown, not on every run.
            if (display->GetSong() != song)
                display->TakeSong(song);
            // A display with an active output keeps the background it has; otherwise the colour
            // follows the play state.
            if (!display->HasActiveOutput())
                display->SetBackgroundColour(playing ? kPlayingBackground : 0x000000);
            // Index 1 is the image on the playing background, matching the colour set above. Both
            // entries are null when the skin has no eject image.
            display->SetEjectImage(m_ejectImages[playing ? 1 : 0].get());
        }
        Light(FindSlot<CGUIButton>("Sample Player Play %d", number), playing);
    }
    // 7. Pitch rows, bend, nudge and key lock.
    CheckRowSplit(u"QX4 Pitch Horizontal Row 1", kPitchSplitMargin, m_pitchRowSplit, kSplitQX4PitchControls);
    for (int32_t number = 1; number <= m_slotCount; ++number) {
        const int32_t slot = number - 1;
        // A light covers both ways of shifting the pitch in its direction, bend and nudge, and
        // goes out when neither is active.
        Light(FindSlot<CGUIButton>("Sample Player Pitch Minus %d", number),
              engine.IsBending(slot, false) || engine.IsNudging(slot, false));
        Light(FindSlot<CGUIButton>("Sample Player Pitch Plus %d", number),
              engine.IsBending(slot, true) || engine.IsNudging(slot, true));
        Light(FindSlot<CGUIButton>("Sample Player Keylock %d", number), engine.GetKeyLock(slot));
    }
    for (int32_t number = 1; number <= m_slotCount; ++number) {
        const int32_t slot = number - 1;
        // 8. Levels.
        if (auto* level = FindSlot<CGUISlider>("Sample Player Level Slider %d", number)) {
            // The engine is the source here, so a level changed elsewhere moves the slider. Exact
            // comparison is enough because the value is copied without conversion.
            if (level->GetValue() != engine.GetLevel(slot)) {
                level->SetValue(engine.GetLevel(slot));
                level->SetDirty(true);
            }
        }
        // 10. Level meters: the peak since the last read; nothing held leaves
        // the meter as it is; a stopped slot shows nothing.
        if (auto* meter = FindSlot<CGUILevelMeter>("Sample Player Level %d", number)) {
            // Negative means "leave the meter alone". MeterFillOf never returns less than 0, so
            // the marker cannot be mistaken for a level.
            float fill = -1.0f;
            if (engine.IsSlotPlaying(slot)) {
                // Read once per run and kept in a local: a second read would cover just the moment
                // since the first one.
                const float peak = engine.ReadPeakLevel(slot);
                if (peak > CSamplePlayerPanelEngine::kSilenceDb)
                    fill = MeterFillOf(peak);
            } else {
                fill = 0.0f;
            }
            // The first test makes sure a meter not yet driven from here is taken over even if its
            // stored fraction already equals the new one.
            if (fill >= 0.0f && (!meter->IsExternalFraction() || meter->GetExternalFraction() != fill)) {
                meter->SetExternalFraction(true, fill);
                meter->SetDirty(true);
            }
        }
        // 11. Buffer meters.
        if (auto* buffer = FindSlot<CGUIProgressBar>("Sample Player Buffer Meter %d", number))
            buffer->SetProgress(static_cast<float>(engine.GetBufferFill(slot)));
        // 12. Progress.
        if (auto* progress = FindSlot<CGUIProgressBar>("Sample Player Progress Bar %d", number)) {
            double position = 0.0, start = 0.0, length = 0.0;
            // When the engine has no times for the slot the bar is emptied, not left at its last
            // position.
            const float value =
                engine.GetSlotTimes(slot, position, start, length) ? ProgressOf(position, start, length) : 0.0f;
            progress->SetProgress(value);
        }
        // 14, 15. Mute and loop.
        Light(FindSlot<CGUIButton>("Sample Player Mute %d", number), engine.IsSlotMuted(slot));
        Light(FindSlot<CGUIButton>("Sample Player Loop %d", number), engine.GetLoop(slot));
        // 16. Play-from cues.
        const int32_t cue = engine.GetPlayFromCue(slot);
        for (int32_t n = 1; n <= kCueCount; ++n) {
            char pattern[64];
            // The name holds two numbers, so it is built in two steps: this call fills in the cue
            // and turns %%d into %d, which FindSlot then replaces with the slot. Cue 3 of slot 2
            // becomes "Sample Player Start From Cue3 2".
            std::snprintf(pattern, sizeof(pattern), "Sample Player Start From Cue%d %%d", n);
            Light(FindSlot<CGUIButton>(pattern, number), cue == n - 1);
        }
    }
    // 17. Play-from rows and readouts.
    CheckRowSplit(u"Sample Player Play From Row Horizontal 1", kPlayFromSplitMargin, m_playFromRowSplit,
                  kSplitQX4PlayFromControls);
    for (int32_t number = 1; number <= m_slotCount; ++number) {
        auto* box = FindSlot<CGUIMessageBox>("QX4 Play From Display %d", number);
        if (box == nullptr)
            continue;
        const std::u16string name = PlayFromName(engine.GetPlayFromCue(number - 1), engine.GetPlayFromLoop(number - 1));
        // The text is replaced only when it differs, so an unchanged readout is left alone.
        if (box->GetMessage() != name)
            box->SetMessage(&name);
    }
}

// ---- messages

int32_t CGUISamplePlayerManager::SlotOf(void* sender)
{
    // The sender must have been passed as a CGUIElement pointer. It is cast back to that type
    // first, and dynamic_cast then finds the CDeckComponent base, which may lie at another
    // address; casting the void pointer straight to it would be wrong. An element without that
    // base gives -1.
    auto* component = dynamic_cast<CDeckComponent*>(static_cast<CGUIElement*>(sender));
    return component != nullptr ? component->deckIndex : -1;
}

// Messages that concern the whole panel, or that carry their slot in the data, are handled in the
// switch. The others need a sender whose slot is in range. While the engine is not running every
// message is declined, so no handler below has to check for that.
bool CGUISamplePlayerManager::OnMessage(int32_t id, void* data, void* sender)
{
    CSamplePlayerPanelEngine& engine = Engine();
    if (!engine.IsRunning())
        return false;
    switch (id) {
    case kCloseMenu:
        // The null test matters: without it, null data would match a menu that is not in the
        // layout.
        return data != nullptr && data == static_cast<void*>(FindLayoutElement(u"Sample Player Customize Menu"));
    case kAutogainTargetMenu: {
        auto* menu = Find<CGUIPopupMenu>(u"Auto Gain Target");
        if (menu == nullptr)
            return false;
        // The first item, index 0, means -5 dB, index 5 means 0 dB and index 8 means +3 dB. The
        // target goes to the gain knob of every slot.
        const float target = static_cast<float>(menu->GetSelectedIndex() - kAutoGainTargetOffset);
        for (int32_t number = 1; number <= m_slotCount; ++number)
            if (auto* knob = FindSlot<CGUIKnob>("Sample Player Gain Knob %d", number))
                knob->SetAutoGainTarget(target);
        return false;
    }
    case kSamplePlayerGain: {
        auto* knob = Find<CGUIKnob>(u"Sample Player Gain Knob");
        if (knob == nullptr)
            return false;
        const float value = knob->GetValue();
        // Follows the two scales of MasterGainOfKnob: the lower half is converted to a linear
        // gain, the upper half is already in decibels and goes to the engine as it is.
        if (value < 0.0f)
            engine.SetGain(MasterGainOfKnob(value, knob->GetHigh()));
        else
            engine.SetGainDb(value);
        knob->SetDirty(true);
        return true;
    }
    case kSamplePlayerAutoGain: {
        auto* button = Find<CGUIButton>(u"Sample Player Auto Gain Button");
        if (button == nullptr)
            return false;
        const bool on = button->IsOn();
        if (!on)
            if (auto* knob = Find<CGUIKnob>(u"Sample Player Gain Knob")) {
                knob->SetValue(static_cast<float>(engine.GetGainDb()));
                knob->SetDirty(true);
            }
        engine.SetAutoGain(on);
        return true;
    }
    case kSamplePlayerMasterMute: {
        if (sender == nullptr)
            return false;
        const bool on = IsOn(static_cast<CGUIElement*>(sender));
        // The button's own state is the wish here, and the engine is called only if it differs.
        if (on != engine.IsMasterMuted()) {
            engine.SetMasterMute(on);
            Light(dynamic_cast<CGUIButton*>(static_cast<CGUIElement*>(sender)), on);
        }
        return true;
    }
    case kSamplePlayerMasterMuteMomentary: {
        if (sender == nullptr)
            return false;
        // Here the button's state is ignored: each message inverts the engine's mute, and the
        // button is then lit to match.
        const bool on = !engine.IsMasterMuted();
        engine.SetMasterMute(on);
        Light(dynamic_cast<CGUIButton*>(static_cast<CGUIElement*>(sender)), on);
        return true;
    }
    case kChangedSongOnSamplePlayer: {
        // The slot arrives in the data, counted from 0, so no sender is needed and this case can
        // stand before the sender test.
        const int32_t slot = IntOf(data);
        if (auto* knob = FindSlot<CGUIKnob>("Sample Player Gain Knob %d", slot + 1))
            knob->SetGainTarget(engine.GetSlotSong(slot));
        return true;
    }
    case kResetSamplerGainKnob: {
        if (auto* knob = FindSlot<CGUIKnob>("Sample Player Gain Knob %d", IntOf(data) + 1)) {
            knob->SetValue(0.0f);
            knob->SetDirty(true);
        }
        return true;
    }
    default:
        break;
    }
    if (sender == nullptr)
        return false;
    CGUIElement* element = static_cast<CGUIElement*>(sender);
    const int32_t slot = SlotOf(sender);
    // Rejects senders that belong to no slot (-1) as well as deck numbers beyond the panel, so
    // HandleSlotMessage can use the slot without checking it.
    if (slot < 0 || slot >= m_slotCount)
        return false;
    return HandleSlotMessage(id, data, element, slot);
}

// Expects a running engine, a sender that is not null and a slot in range; OnMessage has checked
// all three. The sender may still be of any element type, so each case that needs a button or
// slider tests for it.
bool CGUISamplePlayerManager::HandleSlotMessage(int32_t id, void* data, CGUIElement* sender, int32_t slot)
{
    CSamplePlayerPanelEngine& engine = Engine();
    const uint32_t word = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
    auto* button = dynamic_cast<CGUIButton*>(sender);
    // The cue ids must be consecutive, since the distance from the first one is the cue index, 0
    // to 4. The same holds for the start-from ids below.
    if (id >= kSamplePlayer1Cue && id <= kSamplePlayer5Cue) {
        engine.PressHotCue(slot, id - kSamplePlayer1Cue, IsOn(sender));
        sender->SetDirty(true);
        return true;
    }
    if (id >= kSamplePlayer1CueStartFrom && id <= kSamplePlayer5CueStartFrom) {
        engine.SetPlayFromCue(slot, id - kSamplePlayer1CueStartFrom);
        sender->SetDirty(true);
        return true;
    }
    switch (id) {
    case kClickedOnInfoDisplay: {
        auto* display = dynamic_cast<CGUIInfoDisplay*>(sender);
        const auto* point = static_cast<const SGUIPoint*>(data);
        // Only the title display of this slot counts; another info display with the same deck
        // index is ignored.
        if (display == nullptr || point == nullptr || display != FindSlot<CGUIInfoDisplay>("Sample Player Info %d", slot + 1))
            return false;
        // Just the strip at the right edge ejects. With a right edge of 300 and an eject width of
        // 20, x = 281 ejects and x = 280 does not.
        if (point->x <= display->GetRect().right - CGUIInfoDisplay::kEjectWidth)
            return false;
        // Loading a null song is what empties the slot. The play light is put out at once and does
        // not wait for the next Update.
        engine.LoadSongToSlot(nullptr, slot);
        Light(FindSlot<CGUIButton>("Sample Player Play %d", slot + 1), false);
        return true;
    }
    case kMidi_Load_Song_QX4:
        // Acts on the press alone, so letting the button go does not load a second time.
        if (IsOn(sender))
            PostInternalMessage(kLoadSelectedSongToSampler, MessageData(slot), this);
        return false;
    case kPlaySamplePlayer: {
        // The press may be reported by the data word or by the button itself. A release is passed
        // on as well, because hold mode has to know when to end; with Alt, a press stops the slot.
        const bool pressed = (word & kPressedModifier) != 0 || (button != nullptr && button->IsHeld());
        if (pressed && (word & kAltModifier) != 0)
            engine.StopSlot(slot);
        else
            engine.TriggerSlot(pressed, slot);
        // Lit from what the engine now reports, not from the press, since the same press can start
        // or stop a slot depending on its mode.
        Light(button, engine.IsSlotPlaying(slot));
        return true;
    }
    case kStopSamplePlayer:
        if (IsOn(sender)) {
            engine.StopSlot(slot);
            Light(button, false);
        }
        return true;
    case kSamplePlayerTriggerMode:
    case kSamplePlayerHoldMode:
    case kSamplePlayerStartStopMode:
        engine.SetPlayMode(slot, id == kSamplePlayerTriggerMode ? kTriggerMode
                                 : id == kSamplePlayerHoldMode  ? kHoldMode
                                                                : kStartStopMode);
        // Refreshes the whole group, so the button of the mode just left goes dark too.
        RefreshModeLights();
        return true;
    case kSamplePlayerLoopMode:
        engine.SetLoop(slot, IsOn(sender));
        sender->SetDirty(true);
        return true;
    case kSamplePlayerSyncMode:
        engine.SetSyncMode(slot);
        RefreshModeLights();
        return true;
    case kSamplePlayerPitchSlider: {
        if (auto* slider = dynamic_cast<CGUISlider*>(sender)) {
            // The slider's top is the lowest pitch: its value mirrored in
            // its range.
            engine.SetPitch(slot, slider->GetLow() + slider->GetHigh() - slider->GetValue());
            slider->SetDirty(true);
        }
        return true;
    }
    case kSamplePlayerPitchMinus:
    case kSamplePlayerPitchPlus: {
        const bool up = id == kSamplePlayerPitchPlus;
        // Each message inverts the bend in its own direction, so a press and its release have to
        // arrive as two messages for it to end. Nudge below works the same way.
        engine.SetBend(slot, !engine.IsBending(slot, up), up);
        sender->SetDirty(true);
        return true;
    }
    case kSamplePlayerPitchNudgeDown:
    case kSamplePlayerPitchNudgeUp: {
        const bool up = id == kSamplePlayerPitchNudgeUp;
        engine.SetNudge(slot, !engine.IsNudging(slot, up), up);
        sender->SetDirty(true);
        return true;
    }
    case kSamplePlayerKeyLock:
        engine.SetKeyLock(slot, !engine.GetKeyLock(slot));
        sender->SetDirty(true);
        return true;
    case kSamplePlayerLevelSlider:
        if (auto* slider = dynamic_cast<CGUISlider*>(sender))
            engine.SetLevel(slot, slider->GetValue());
        return true;
    case kSamplePlayerPlayFromPrev:
    case kSamplePlayerPlayFromNext:
        if (IsOn(sender)) {
            engine.StepPlayFrom(slot, id == kSamplePlayerPlayFromNext);
            sender->SetDirty(true);
        }
        return true;
    case kSamplePlayerMute:
    case kSamplePlayerMuteMomentary: {
        // The plain button gives the wanted state, whereas the momentary one inverts the engine's
        // state whatever the button shows.
        const bool on = id == kSamplePlayerMute ? IsOn(sender) : !engine.IsSlotMuted(slot);
        if (on != engine.IsSlotMuted(slot)) {
            engine.SetSlotMuted(slot, on);
            Light(button, on);
        }
        return true;
    }
    case kSamplePlayerOutputSelectMaster:
        engine.ToggleToMaster(slot);
        return false;
    default:
        // Drops and bank buttons: the drop targets' and the engine's.
        return false;
    }
}

// ---- drawing

void CGUISamplePlayerManager::DrawConnector(const char16_t* output, const char16_t* gain, const char16_t* banks)
{
    // Draws two level lines that set the output, gain and bank groups apart. Each runs 4 pixels
    // past the output group on both sides, in the colour the caller has set. If one of the three
    // elements is missing, neither line is drawn.
    CGUIElement* out = FindLayoutElement(output);
    CGUIElement* master = FindLayoutElement(gain);
    CGUIElement* bank = FindLayoutElement(banks);
    if (out == nullptr || master == nullptr || bank == nullptr)
        return;
    const CBigRect o = out->GetRect(), g = master->GetRect(), b = bank->GetRect();
    const int32_t left = o.left - 4, right = o.right + 4;
    for (int32_t y : {(o.top + g.top) / 2, (g.bottom + b.top) / 2}) {
        MoveDrawPosition(left, y);
        DrawLineTo(right, y);
        // CBigRect takes top, bottom, left, right. The extra pixel on the right covers the end of
        // the line.
        AddDirtyRect(CBigRect(y, y + 2, left, right + 1));
    }
}

// Repaints the window and then the separators over it. It draws on the current layer, which Run
// sets to the main one beforehand.
void CGUISamplePlayerManager::DrawWindow()
{
    CGUIElement* window = FindLayoutElement(u"SamplePlayer Window");
    // The window is tested first so that BeginLayerDraw is not called without the EndLayerDraw at
    // the end.
    if (window == nullptr || BeginLayerDraw() == nullptr)
        return;
    // Must come before the lines, which the window's own drawing would otherwise cover.
    window->Draw();
    const CBigRect frame = window->GetRect();
    SetDrawColor(ToRGB(kSeparatorColour));
    for (int32_t number = 1; number <= m_slotCount; ++number) {
        CGUIElement* strip = FindLayoutElement(SlotName("Sample Player Slot %d", number));
        if (strip == nullptr)
            continue;
        // The line stands 4 pixels to the right of the strip and stops 2 pixels short of the
        // window's top and bottom. The dirty area starts one pixel left of it.
        const int32_t x = strip->GetRect().right + 4;
        MoveDrawPosition(x, frame.top + 2);
        DrawLineTo(x, frame.bottom - 2);
        AddDirtyRect(CBigRect(frame.top + 2, frame.bottom - 2, x - 1, x + 1));
    }
    // Just the two vertical pages have stacked groups to divide, each with its own element names;
    // the horizontal page gets no connector lines.
    if (auto* strip = Find<CGUILayoutContainer>(u"Sample Player Master Strip")) {
        if (strip->GetActionEvent() == kSamplePlayerMainStripVerticalLayout)
            DrawConnector(u"Sample Player Output Select Container Vertical", u"Sample Player Master Gain Container",
                          u"Sample Player Banks Vertical Container");
        else if (strip->GetActionEvent() == kSamplePlayerMainStripVerticalLayout2)
            DrawConnector(u"Sample Player Master Output Vertical 2", u"Sample Player Master Gain Container Vertical 2",
                          u"Sample Player Banks Vertical 2");
    }
    EndLayerDraw();
}
