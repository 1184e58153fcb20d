/*
 * Keeps a ready-made MIDI message for each light, number and text line of a two-deck controller
 * display and sends the ones that changed. Callbacks store player state in the atomics of m_mirror
 * and copy song texts under m_lock. RefreshAllLines then turns that state into message bytes and
 * marks what differs, and SendChangedLines copies the marked messages out and passes them to the
 * output manager. New state therefore needs a refresh before a send to become visible. The two
 * derived classes supply the message table, the text line's layout and the rules of RefreshDeck.
 */
#include "control/MIDIMixDeckDisplayManager.h"

#include "control/MIDIOutputManager.h"
#include "core/TextConversion.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// The constructor and the destructor walk these same lists, so an id added here is both registered
// and unregistered.
constexpr int32_t kMixDeckOutputIds[] = {kPitch,  kPitchedBPM, kTimeDisplayFormat, kSongLoaded, kCueDenon,
                                         kExitReloop, kLoopOn, kContinuousMode,    kKeylock,    kPlayPause};
constexpr int32_t kMixDeckMessageIds[] = {kChangedSongDeck, kChangedSongInfo};
constexpr int32_t kInputIds[] = {kNumarkLCDTextMode, kNumarkLCDRefresh};

using Kind = CMIDIMixDeckStyleDisplayManager;

// High7 and Low7 together keep the low 14 bits of a value: 300 becomes 2 and 44. A negative value
// wraps in two's complement, so -1000 becomes 120 and 24, which is 16384 - 1000.
uint8_t High7(int32_t v)
{
    return static_cast<uint8_t>((v >> 7) & 127);
}

uint8_t Low7(int32_t v)
{
    return static_cast<uint8_t>(v & 127);
}

// round(x) with halves away from zero, as a 32-bit value.
int32_t RoundAway(double x)
{
    // std::clamp does not catch a NaN, and casting one to an integer is undefined, so it becomes 0
    // here. The clamp below does the same job for finite values beyond 32 bits.
    if (!std::isfinite(x))
        return 0;
    return static_cast<int32_t>(std::clamp(std::round(x), -2147483648.0, 2147483647.0));
}

// A text that converts to nothing is reported like a missing one, and SetLine shows both as
// blanks.
std::optional<std::string> Latin1(const std::optional<std::u16string>& text)
{
    if (!text)
        return std::nullopt;
    std::string converted = WideToLatin1(*text);
    if (converted.empty())
        return std::nullopt;
    return converted;
}

} // namespace

// ---- the shared base ----

CMIDIMixDeckStyleDisplayManager::CMIDIMixDeckStyleDisplayManager(
    CMIDIOutputManager& owner, const std::vector<SSegmentForm>& forms, int lineLength, const uint8_t* lineHeader,
    size_t headerLength, const std::array<uint8_t, kDecks>& lineDeckBytes, size_t lineDeckOffset)
    : m_owner(owner), m_segmentCount(static_cast<int>(forms.size())), m_lineLength(lineLength), m_forms(forms)
{
    for (int deck = 0; deck < kDecks; ++deck) {
        SDeckDisplay& display = m_decks[deck];
        display.segments.resize(forms.size());
        // Everything starts out marked, so the first sends bring the whole display to a known
        // state.
        display.changed.assign(forms.size(), 1);
        // The deck number is the MIDI channel: deck 1 sends notes with 0x91 and controls with
        // 0xB1.
        const uint8_t note = static_cast<uint8_t>(0x90 | deck);
        const uint8_t control = static_cast<uint8_t>(0xB0 | deck);
        for (size_t i = 0; i < forms.size(); ++i) {
            std::vector<uint8_t> bytes;
            switch (forms[i].kind) {
            case ESegmentKind::kNote:
                bytes = {note, forms[i].first, 0};
                break;
            case ESegmentKind::kControl:
                bytes = {control, forms[i].first, 0};
                break;
            case ESegmentKind::kDoubleControl:
                // Two complete control messages share one record. Their value bytes sit at offsets
                // 2 and 5, which SetValue and ValueOf rely on.
                bytes = {control, forms[i].first, 0, control, forms[i].second, 0};
                break;
            case ESegmentKind::kTextLine:
                // The line is the header, lineLength blanks and the closing 0xF7: 9 + 12 + 1 = 22
                // bytes for the MixDeck, 8 + 9 + 1 = 18 for the Express. SetLine later finds the
                // characters by counting back from the end.
                bytes.assign(lineHeader, lineHeader + headerLength);
                // Overwrites a placeholder inside the header, so lineDeckOffset must be below
                // headerLength.
                bytes[lineDeckOffset] = lineDeckBytes[deck];
                bytes.insert(bytes.end(), static_cast<size_t>(lineLength), 0x20);
                bytes.push_back(0xF7);
                break;
            }
            display.segments[i].Assign(bytes.data(), bytes.size());
        }
    }
    // Receivers are registered only after the buffers are filled, because a callback such as the
    // LCD refresh writes to them.
    for (int deck = 0; deck < kDecks; ++deck)
        for (int32_t id : kMixDeckOutputIds)
            RegisterUserOutputReceiver(id, this, deck, kDefaultDecks);
    for (int32_t id : kMixDeckMessageIds)
        RegisterMessageReceiver(id, this);
    for (int deck = 0; deck < kDecks; ++deck)
        for (int32_t id : kInputIds)
            RegisterUserIOReceiver(id, this, deck, kDefaultDecks);
}

// Each registration is undone with the same id, deck and deck set it was made with.
CMIDIMixDeckStyleDisplayManager::~CMIDIMixDeckStyleDisplayManager()
{
    for (int deck = 0; deck < kDecks; ++deck)
        for (int32_t id : kInputIds)
            UnregisterUserIOReceiver(id, this, deck, kDefaultDecks);
    for (int32_t id : kMixDeckMessageIds)
        UnregisterMessageReceiver(id, this);
    for (int deck = 0; deck < kDecks; ++deck)
        for (int32_t id : kMixDeckOutputIds)
            UnregisterUserOutputReceiver(id, this, deck, kDefaultDecks);
}

// Stores a value in a segment's message and marks the segment only if a byte really changes, so
// the refresh code can set every value each time without causing traffic. A text line is left
// alone; SetLine handles those. RefreshAllLines and ShowConnected hold m_lock around these calls.
void CMIDIMixDeckStyleDisplayManager::SetValue(int deck, int segment, int32_t value)
{
    SMIDIMessageRecord& record = m_decks[deck].segments[segment];
    const ESegmentKind kind = m_forms[segment].kind;
    if (kind == ESegmentKind::kDoubleControl) {
        const uint8_t high = High7(value), low = Low7(value);
        if (record.bytes[2] != high || record.bytes[5] != low) {
            record.bytes[2] = high;
            record.bytes[5] = low;
            MarkChanged(deck, segment);
        }
    } else if (kind != ESegmentKind::kTextLine) {
        // Notes and single controls carry 7 bits, so only 0 to 127 come through unchanged; 128
        // would become 0.
        const uint8_t byte = Low7(value);
        if (record.bytes[2] != byte) {
            record.bytes[2] = byte;
            MarkChanged(deck, segment);
        }
    }
}

// Reads the value back from the message bytes, so it returns what SetValue last stored after
// masking to 7 or 14 bits. The refresh code uses it to see the state before its own update.
int32_t CMIDIMixDeckStyleDisplayManager::ValueOf(int deck, int segment) const
{
    const SMIDIMessageRecord& record = m_decks[deck].segments[segment];
    if (m_forms[segment].kind == ESegmentKind::kDoubleControl)
        return (record.bytes[2] << 7) | record.bytes[5];
    return record.bytes[2];
}

void CMIDIMixDeckStyleDisplayManager::SetLine(int deck, int segment, const std::optional<std::string>& text,
                                              int32_t position)
{
    SMIDIMessageRecord& record = m_decks[deck].segments[segment];
    // Counts back over the closing 0xF7 and the characters: 22 - 1 - 12 = 9 for the MixDeck, the
    // first byte after its 9-byte header.
    uint8_t* characters = record.bytes + record.count - 1 - static_cast<uint32_t>(m_lineLength);
    for (int i = 0; i < m_lineLength; ++i) {
        // Positions past the end of the text give blanks, so a short text also wipes what a longer
        // one left behind.
        const size_t at = static_cast<size_t>(position) + static_cast<size_t>(i);
        uint8_t c = text && at < text->size() ? static_cast<uint8_t>((*text)[at]) : 0x20;
        // SysEx data bytes are 7 bits: a character from 0x80 up would end
        // or break the message, so it shows as '?'.
        characters[i] = c < 0x80 ? c : '?';
    }
    // Marked without comparing, unlike SetValue: each call leads to the line being sent again.
    MarkChanged(deck, segment);
}

// Returns false when the deck cannot be read or has no song. A missing or non-finite length
// becomes 0, so callers must test the length before dividing by it. The position may be negative
// and may lie beyond the length; callers clamp it.
bool CMIDIMixDeckStyleDisplayManager::ReadTime(int deck, STime& time)
{
    SUserIOPlayerState state;
    if (!ControllerDeckSource().ReadDeck(deck, state) || !state.hasSong)
        return false;
    time.lengthMs = state.songLengthMs > 0.0 && std::isfinite(state.songLengthMs) ? state.songLengthMs : 0.0;
    time.positionMs = std::isfinite(state.positionSeconds) ? state.positionSeconds * 1000.0 : 0.0;
    return true;
}

void CMIDIMixDeckStyleDisplayManager::RefreshAllLines()
{
    // Held across both decks, so a send never picks up a half-refreshed display.
    std::lock_guard<CLock> hold(m_lock);
    RefreshDeck(0);
    RefreshDeck(1);
}

// Sends at most budget messages, deck 0 first and in segment order. Marked segments beyond the
// budget keep their mark for a later call. With force the marks are ignored but the budget still
// counts, so a complete MixDeck display needs 2 x 34 = 68.
void CMIDIMixDeckStyleDisplayManager::SendChangedLines(int32_t budget, bool force)
{
    std::vector<SMIDIMessageRecord> list;
    {
        std::lock_guard<CLock> hold(m_lock);
        for (int deck = 0; deck < kDecks && budget > 0; ++deck) {
            SDeckDisplay& display = m_decks[deck];
            for (int i = 0; i < m_segmentCount && budget > 0; ++i) {
                if ((display.changed[i] || force) && display.segments[i].count > 0) {
                    // Cleared in the same locked step that copies the bytes, so a change made
                    // after this point marks the segment again.
                    display.changed[i] = 0;
                    list.push_back(display.segments[i]);
                    --budget;
                }
            }
        }
    }
    // The copies go out after the lock is released, so sending does not hold up a refresh or a
    // callback.
    if (!list.empty())
        m_owner.SendMessages(list);
}

std::vector<uint8_t> CMIDIMixDeckStyleDisplayManager::SegmentBytes(int deck, int segment)
{
    std::lock_guard<CLock> hold(m_lock);
    const SMIDIMessageRecord& record = m_decks[deck].segments[segment];
    return std::vector<uint8_t>(record.bytes, record.bytes + record.count);
}

void CMIDIMixDeckStyleDisplayManager::CopyTexts(int deck)
{
    // The texts are fetched before the lock is taken; only the move into the deck happens under
    // it. Refreshes then work from this copy and need not touch the song.
    SControllerSongTexts texts = CopyControllerSongTexts(ControllerDeckSource().GetDeckSong(deck));
    std::lock_guard<CLock> hold(m_lock);
    m_decks[deck].texts = std::move(texts);
}

void CMIDIMixDeckStyleDisplayManager::OnUserOutput(const UserIO_MessageData& message)
{
    // A negative deck counts as deck 0. Messages for another deck set or a deck this display lacks
    // are dropped before they can index m_mirror.
    const int deck = message.deck < 0 ? 0 : message.deck;
    if (message.deckSet != kDefaultDecks || deck >= kDecks)
        return;
    SDeckMirror& mirror = m_mirror[deck];
    const bool flag = message.GetInt() != 0;
    switch (message.id) {
    case kPitch:
        mirror.pitch.store(message.GetFloat(), std::memory_order_relaxed);
        break;
    case kPitchedBPM:
        mirror.pitchedBPM.store(message.GetInt(), std::memory_order_relaxed);
        break;
    case kTimeDisplayFormat:
        mirror.remainingTime.store(flag, std::memory_order_relaxed);
        break;
    case kSongLoaded:
        // The song's texts follow the loaded flag (the first value arrives
        // on the first GUI tick after the display is made).
        CopyTexts(deck);
        mirror.songLoaded.store(flag, std::memory_order_relaxed);
        // Set last and with release order: a refresh that sees this flag with its acquire load
        // also sees the state stored before it.
        mirror.textDirty.store(true, std::memory_order_release);
        break;
    case kCueDenon:
        mirror.cueDenon.store(flag, std::memory_order_relaxed);
        break;
    case kExitReloop:
        mirror.exitReloop.store(flag, std::memory_order_relaxed);
        break;
    case kLoopOn:
        mirror.loopOn.store(flag, std::memory_order_relaxed);
        break;
    case kContinuousMode:
        mirror.continuousMode.store(flag, std::memory_order_relaxed);
        break;
    case kKeylock:
        mirror.keyLock.store(flag, std::memory_order_relaxed);
        break;
    case kPlayPause:
        // Only the value 1 counts as playing, while the other flags accept anything but zero.
        mirror.playing.store(message.GetInt() == 1, std::memory_order_relaxed);
        break;
    default:
        break;
    }
}

bool CMIDIMixDeckStyleDisplayManager::OnMessage(int32_t id, void* data, void*)
{
    if (id == kChangedSongDeck) {
        // For this message the pointer argument carries the deck number itself, not an address.
        const intptr_t deck = reinterpret_cast<intptr_t>(data);
        if (deck == 0 || deck == 1) {
            CopyTexts(static_cast<int>(deck));
            m_mirror[deck].textDirty.store(true, std::memory_order_release);
        }
    } else if (id == kChangedSongInfo && data != nullptr) {
        // Here data is the song. The loop does not stop at the first match, because the same song
        // can be loaded on both decks.
        for (int deck = 0; deck < kDecks; ++deck)
            if (ControllerDeckSource().GetDeckSong(deck) == data) {
                CopyTexts(deck);
                m_mirror[deck].textDirty.store(true, std::memory_order_release);
            }
    }
    return false;
}

bool CMIDIMixDeckStyleDisplayManager::OnUserIOMessage(int32_t id, const UserIO_MessageData& message)
{
    if (id == kNumarkLCDTextMode) {
        const int deck = message.deck < 0 ? 0 : message.deck;
        // A zero value is consumed without a step, so a press followed by a zero moves on one mode
        // only. The dirty flag is raised after the step so that the next refresh reads the new
        // mode.
        if (message.GetInt() != 0 && deck < kDecks) {
            NextTextMode(deck);
            m_mirror[deck].textDirty.store(true, std::memory_order_release);
        }
        return true;
    }
    if (id == kNumarkLCDRefresh) {
        std::lock_guard<CLock> hold(m_lock);
        // The stored messages already hold the current values, so marking them is enough;
        // SendChangedLines sends them again as its budget allows.
        for (SDeckDisplay& display : m_decks)
            std::fill(display.changed.begin(), display.changed.end(), 1);
        return true;
    }
    return false;
}

// ---- the MixDeck and the MIXDECK QUAD ----

namespace {

using Form = CMIDIMixDeckStyleDisplayManager::SSegmentForm;
using FormKind = CMIDIMixDeckStyleDisplayManager::ESegmentKind;

// A form list from a compact table: "N65" a note, "C34" a control,
// "C44+C76" a double control (high half on the first), "S" the text line.
std::vector<Form> Forms(std::initializer_list<const char*> table)
{
    std::vector<Form> forms;
    for (const char* entry : table) {
        const std::string text = entry;
        if (text == "S") {
            forms.push_back({FormKind::kTextLine, 0, 0});
            continue;
        }
        const size_t plus = text.find('+');
        // For "C44+C76" the plus is at 3, so this reads two characters from 1, "44", and the
        // second number starts at 5, "76". Without a plus the npos count takes the rest of the
        // entry.
        const auto first = static_cast<uint8_t>(std::stoi(text.substr(1, plus == std::string::npos ? plus : plus - 1)));
        if (plus != std::string::npos)
            forms.push_back({FormKind::kDoubleControl, first, static_cast<uint8_t>(std::stoi(text.substr(plus + 2)))});
        else
            forms.push_back({text[0] == 'N' ? FormKind::kNote : FormKind::kControl, first, 0});
    }
    return forms;
}

const std::vector<Form>& MixDeckForms()
{
    // Built on first use and kept until the program ends, so the returned reference stays valid
    // for each display made from it.
    static const std::vector<Form> forms =
        Forms({"N65", "N66", "N67", "N68", "N70", "N71", "N73", "N74", "N75", "N76", "N77", "N78",
               "N79", "N80", "C34", "C35", "N81", "C50", "C44+C76", "N82", "C52", "C55", "C45+C77", "C56",
               "C49", "C41", "C42", "C43", "C36", "C37", "C38", "C51", "C46", "S"});
    return forms;
}

const std::vector<Form>& ExpressForms()
{
    // The order of the entries defines the ExpressSegment numbers; inserting one in the middle
    // shifts those after it.
    static const std::vector<Form> forms =
        Forms({"N65", "N66", "N67", "N68", "N69", "N70", "N71", "N72", "N73", "N74", "N75",
               "N76", "N77", "N78", "N79", "N80", "N81", "N82", "N83", "N84", "N85", "N86",
               "N87", "N88", "N127", "C33", "C36", "C37", "C38", "C71+C39", "C72+C40", "C41", "C42",
               "C43", "C76+C44", "C77+C45", "C47", "C48", "C49", "C50", "C52", "C55", "C56", "S"});
    return forms;
}

// Two of these bytes are placeholders: the MixDeck constructor sets offset 5 by mode, and the base
// constructor sets offset 6 by deck. In the Express header below, only offset 5 is replaced, by
// deck.
const uint8_t kMixDeckLineHeader[] = {0xF0, 0x00, 0x01, 0x3F, 0x00, 0x40, 0x00, 0x00, 0x0C};
const uint8_t kExpressLineHeader[] = {0xF0, 0x00, 0x01, 0x3F, 0x42, 0x00, 0x00, 0x09};
// Indexed by text mode, so the order must match the cases of
// CMIDIMixDeckDisplayManager::TextOfMode.
const char* const kMixDeckCaptions[] = {" File Name", "   Title", "   Artist", "   Album"};
constexpr uint32_t kCaptionMs = 2000;

// Segment numbers of the MixDeck's table.
enum MixDeckSegment : int {
    // Each number is a position in the list of MixDeckForms: kBpmValue, 18, is the entry
    // "C44+C76". A wrong number would address another light, or a segment of another kind.
    kContinuousOff = 0, kElapsedLight = 5, kRemainingLight = 7, kCueDenonLight = 8, kPausedLight = 9,
    kPlayingLight = 10, kKeyLock1 = 11, kKeyLock2 = 12, kKeyLock3 = 13, kBpmFrame = 16, kBpmShown = 17,
    kBpmValue = 18, kPitchFrame = 19, kPitchFrame2 = 20, kPitchFrame3 = 21, kPitchValue = 22, kPitchFrame4 = 23,
    kSongLight = 24, kMinutes = 25, kSeconds = 26, kFrames = 27, kTimeFrame = 28, kElapsedBar = 29,
    kRemainingBar = 30, kKeyLockLight = 31, kKeyLockResend = 32, kMixDeckLine = 33
};

// Segment numbers of the Express's table.
enum ExpressSegment : int {
    kConnected = 4, kExElapsedLight = 6, kExContinuous = 7, kExRemainingLight = 9, kExCueDenon = 10,
    kExPaused = 11, kExPlaying = 12, kExBpmLight = 16, kExPitchFrame = 17, kExMode1 = 18, kExReloop = 23,
    // kExMinutes is followed by seconds at 32 and frames at 33, and kExMode1 by two more mode
    // lights at 19 and 20; RefreshDeck reaches these by adding to the first.
    kConnectedOff = 24, kExTimeFrame = 26, kExPosition = 27, kExPositionFrame = 28, kExMinutes = 31,
    kExBpmValue = 34, kExPitchValue = 35, kExSongLight = 38, kExBpmShown = 39, kExPitchFrame2 = 40,
    kExpressLine = 43
};

// A time split for the display, with 75 frames to the second.
struct SClock {
    int32_t minutes, seconds, frames;
};

// Splits milliseconds by rounding each part down: 125500 gives 2 minutes, 5 seconds and 37 frames
// (500 x 0.075 = 37.5). Minutes do not roll over into hours. The time must not be negative, which
// both callers ensure by clamping the position to the song.
SClock ClockOf(double p)
{
    return {static_cast<int32_t>(std::floor(p / 60000.0)), static_cast<int32_t>(std::floor(std::fmod(p, 60000.0) * 0.001)),
            static_cast<int32_t>(std::floor(std::fmod(p, 1000.0) * 0.075))};
}

} // namespace

// Sets up lines of 12 characters with the deck byte at offset 6. In kMixDeckQuadMode the text does
// not scroll and the line header differs in one byte.
CMIDIMixDeckDisplayManager::CMIDIMixDeckDisplayManager(CMIDIOutputManager& owner, int32_t modeId)
    : CMIDIMixDeckStyleDisplayManager(owner, MixDeckForms(), 12, kMixDeckLineHeader, sizeof kMixDeckLineHeader,
                                      {0x02, 0x22}, 6),
      m_scrollingAllowed(modeId != kMixDeckQuadMode)
{
    for (SDeckDisplay& display : m_decks) {
        SMIDIMessageRecord& line = display.segments[kMixDeckLine];
        line.bytes[5] = modeId == kMixDeckQuadMode ? 0x42 : 0x40;
        // The base marks everything, but these segments have nothing to show yet. They stay quiet
        // until a refresh sets or marks them, unless a send is forced.
        for (int segment : {kBpmValue, kMinutes, kSeconds, kFrames, kKeyLockResend})
            display.changed[segment] = 0;
    }
}

// Steps through modes 0 to 3 and back to 0. The stored time lets RefreshText show the new mode's
// caption first; the caller raises textDirty afterwards.
void CMIDIMixDeckDisplayManager::NextTextMode(int deck)
{
    SDeckMirror& mirror = m_mirror[deck];
    mirror.textMode.store((mirror.textMode.load() + 1) % 4);
    mirror.textModeTime.store(platform::GetMilliseconds());
    mirror.textModeChanged.store(true);
}

// Recomputes every segment of one deck from the mirror, relying on SetValue to mark only real
// changes. The pitch is sent in thousandths: 2.5 becomes 2500, split into 19 and 68.
void CMIDIMixDeckDisplayManager::RefreshDeck(int deck)
{
    const SDeckMirror& mirror = m_mirror[deck];
    const uint32_t now = platform::GetMilliseconds();
    // 1. Pitch.
    SetValue(deck, kPitchValue, RoundAway(static_cast<double>(mirror.pitch.load()) * 1000.0));
    // These never change after the first refresh, so setting them each time costs no messages.
    for (int segment : {kPitchFrame, kPitchFrame2, kPitchFrame3, kPitchFrame4})
        SetValue(deck, segment, 127);
    // 2. BPM.
    const int32_t bpm = mirror.pitchedBPM.load();
    if (mirror.songLoaded.load() && bpm != 0) {
        SetValue(deck, kBpmShown, 127);
        SetValue(deck, kBpmValue, bpm);
    } else {
        // Only the shown flag drops; kBpmValue keeps its last number.
        SetValue(deck, kBpmShown, 0);
    }
    SetValue(deck, kBpmFrame, 127);
    // 3. Time.
    RefreshTime(deck);
    // 4. to 6. Indicators.
    const bool remaining = mirror.remainingTime.load();
    SetValue(deck, kElapsedLight, remaining ? 0 : 127);
    SetValue(deck, kRemainingLight, remaining ? 127 : 0);
    const bool playing = mirror.playing.load();
    SetValue(deck, kPlayingLight, playing ? 127 : 0);
    SetValue(deck, kPausedLight, playing ? 0 : 127);
    SetValue(deck, kCueDenonLight, mirror.cueDenon.load() ? 127 : 0);
    // This light is inverted: it is on while continuous mode is off.
    SetValue(deck, kContinuousOff, mirror.continuousMode.load() ? 0 : 127);
    // 7. Key lock.
    if (mirror.keyLock.load()) {
        // Must be read before the loop below sets the light, or switching on could not be told
        // from staying on.
        const bool wasOn = ValueOf(deck, kKeyLockLight) == 127;
        for (int segment : {kKeyLockLight, kKeyLock1, kKeyLock2, kKeyLock3})
            SetValue(deck, segment, 127);
        SetValue(deck, kKeyLockResend, 0);
        // The value of this segment is always 0, so SetValue would never mark it. Marking it by
        // hand sends it once each time the key lock switches on.
        if (!wasOn)
            MarkChanged(deck, kKeyLockResend);
    } else {
        for (int segment : {kKeyLockLight, kKeyLock1, kKeyLock2, kKeyLock3})
            SetValue(deck, segment, 0);
    }
    // 8. Text line.
    RefreshText(deck, now);
}

// Updates the bar and the clock from the deck's position. Without a song they keep their old
// values and only the song light and the time frame go to 0.
void CMIDIMixDeckDisplayManager::RefreshTime(int deck)
{
    SDeckDisplay& display = m_decks[deck];
    const bool remaining = m_mirror[deck].remainingTime.load();
    STime time;
    const bool song = ReadTime(deck, time);
    // Read before the song light is updated at the end, so it still tells the state of the
    // previous refresh.
    const bool songLightWasOff = ValueOf(deck, kSongLight) == 0;
    if (song) {
        const double length = time.lengthMs;
        // A position before the start counts as 5 ms, which lights the first step of the elapsed
        // bar, since the bar rounds up.
        double p = time.positionMs < 0.0 ? 5.0 : time.positionMs;
        p = std::min(p, length);
        // The bar runs from 0 to 60 and follows the elapsed part in both modes, so it is computed
        // before p is turned around. At 90000 of 240000 ms it is 22.5, rounded up to 23, while the
        // remaining clock shows 150000 ms as 2:30.
        const int32_t bar = length > 0.0 ? static_cast<int32_t>(std::ceil(p / length * 60.0)) : 0;
        if (remaining)
            p = length - p;
        const int barSegment = remaining ? kRemainingBar : kElapsedBar;
        SetValue(deck, barSegment, bar);
        // Elapsed and remaining time use separate bar segments. After a switch the newly used one
        // may already hold this value, so it is marked even if SetValue saw no change.
        if (remaining != display.lastRemainingTime)
            MarkChanged(deck, barSegment);
        const SClock clock = ClockOf(p);
        SetValue(deck, kMinutes, clock.minutes);
        SetValue(deck, kSeconds, clock.seconds);
        SetValue(deck, kFrames, clock.frames);
        // A new song may start at the very time the bytes already hold, such as 0:00; marking them
        // makes sure the clock is sent when the song light comes on.
        if (songLightWasOff)
            for (int segment : {kMinutes, kSeconds, kFrames})
                MarkChanged(deck, segment);
    }
    display.lastRemainingTime = remaining;
    SetValue(deck, kSongLight, song ? 127 : 0);
    SetValue(deck, kTimeFrame, song ? 3 : 0);
}

// Gives the text for a mode, with a "No ..." text for a missing title, artist or album. A missing
// file name gives no text and shows as blanks. The caller masks the mode to 0 to 3, so the default
// case is the album.
std::optional<std::string> CMIDIMixDeckDisplayManager::TextOfMode(int deck, int32_t mode)
{
    const SControllerSongTexts& texts = m_decks[deck].texts;
    if (!texts.hasSong)
        return std::string("No Track");
    switch (mode) {
    case 0:
        return Latin1(texts.fileName);
    case 1:
        return texts.title ? Latin1(texts.title) : std::string("No Title");
    case 2:
        return texts.artist ? Latin1(texts.artist) : std::string("No Artist");
    default:
        return texts.album ? Latin1(texts.album) : std::string("No Album");
    }
}

void CMIDIMixDeckDisplayManager::RefreshText(int deck, uint32_t now)
{
    SDeckMirror& mirror = m_mirror[deck];
    SDeckDisplay& display = m_decks[deck];
    bool update = false;
    // While a caption is showing, the dirty flag stays set, so each refresh comes back here until
    // the 2000 ms are over. Only then is the flag cleared and the song's text taken.
    if (mirror.textDirty.load(std::memory_order_acquire)) {
        const int32_t mode = mirror.textMode.load() & 3;
        std::optional<std::string> candidate;
        if (mirror.textModeChanged.load() && now - mirror.textModeTime.load() < kCaptionMs) {
            candidate = std::string(kMixDeckCaptions[mode]);
            // Keeps restarting the scroll wait, so a caption does not scroll and the text after it
            // gets its full pause.
            display.scrollTimer = now;
        } else {
            mirror.textDirty.store(false, std::memory_order_relaxed);
            candidate = TextOfMode(deck, mode);
        }
        // An unchanged text keeps its scroll position and causes no new line.
        if (candidate != display.text) {
            display.text = std::move(candidate);
            display.scrollPosition = 0;
            display.scrollRemaining = 0;
            update = true;
        }
    }
    if (display.text && m_scrollingAllowed) {
        // A 20-character text on the 12-character line waits 2000 ms, then finds 8 steps to go. It
        // waits 2000 ms more, moves on every 250 ms up to position 8, holds 800 ms and jumps back
        // to the start. The unsigned subtraction below stays right when the millisecond counter
        // wraps.
        const uint32_t wait = display.scrollPosition == 0 ? 2000 : (display.scrollRemaining > 0 ? 250 : 800);
        if (now - display.scrollTimer > wait) {
            if (display.scrollRemaining > 0) {
                ++display.scrollPosition;
                --display.scrollRemaining;
            } else {
                display.scrollPosition = 0;
                // Also the path of a text that fits: it has 0 steps to go, so it stays at position
                // 0 and is drawn again after each 2000 ms wait.
                display.scrollRemaining = std::max(0, static_cast<int32_t>(display.text->size()) - m_lineLength);
            }
            display.scrollTimer = now;
            update = true;
        }
    }
    if (update)
        SetLine(deck, kMixDeckLine, display.text, display.scrollPosition);
}

// ---- the MixDeck Express ----

CMIDIMixDeckExpressDisplayManager::CMIDIMixDeckExpressDisplayManager(CMIDIOutputManager& owner)
    : CMIDIMixDeckStyleDisplayManager(owner, ExpressForms(), 9, kExpressLineHeader, sizeof kExpressLineHeader,
                                      {0x01, 0x20}, 5)
{
    // Written directly into the bytes: the base constructor has already marked the segment, so the
    // first send carries 127.
    for (SDeckDisplay& display : m_decks)
        display.segments[kConnected].bytes[2] = 127;
}

// Puts the two connection segments into their connected state. It is called outside a refresh, so
// it takes m_lock itself; the messages leave with a later SendChangedLines.
void CMIDIMixDeckExpressDisplayManager::ShowConnected()
{
    std::lock_guard<CLock> hold(m_lock);
    for (int deck = 0; deck < kDecks; ++deck) {
        SetValue(deck, kConnected, 127);
        SetValue(deck, kConnectedOff, 0);
    }
}

// Shows no caption, so unlike the MixDeck version it records no time. The mode lights in
// RefreshDeck show the choice instead.
void CMIDIMixDeckExpressDisplayManager::NextTextMode(int deck)
{
    SDeckMirror& mirror = m_mirror[deck];
    mirror.textMode.store((mirror.textMode.load() + 1) % 4);
}

// Does for the Express what the MixDeck version does, with its own scales. The pitch is sent in
// ten-thousandths: 0.05 becomes 500, split into 3 and 116.
void CMIDIMixDeckExpressDisplayManager::RefreshDeck(int deck)
{
    const SDeckMirror& mirror = m_mirror[deck];
    const uint32_t now = platform::GetMilliseconds();
    const bool loaded = mirror.songLoaded.load();
    // Pitch.
    SetValue(deck, kExPitchValue, RoundAway(static_cast<double>(mirror.pitch.load()) * 10000.0));
    // 17 and 40 are kExPitchFrame and kExPitchFrame2; 41 and 42 are the two entries between them
    // and the text line at 43.
    for (int segment : {17, 40, 41, 42})
        SetValue(deck, segment, 127);
    // BPM.
    const int32_t bpm = mirror.pitchedBPM.load();
    // The number is written even without a song; the two lights below decide whether it counts as
    // shown.
    SetValue(deck, kExBpmValue, bpm);
    SetValue(deck, kExBpmLight, loaded && bpm != 0 ? 127 : 0);
    SetValue(deck, kExBpmShown, loaded && bpm != 0 ? 127 : 0);
    // Time.
    const bool remaining = mirror.remainingTime.load();
    STime time;
    const bool song = ReadTime(deck, time);
    if (song) {
        const double length = time.lengthMs;
        double p = std::min(std::max(time.positionMs, 0.0), length);
        // One segment carries both modes in separate ranges: elapsed uses 0 to 20, remaining 21 to
        // 41. At 60000 of 240000 ms the position is 5, or 26 when remaining time is shown. It
        // follows the elapsed part in both, so p is turned around only afterwards.
        int32_t position = length > 0.0 ? static_cast<int32_t>(std::trunc(p / length * 20.0)) : 0;
        if (remaining) {
            position += 21;
            p = length - p;
        }
        const SClock clock = ClockOf(p);
        SetValue(deck, kExMinutes, clock.minutes);
        SetValue(deck, kExMinutes + 1, clock.seconds);
        SetValue(deck, kExMinutes + 2, clock.frames);
        SetValue(deck, kExPosition, position);
    }
    SetValue(deck, kExPositionFrame, song ? 20 : 0);
    SetValue(deck, kExSongLight, song ? 127 : 0);
    SetValue(deck, kExTimeFrame, song ? 3 : 0);
    // Indicators.
    SetValue(deck, kExElapsedLight, remaining ? 0 : 127);
    SetValue(deck, kExRemainingLight, remaining ? 127 : 0);
    const bool playing = mirror.playing.load();
    SetValue(deck, kExPlaying, playing ? 127 : 0);
    SetValue(deck, kExPaused, playing ? 0 : 127);
    SetValue(deck, kExCueDenon, mirror.cueDenon.load() ? 127 : 0);
    // Lit only while a loop can be re-entered: exitReloop is set and no loop is running.
    SetValue(deck, kExReloop, mirror.exitReloop.load() && !mirror.loopOn.load() ? 127 : 0);
    SetValue(deck, kExContinuous, mirror.continuousMode.load() ? 127 : 0);
    // Text line and mode lights.
    RefreshText(deck, now);
    // Mode 0, the file name, lights none of the three; modes 1 to 3 light one each. Without a
    // loaded song all three are off.
    const int32_t mode = mirror.textMode.load() & 3;
    for (int i = 0; i < 3; ++i)
        SetValue(deck, kExMode1 + i, loaded && mode == i + 1 ? 127 : 0);
}

// Modes 2 and 3 are album and artist here, the reverse of the MixDeck's order. Missing texts give
// no substitute and leave the line blank.
std::optional<std::string> CMIDIMixDeckExpressDisplayManager::TextOfMode(int deck, int32_t mode)
{
    const SControllerSongTexts& texts = m_decks[deck].texts;
    if (!texts.hasSong)
        return std::nullopt;
    switch (mode) {
    case 0:
        return Latin1(texts.fileName);
    case 1:
        return Latin1(texts.title);
    case 2:
        return Latin1(texts.album);
    default:
        return Latin1(texts.artist);
    }
}

void CMIDIMixDeckExpressDisplayManager::RefreshText(int deck, uint32_t now)
{
    SDeckDisplay& display = m_decks[deck];
    // The exchange reads and clears the flag in one step, so a change arriving later sets it
    // again. The other deck's flag is left alone; its own refresh then finds the text already up
    // to date.
    if (m_mirror[deck].textDirty.exchange(false, std::memory_order_acq_rel)) {
        // Both decks' texts are fetched; each deck whose text changed
        // starts its scroll again, its 1600 ms wait from now.
        for (int d = 0; d < kDecks; ++d) {
            std::optional<std::string> text = TextOfMode(d, m_mirror[d].textMode.load() & 3);
            if (text == m_decks[d].text)
                continue;
            SDeckDisplay& other = m_decks[d];
            other.text = std::move(text);
            // Only the data changes here. The deck draws its line in its own pass, so a text found
            // for deck 0 during deck 1's pass appears at the next refresh.
            other.textChanged = true;
            other.scrollPosition = 0;
            other.scrollFinished = false;
            // Counted at once, unlike on the MixDeck, so there is a single wait before the first
            // step. No text counts as length 0.
            other.scrollRemaining = std::max(0, static_cast<int32_t>(other.text ? other.text->size() : 0) - m_lineLength);
            other.scrollTimer = now;
        }
    }
    bool stepped = false;
    if (!display.scrollFinished) {
        // A 15-character text on the 9-character line waits 1600 ms, moves 6 steps, 200 ms apart,
        // holds 800 ms and returns to the start. It then stays there, as this display scrolls a
        // text only once.
        const uint32_t wait = display.scrollPosition == 0 ? 1600 : (display.scrollRemaining > 0 ? 200 : 800);
        if (now - display.scrollTimer > wait) {
            if (display.scrollRemaining > 0) {
                ++display.scrollPosition;
                --display.scrollRemaining;
            } else {
                display.scrollPosition = 0;
                // A text that fits also ends here, after its first wait, and is drawn one more
                // time.
                display.scrollFinished = true;
            }
            display.scrollTimer = now;
            stepped = true;
        }
    }
    if (display.textChanged || stepped) {
        display.textChanged = false;
        SetLine(deck, kExpressLine, display.text, display.scrollPosition);
    }
}
