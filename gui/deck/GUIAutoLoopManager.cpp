/*
 * Connects one deck's loop-length buttons, select knob and on/off controls to its loop engine, and
 * mirrors the engine's state back onto the screen. User actions enter through OnMessage, which
 * filters them by deck and turns them into engine calls. The periodic Run compares a fresh
 * snapshot with the one Refresh stored and refreshes when they differ, so changes made elsewhere
 * show up too. The engine and the screen elements are looked up at each use and may be null. An id
 * minus m_base is a length index, and the index gives the beats.
 */
#include "gui/deck/GUIAutoLoopManager.h"

#include "control/ControllerState.h"
#include "core/ControllerParts.h"
#include "core/MessageBus.h"
#include "core/MessageNames.h"
#include "deck/AutoLoopManager.h"
#include "deck/LoopControl.h"
#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/deck/GUIInfoDisplay.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIKnob.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "library/songs/SongInfo.h"
#include "library/songs/SongMarker.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Element names of the lengths 1/32 .. 32, before the deck's letter.
constexpr const char16_t* kLengthNames[CGUIAutoLoopManager::kLengthCount] = {
    u"Auto Loop ThirtyTwoth Button", u"Auto Loop Sixteenth Button", u"Auto Loop Eighth Button",
    u"Auto Loop Fourth Button",      u"Auto Loop Half Button",      u"Auto Loop One Button",
    u"Auto Loop Two Button",         u"Auto Loop Four Button",      u"Auto Loop Eight Button",
    u"Auto Loop Sixteen Button",     u"Auto Loop ThirtyTwo Button",
};

// Neighbouring lengths differ by at least 1/32 (0.03125) beat, so a value can match one length at
// most.
constexpr double kTolerance = 0.001;

} // namespace

// Decks other than 0 share the second id range. Decks 2 and 3 register just the panel update and
// the length ids, because the control ids below exist for decks 0 and 1.
CGUIAutoLoopManager::CGUIAutoLoopManager(int32_t deck) : m_base(deck == 0 ? kAutoLoop1_32A : kAutoLoop1_32B)
{
    deckIndex = deck;
    playerManager = GetDeckPlayerManager();
    m_registered.push_back(kUpdateLoopPanel);
    for (int32_t i = 0; i < kLengthCount; ++i)
        m_registered.push_back(m_base + i);
    if (deck == 0)
        m_registered.insert(m_registered.end(), {kAutoLoopLeftButtonA, kAutoLoopRightButtonA, kAutoLoopSelectKnobA,
                                                 kAutoLoopRollButtonA, kAutoLoopButtonA, kAutoLoopHalfA,
                                                 kAutoLoopDoubleA, kAutoLoopA});
    else if (deck == 1)
        m_registered.insert(m_registered.end(), {kAutoLoopLeftButtonB, kAutoLoopRightButtonB, kAutoLoopSelectKnobB,
                                                 kAutoLoopRollButtonB, kAutoLoopButtonB, kAutoLoopHalfB,
                                                 kAutoLoopDoubleB, kAutoLoopB});
    // m_registered is kept so that the destructor can take back exactly the ids registered here.
    for (int32_t id : m_registered)
        RegisterMessageReceiver(id, this);
    m_page = kFirstPage;
    // Paging is called directly because SetPage returns early when the page is unchanged, and
    // m_page already holds the first page. Without this call the buttons outside the page would
    // keep whatever visibility the layout gave them.
    Paging(false);
    Refresh();
    ScrollToCurrent();
    // The task starts last, when the page and the first snapshot that Run relies on are in place.
    CTask::Start();
}

CGUIAutoLoopManager::~CGUIAutoLoopManager()
{
    // Stopped before anything else is torn down, so Run is not scheduled on a half-destroyed
    // object.
    CTask::Stop();
    for (int32_t id : m_registered)
        UnregisterMessageReceiver(id, this);
}

const char16_t* CGUIAutoLoopManager::LengthName(int32_t index)
{
    return index >= 0 && index < kLengthCount ? kLengthNames[index] : u"";
}

// Doubles 1/32 once per index: index 0 is 1/32, index 5 is 1 beat, index 10 is 32 beats. The index
// is not range-checked here.
double CGUIAutoLoopManager::LengthOf(int32_t index) { return std::ldexp(1.0 / 32.0, index); }

// A fractional value rounds up to the next doubling: 2.5 passes for k = 0, 1 and 2, so 1/32
// doubles three times to 1/4 beat. Zero or less gives 1/32, and 10 or more gives 32.
double CGUIAutoLoopManager::KnobLength(float value)
{
    double length = 1.0 / 32.0;
    for (int32_t k = 0; k < value && length < 32.0; ++k)
        length *= 2.0;
    return length;
}

int32_t CGUIAutoLoopManager::LengthIndexOf(double beats)
{
    for (int32_t i = 0; i < kLengthCount; ++i)
        if (std::fabs(beats - LengthOf(i)) < kTolerance)
            return i;
    return -1;
}

// Returns a copy made under the lock, so the caller can walk it while OnLength changes the
// original.
std::vector<int32_t> CGUIAutoLoopManager::HeldLengths() const
{
    std::lock_guard<std::mutex> guard(m_heldLock);
    return m_held;
}

CAutoLoopManager* CGUIAutoLoopManager::Engine() const { return GetComponentAutoLoopManager(*this); }

// Deck 1 with "Save Loop Button" gives "Save Loop Button B". An index outside 0..3 gets a question
// mark in place of the letter.
std::u16string CGUIAutoLoopManager::Name(const char16_t* stem) const
{
    const char16_t letter = deckIndex >= 0 && deckIndex < 4 ? static_cast<char16_t>(u'A' + deckIndex) : u'?';
    return std::u16string(stem) + u" " + letter;
}

// Null when the layout has no such element or when it is not a button, so callers must check.
CGUIButton* CGUIAutoLoopManager::Button(const char16_t* stem) const
{
    return dynamic_cast<CGUIButton*>(FindLayoutElement(Name(stem)));
}

CGUIButton* CGUIAutoLoopManager::LengthButton(int32_t index) const
{
    return index >= 0 && index < kLengthCount ? Button(kLengthNames[index]) : nullptr;
}

// Matches the event id the button itself carries, not its position in the name table, so the
// layout decides which button answers to an id.
int32_t CGUIAutoLoopManager::LengthIndexOfId(int32_t id) const
{
    for (int32_t i = 0; i < kLengthCount; ++i)
        if (CGUIButton* button = LengthButton(i); button != nullptr && button->GetEvent(0) == id)
            return i;
    return -1;
}

// Keeps a deck from acting on the other deck's control. It is false for decks 2 and 3 whatever the
// id.
bool CGUIAutoLoopManager::HasControl(int32_t id, int32_t forA, int32_t forB) const
{
    return (deckIndex == 0 && id == forA) || (deckIndex == 1 && id == forB);
}

bool CGUIAutoLoopManager::OnMessage(int32_t id, void* data, void*)
{
    const auto value = static_cast<int32_t>(reinterpret_cast<intptr_t>(data));
    // The payload of a panel update is a deck number, and a manager skips updates meant for
    // another deck.
    if (id == kUpdateLoopPanel) {
        if (value != deckIndex)
            return false;
        Refresh();
        return true;
    }
    // For deck A this covers 949 to 959, one id per length.
    if (id >= m_base && id < m_base + kLengthCount) {
        OnLength(id, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data)));
        return true;
    }
    if (HasControl(id, kAutoLoopA, kAutoLoopB)) {
        OnAutoLoopSwitch(value != 0);
        return false;
    }
    if (HasControl(id, kAutoLoopLeftButtonA, kAutoLoopLeftButtonB)) {
        SetPage(m_page - 1);
        return true;
    }
    if (HasControl(id, kAutoLoopRightButtonA, kAutoLoopRightButtonB)) {
        SetPage(m_page + 1);
        return true;
    }
    if (HasControl(id, kAutoLoopHalfA, kAutoLoopHalfB) || HasControl(id, kAutoLoopDoubleA, kAutoLoopDoubleB)) {
        // HasControl has already ruled out the other deck, so testing both half ids here cannot
        // mix decks up.
        const bool half = id == kAutoLoopHalfA || id == kAutoLoopHalfB;
        if (CAutoLoopManager* engine = Engine()) {
            engine->ScaleAutoLoop(half ? 0.5 : 2.0);
            // The readout is updated at once from the length the engine settled on. The lit button
            // follows when Run notices the changed beats.
            if (auto* indicator = dynamic_cast<CGUIInfoDisplay*>(FindLayoutElement(Name(u"Auto Loop Value Indicator"))))
                indicator->SetAutoLoopLength(engine->GetLoopBeats());
        }
        return true;
    }
    if (HasControl(id, kAutoLoopSelectKnobA, kAutoLoopSelectKnobB)) {
        OnSelectKnob();
        return true;
    }
    if (HasControl(id, kAutoLoopButtonA, kAutoLoopButtonB)) {
        if (CAutoLoopManager* engine = Engine()) {
            engine->StartAutoLoop();
            {
                std::lock_guard<std::mutex> guard(m_heldLock);
                m_held.clear();
            }
            if (engine->IsAutoLoopActive())
                engine->StopAutoLoop();
            else
                engine->StartAutoLoop();
        }
        return true;
    }
    if (HasControl(id, kAutoLoopRollButtonA, kAutoLoopRollButtonB)) {
        // The roll button's state is the deck's roll mode.
        if (CAutoLoopManager* engine = Engine())
            if (CGUIButton* roll = Button(u"Loop Roll Button"))
                engine->SetRollMode(roll->IsOn());
        return false;
    }
    return false;
}

// Drives the decoder directly instead of the loop engine, which only supplies the length. Without
// an engine the loop is 1 beat long. Both directions reset the deck's auto-loop slot, then
// announce the change with the deck number that OnMessage compares.
void CGUIAutoLoopManager::OnAutoLoopSwitch(bool on)
{
    CTurntableDecoder* player = GetComponentDecoder(*this);
    CAutoLoopManager* engine = Engine();
    if (player == nullptr)
        return;
    if (CGUIButton* button = dynamic_cast<CGUIButton*>(FindLayoutElement(Name(u"Auto Loop Button"))))
        button->SetOn(on);
    CVirtualPlayerManager* manager = GetComponentPlayerManager(*this);
    if (on) {
        player->StartAutoLoop(engine != nullptr ? engine->GetLoopBeats() : 1.0);
        if (manager != nullptr)
            manager->ResetLoopSlot(deckIndex, CLoopControl::kAutoLoopSlot);
    } else {
        player->StartAutoLoop(0.0);
        player->SetLoopEnabled(false, false);
        if (manager != nullptr)
            manager->ResetLoopSlot(deckIndex, CLoopControl::kAutoLoopSlot);
    }
    SendInternalMessage(kUpdateLoopPanel, MessageData(deckIndex), this);
}

// With roll mode off, a press toggles: the running length stops its loop, and another length
// replaces it. With roll mode on, a loop lasts while buttons are held, and the latest one still
// held sets the length. Deck A example: hold 954 (1 beat), then 953 (1/2 beat); letting go of 953
// returns to 1 beat, and letting go of 954 stops the roll.
void CGUIAutoLoopManager::OnLength(int32_t id, uint32_t word)
{
    CAutoLoopManager* engine = Engine();
    const int32_t index = LengthIndexOfId(id);
    CGUIButton* button = LengthButton(index);
    if (engine == nullptr || button == nullptr)
        return;
    const double old = engine->GetLoopBeats();
    const double wanted = LengthOf(id - m_base);
    const bool active = engine->IsAutoLoopActive();
    // Either source counts as a press: the flag in the message or the button's own state.
    const bool pressed = (word & kPressedBit) != 0 || button->IsPressed();
    const bool roll = engine->IsRollMode();
    if (!roll) {
        if (!pressed) {
            // A momentary button clears itself when let go; the loop it
            // started may already be running and lighting it.
            Refresh();
            return;
        }
        {
            // Forgets lengths held during an earlier roll, so they cannot be picked up again when
            // roll mode returns.
            std::lock_guard<std::mutex> guard(m_heldLock);
            m_held.clear();
        }
        if (active && std::fabs(old - wanted) < kTolerance) {
            engine->StopAutoLoop();
        } else {
            engine->SetLoopBeats(wanted);
            engine->StartAutoLoop();
        }
        return;
    }
    bool wasHeld = false;
    int32_t last = -1;
    bool empty = false;
    {
        // The lock covers just the list. The outcome is copied into locals so that the engine is
        // called without holding it.
        std::lock_guard<std::mutex> guard(m_heldLock);
        auto found = std::find(m_held.begin(), m_held.end(), id);
        wasHeld = found != m_held.end();
        if (wasHeld)
            m_held.erase(found);
        if (pressed && !wasHeld)
            m_held.push_back(id);
        empty = m_held.empty();
        // m_held is in order of pressing, so the back is the most recent length still down.
        last = empty ? -1 : m_held.back();
    }
    if (pressed && !wasHeld) {
        engine->SetLoopBeats(wanted);
        engine->TriggerAutoLoop();
        return;
    }
    // A roll whose loop the engine has yet to set up counts as running.
    if (!active && !engine->IsRolling())
        return;
    if (empty) {
        // The last length let go ends the roll.
        engine->StopAutoLoop();
    } else {
        engine->SetLoopBeats(LengthOf(last - m_base));
        engine->TriggerAutoLoop();
    }
}

void CGUIAutoLoopManager::OnSelectKnob()
{
    CAutoLoopManager* engine = Engine();
    auto* knob = dynamic_cast<CGUIKnob*>(FindLayoutElement(Name(u"AutoLoopSelect Knob")));
    if (engine == nullptr || knob == nullptr)
        return;
    const double wanted = KnobLength(knob->GetValue());
    // A knob movement that leaves the length as it is must not restart a running loop.
    if (std::fabs(wanted - engine->GetLoopBeats()) >= kTolerance) {
        engine->SetLoopBeats(wanted);
        if (engine->IsAutoLoopActive()) {
            if (engine->IsRollMode())
                engine->TriggerAutoLoop();
            else
                engine->StartAutoLoop();
        }
    }
    // May turn the page and refresh. DrawFrame follows because an unchanged page would otherwise
    // leave the frame on the old length.
    ScrollToCurrent();
    DrawFrame();
}

void CGUIAutoLoopManager::SetPage(int32_t page)
{
    if (page == m_page)
        return;
    const bool descending = page < m_page;
    // Clamping to 2..6 keeps five buttons in view: page 2 shows 1/8 to 2 beats, page 6 shows 2 to
    // 32. The 1/32 and 1/16 buttons are therefore not reached by paging.
    m_page = std::clamp(page, kFirstPage, kLastPage);
    Paging(descending);
    Refresh();
}

// The walking order hides the buttons that leave before it shows those that arrive. Going from
// page 2 to 3, index 2 is hidden before index 7 appears; going back, 7 goes first. So the row does
// not have to fit a sixth button in between.
void CGUIAutoLoopManager::Paging(bool descending)
{
    for (int32_t step = 0; step < kLengthCount; ++step) {
        const int32_t i = descending ? kLengthCount - 1 - step : step;
        CGUIButton* button = LengthButton(i);
        if (button == nullptr)
            continue;
        const bool shown = m_page <= i && i < m_page + kShownLengths;
        button->SetVisible(shown);
        button->SetTakesUpSpace(shown);
    }
}

// Moves the page as little as needed to bring the current length into view. For 16 beats (index 9)
// on page 2, which ends at index 6, it goes to page 5, where 9 is the last one shown.
void CGUIAutoLoopManager::ScrollToCurrent()
{
    CAutoLoopManager* engine = Engine();
    if (engine == nullptr)
        return;
    const int32_t index = LengthIndexOfId(m_base + LengthIndexOf(engine->GetLoopBeats()));
    if (index < 0)
        return;
    if (index < m_page)
        SetPage(index);
    else if (index >= m_page + kShownLengths)
        SetPage(index - (kShownLengths - 1));
}

// Reads the same deck state that Refresh displays. A field added to the display needs adding here
// and to the comparison, or Run will not notice its changes.
CGUIAutoLoopManager::SSeen CGUIAutoLoopManager::Look() const
{
    SSeen seen;
    CAutoLoopManager* engine = Engine();
    CTurntableDecoder* player = GetComponentDecoder(*this);
    CSongInfo* song = GetComponentSong(*this);
    seen.looping = engine != nullptr && (engine->IsAutoLoopActive() || (player != nullptr && player->IsLoopActive()));
    seen.beats = engine != nullptr ? engine->GetLoopBeats() : 0.0;
    seen.song = song;
    seen.bpm = song != nullptr ? song->GetBpm() : 0.0;
    return seen;
}

void CGUIAutoLoopManager::Refresh()
{
    CAutoLoopManager* engine = Engine();
    if (engine == nullptr)
        return;
    // Taken before the buttons are updated, so a change that happens meanwhile still differs from
    // the snapshot at the next Run.
    m_seen = Look();
    if (auto* indicator = dynamic_cast<CGUIInfoDisplay*>(FindLayoutElement(Name(u"Auto Loop Value Indicator")))) {
        indicator->SetAutoLoopLength(engine->GetLoopBeats());
        indicator->SetDirty(true);
    }
    CGUIButton* left = Button(u"Auto Loop Left Button");
    CGUIButton* right = Button(u"Auto Loop Right Button");
    CGUIButton* save = Button(u"Save Loop Button");
    CGUIButton* roll = Button(u"Loop Roll Button");
    std::vector<CGUIButton*> all = {left, right, save, roll};
    for (int32_t i = 0; i < kLengthCount; ++i)
        all.push_back(LengthButton(i));

    CSongInfo* song = GetComponentSong(*this);
    // Without a song or a tempo a length in beats has no meaning, so all the buttons are disabled
    // and the rest is skipped.
    const bool noTempo = song == nullptr || song->GetBpm() == 0.0;
    for (CGUIButton* button : all)
        if (button != nullptr && button->IsDisabled() != noTempo)
            button->SetDisabled(noTempo);
    if (noTempo)
        return;

    CTurntableDecoder* player = GetComponentDecoder(*this);
    // Also true for a loop the decoder runs without the engine, so the button of the matching
    // length lights up then too.
    const bool looping = engine->IsAutoLoopActive() || (player != nullptr && player->IsLoopActive());
    for (int32_t i = 0; i < kLengthCount; ++i) {
        CGUIButton* button = LengthButton(i);
        if (button == nullptr)
            continue;
        const bool lit = looping && std::fabs(LengthOf(i) - engine->GetLoopBeats()) < kTolerance;
        if (button->IsOn() != lit) {
            button->SetOn(lit);
            button->SetDirty(true);
        }
    }
    if (save != nullptr && player != nullptr) {
        bool allInUse = true;
        {
            // Held for the whole scan, since the marker pointers are read while the song's loops
            // could change.
            std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
            // Stops at the first free slot of the nine. A slot is in use when its marker has a
            // real span or a non-zero flag, and saving is disabled only when all are taken.
            for (int32_t slot = 0; slot < 9 && allInUse; ++slot) {
                const CSongMarker* loop = song->GetLoop(slot);
                const bool inUse = loop != nullptr && ((loop->end > loop->start && loop->end > -1) || loop->flag != 0);
                allInUse = inUse;
            }
        }
        save->SetDisabled(allInUse);
    }
    if (left != nullptr) {
        // Runs after the general enabling above, which would otherwise leave the arrows usable at
        // the ends of the range.
        left->SetDisabled(m_page <= kFirstPage);
        if (m_page <= kFirstPage)
            left->SetOn(false);
    }
    if (right != nullptr) {
        right->SetDisabled(m_page >= kLastPage);
        if (m_page >= kLastPage)
            right->SetOn(false);
    }
    DrawFrame();
}

void CGUIAutoLoopManager::DrawFrame()
{
    CAutoLoopManager* engine = Engine();
    auto* knob = dynamic_cast<CGUIKnob*>(FindLayoutElement(Name(u"AutoLoopSelect Knob")));
    if (engine == nullptr || knob == nullptr)
        return;
    const int32_t current = LengthIndexOf(engine->GetLoopBeats());
    CGUIButton* c = LengthButton(current);
    if (c == nullptr)
        return;
    const bool shown = c->IsVisible() && c->TakesUpSpace();
    // A hidden button with no frame on record leaves nothing to draw or erase. If a frame is on
    // record, one more pass goes through to erase it.
    if (!shown && !m_frameDrawn)
        return;
    // Unmapped, the outlines only erase: once after a change is enough, so
    // an idle row does not repaint every tick. The red frame is drawn on
    // every run (a button redrawing itself covers its right and bottom).
    const CBigRect place = c->GetRect();
    const SFrameKey key{current, shown, knob->IsAssigned(), place.left, place.top, place.right, place.bottom, m_page};
    if (!key.assigned && key == m_lastFrame && m_frameDrawn == shown)
        return;
    m_lastFrame = key;
    m_frameDrawn = shown;
    const uint32_t background =
        GetColorManager().GetColor(CColorManager::GetColorIndex(u"kRGBBackground")) & 0xFFFFFF;
    if (BeginLayerDraw() == nullptr)
        return;
    // The rectangle takes top, bottom, left, right. The top and left lines lie one pixel outside
    // the button, the bottom and right lines on its last pixels.
    auto outline = [](const CBigRect& r, uint32_t colour) {
        SetDrawColor(ToRGB(colour));
        FillRectCurrentColor(CBigRect(r.top - 1, r.top, r.left - 1, r.right + 1));        // top
        FillRectCurrentColor(CBigRect(r.bottom - 1, r.bottom, r.left - 1, r.right + 1));  // bottom
        FillRectCurrentColor(CBigRect(r.top - 1, r.bottom, r.left - 1, r.left));          // left
        FillRectCurrentColor(CBigRect(r.top - 1, r.bottom, r.right - 1, r.right));        // right
    };
    // Paints the other visible buttons' outlines in the background colour first, which removes the
    // frame from the previous length before the current one is drawn.
    for (int32_t i = 0; i < kLengthCount; ++i) {
        CGUIButton* button = LengthButton(i);
        if (button == nullptr || button == c || !button->IsVisible() || !button->TakesUpSpace())
            continue;
        outline(button->GetRect(), background);
    }
    if (shown)
        outline(c->GetRect(), knob->IsAssigned() ? kFrameColor : background);
    EndLayerDraw();
    const std::u16string rowName = deckIndex == 0 ? u"Deck A Row 8" : u"Deck B Row 8";
    if (CGUIElement* row = FindLayoutElement(rowName)) {
        CBigRect rect = row->GetRect();
        // Widened by one pixel because the outlines reach that far beyond a button's left and top
        // edges.
        rect.left -= 1;
        rect.top -= 1;
        AddDirtyRect(&rect);
    }
}

// A frame still on record keeps the priority positive even when the row is hidden.
float CGUIAutoLoopManager::GetPriority(uint32_t)
{
    CGUIElement* row = FindLayoutElement(deckIndex == 0 ? u"Deck A Row 8" : u"Deck B Row 8");
    const bool shown = row != nullptr && row->IsVisible() && row->IsShown();
    return shown || m_frameDrawn ? 1.0f : -1.0f;
}

void CGUIAutoLoopManager::Run()
{
    if (!(Look() == m_seen))
        Refresh();
    // Only the repeated drawing is skipped here. A changed deck has already been refreshed above,
    // whatever the mode.
    if (deckIndex != 0 && GetControllerMode() == kDisconnectedMode)
        return;
    DrawFrame();
}

// ---- the controller's part

namespace {

// Owns the managers. Clearing the list destroys them, which stops their tasks and unregisters
// their messages.
std::vector<std::unique_ptr<CGUIAutoLoopManager>>& Managers()
{
    static std::vector<std::unique_ptr<CGUIAutoLoopManager>> managers;
    return managers;
}

} // namespace

// Only stores the hooks; no manager exists until the create hook runs. That hook clears the list
// first, so running it again replaces the managers instead of registering a second set beside
// them.
void InstallAutoLoopManagersPart()
{
    ControllerPartHooks hooks;
    hooks.create = [](const SAnalysisBufferParameters&) {
        Managers().clear();
        for (int32_t deck = 0; deck < 4; ++deck)
            Managers().push_back(std::make_unique<CGUIAutoLoopManager>(deck));
    };
    hooks.destroy = [] { Managers().clear(); };
    SetControllerPartHooks(EControllerPart::AutoLoopManagers, hooks);
}
