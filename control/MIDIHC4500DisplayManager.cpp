/*
 * Holds the whole face of a two-deck controller as ready-made MIDI records and sends the ones
 * marked as changed. Bus messages and UserIO outputs land in atomics, or as a song copy under
 * m_lock. RefreshAllLines combines them with the live deck state and writes bytes through
 * SetIndicator, SetField and SetLine, which set the change marks. SendChangedLines collects marked
 * records under the same lock and sends them after leaving it, so new state shows only when a
 * refresh comes before a send. The output manager near the end creates this display; the input
 * manager folds incoming channels onto the two decks.
 */
#include "control/MIDIHC4500DisplayManager.h"

#include "control/ControllerScreen.h"
#include "core/MessageBus.h"
#include "core/TextConversion.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace {

// The constructor registers from this list and the destructor unregisters from it, so an id added
// here needs only its case in OnMessage.
constexpr int32_t kHC4500MessageIds[] = {kChangedSongDeck,   kChangedSongInfo,     kSongMarkerChanged,  k33RPM,
                                         k45RPM,             k4500TimeRemainingA,  k4500TimeRemainingB, k4500TitleButtonA,
                                         k4500TitleButtonB,  k4500BPMButtonA,      k4500BPMButtonB,     k4500RefreshDeckA,
                                         k4500RefreshDeckB,  kRelayMode,           kRelayCrossfadeLength, kPitchSliderRangeA,
                                         kPitchSliderRangeB};
constexpr int32_t kHC4500OutputIds[] = {kTimeDisplayFormat, kPitchRange};
constexpr int kFirstField = 0x40;
// The ring takes the last 32 indicators, 34 to 65, which has to agree with kIndicators being 66.
constexpr int kRingFirst = 34;
constexpr int kRingSize = 32;
constexpr uint32_t kTemporaryTextMs = 1000;
constexpr uint32_t kTitleHoldMs = 3000;
constexpr uint32_t kHousekeepingMs = 500;

std::string Latin1OrEmpty(const std::optional<std::u16string>& text)
{
    return text ? WideToLatin1(*text) : std::string();
}

std::string Format(const char* format, int value)
{
    // snprintf cuts the result at 31 characters, and the format must take exactly one int.
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

} // namespace

CMIDIHC4500DisplayManager::CMIDIHC4500DisplayManager(CMIDIOutputManager& owner, int32_t channelOffset)
    : m_owner(owner), m_channelOffset(channelOffset)
{
    for (int deck = 0; deck < kDecks; ++deck) {
        SDeck& d = m_decks[deck];
        // The channel wraps within the low four bits: offset 15 with deck 1 gives status 0xB0.
        const auto status = static_cast<uint8_t>(0xB0 + ((channelOffset + deck) & 15));
        for (int n = 0; n < kIndicators; ++n) {
            // The state travels in the second byte and the light's number in the third, so
            // SetIndicator rewrites bytes[1] where SetField rewrites bytes[2].
            const uint8_t bytes[3] = {status, kOff, static_cast<uint8_t>(n)};
            d.indicators[n].Assign(bytes, 3);
        }
        for (int f = 0; f < 9; ++f) {
            const uint8_t bytes[3] = {status, static_cast<uint8_t>(kFirstField + f), kBlank};
            d.fields[f].Assign(bytes, 3);
        }
        for (int line = 0; line < 2; ++line)
            for (int i = 0; i < kLineLength; ++i) {
                // The first line uses controllers 1-5 and 7-13, the second 14-25, and each low
                // nibble goes 32 higher. Skipping 6 also skips 38; the MIDI standard uses that
                // pair for data entry.
                const int h = line == 0 ? (i < 5 ? i + 1 : i + 2) : i + 14;
                // One character is two control changes in one record, so its halves are sent
                // together. The starting nibbles 2 and 0 make 0x20, a space.
                const uint8_t bytes[6] = {status, static_cast<uint8_t>(h), 0x02,
                                          status, static_cast<uint8_t>(h + 32), 0x00};
                d.lines[line][i].Assign(bytes, 6);
            }
    }
    // Registration comes after the records are built, so a message that arrives at once finds them
    // ready.
    for (int32_t id : kHC4500MessageIds)
        RegisterMessageReceiver(id, this);
    for (int deck = 0; deck < kDecks; ++deck)
        for (int32_t id : kHC4500OutputIds)
            RegisterUserOutputReceiver(id, this, deck, kDefaultDecks);
}

CMIDIHC4500DisplayManager::~CMIDIHC4500DisplayManager()
{
    // Every registration of the constructor is undone with the same id, deck and deck set, so the
    // bus keeps no pointer to this object.
    for (int deck = 0; deck < kDecks; ++deck)
        for (int32_t id : kHC4500OutputIds)
            UnregisterUserOutputReceiver(id, this, deck, kDefaultDecks);
    for (int32_t id : kHC4500MessageIds)
        UnregisterMessageReceiver(id, this);
}

void CMIDIHC4500DisplayManager::SetIndicator(int deck, int n, uint8_t state)
{
    // The caller holds m_lock. An equal state leaves the mark alone, so refreshing an unchanged
    // deck costs no MIDI traffic.
    SMIDIMessageRecord& message = m_decks[deck].indicators[n];
    if (message.bytes[1] != state) {
        message.bytes[1] = state;
        m_decks[deck].indicatorChanged[n] = 1;
    }
}

void CMIDIHC4500DisplayManager::SetField(int deck, int field, uint8_t value)
{
    // The field is named by its controller number, 0x40 to 0x48; subtracting kFirstField gives the
    // array index.
    SMIDIMessageRecord& message = m_decks[deck].fields[field - kFirstField];
    if (message.bytes[2] != value) {
        message.bytes[2] = value;
        m_decks[deck].fieldChanged[field - kFirstField] = 1;
    }
}

void CMIDIHC4500DisplayManager::SetLine(int deck, int line, const std::string& text, int32_t position)
{
    for (int i = 0; i < kLineLength; ++i) {
        // Cells past the end of the text become spaces, which wipes what a longer text left there.
        // The position must not be negative, as it is cast to an unsigned type.
        const size_t at = static_cast<size_t>(position) + static_cast<size_t>(i);
        uint8_t c = at < text.size() ? static_cast<uint8_t>(text[at]) : 0x20;
        if (c == '$')
            c = 0xAB; // the display's own code for the dollar sign
        SMIDIMessageRecord& message = m_decks[deck].lines[line][i];
        // 'A' is 0x41 and goes out as 4 and 1; a data byte has only seven bits, so a full Latin-1
        // character would not fit in one.
        const auto high = static_cast<uint8_t>(c >> 4), low = static_cast<uint8_t>(c & 15);
        if (message.bytes[2] != high || message.bytes[5] != low) {
            message.bytes[2] = high;
            message.bytes[5] = low;
            m_decks[deck].lineChanged[line][i] = 1;
        }
    }
}

void CMIDIHC4500DisplayManager::CopySong(int deck)
{
    // The texts are copied before the lock is taken, so a refresh waits only for the move below.
    SControllerSongTexts song = CopyControllerSongTexts(ControllerDeckSource().GetDeckSong(deck));
    std::lock_guard<CLock> hold(m_lock);
    m_decks[deck].song = std::move(song);
}

void CMIDIHC4500DisplayManager::RefreshAllLines()
{
    std::lock_guard<CLock> hold(m_lock);
    const uint32_t now = platform::GetMilliseconds();
    // Housekeeping: both lines at their last 12 characters for more than
    // 500 ms go back to their start.
    for (SDeck& d : m_decks) {
        // A text of 12 characters or fewer counts as at its end from the start.
        auto atEnd = [](const SLine& line) {
            return static_cast<int32_t>(line.text.size()) - line.position <= kLineLength;
        };
        // For example, a 20-character title stops at position 8 and returns to 0 here once the
        // artist line is at its end too. The unsigned subtraction stays right when the millisecond
        // counter wraps.
        if (now - d.lastStep > kHousekeepingMs && atEnd(d.title) && atEnd(d.artist)) {
            d.title.position = 0;
            d.artist.position = 0;
        }
    }
    for (int deck = 0; deck < kDecks; ++deck)
        RefreshDeck(deck, now);
}

void CMIDIHC4500DisplayManager::RefreshDeck(int deck, uint32_t now)
{
    // Runs with m_lock held by RefreshAllLines. Both decks get the same `now`, so their blinking
    // stays in step.
    SDeck& d = m_decks[deck];
    SMirror& mirror = m_mirror[deck];
    SUserIOPlayerState state;
    const bool engine = ControllerDeckSource().ReadDeck(deck, state);
    // A song counts only when the deck could be read, so `song` implies `engine` in everything
    // below.
    const bool song = engine && state.hasSong;
    const bool remaining = mirror.remainingTime.load();
    const bool bpmDisplay = mirror.bpmDisplay.load();

    // Indicators.
    SetIndicator(deck, 2, remaining ? kOn : kOff);
    SetIndicator(deck, 3, remaining ? kOff : kOn);
    for (int n : {7, 8, 30, 31})
        SetIndicator(deck, n, song ? kOn : kOff);
    SetIndicator(deck, 9, kOff);
    SetIndicator(deck, 6, bpmDisplay ? kOn : kOff);
    if (m_relayMode.load()) {
        // This blink is made here by rewriting the light twice a second: now = 1700 gives 3, odd,
        // so on; now = 2100 gives 4, so off.
        SetIndicator(deck, 4, (now / 500) % 2 == 1 ? kOn : kOff);
        SetIndicator(deck, 5, kOff);
    } else {
        // The deck counts as active while it holds a song.
        SetIndicator(deck, 4, song ? kOn : kOff);
        SetIndicator(deck, 5, song ? kOff : kOn);
    }
    SetIndicator(deck, 32, song && state.scratching ? kOn : kOff);
    SetIndicator(deck, 20, engine && state.keyLock ? kOn : kOff);

    // Time and position.
    double p = std::max(0.0, state.positionSeconds * 1000.0);
    const double length = song ? std::max(0.0, state.songLengthMs) : 0.0;
    if (!std::isfinite(p))
        p = 0.0;
    // Kept apart because p may become the remaining time, while the platter ring needs the elapsed
    // time.
    const double elapsed = p;
    if (song) {
        if (remaining)
            p = std::max(0.0, length - p);
        // 185430 ms shows as 3 minutes, 5 seconds and 43 hundredths. Minutes stop at 127, the
        // largest MIDI data byte.
        const auto ms = static_cast<int64_t>(p);
        SetField(deck, 0x42, static_cast<uint8_t>(std::min<int64_t>(ms / 60000, 127)));
        SetField(deck, 0x43, static_cast<uint8_t>((ms / 1000) % 60));
        SetField(deck, 0x44, static_cast<uint8_t>((ms / 10) % 100));
        // The percentage follows p, so it runs down to 0 when the remaining time is shown. At
        // 185430 of 240000 ms it is 77; an unknown length gives 0 and avoids the division.
        SetField(deck, 0x48, static_cast<uint8_t>(length > 0.0 ? std::min(100.0, std::trunc(p / length * 100.0)) : 0));
    } else {
        for (int f : {0x42, 0x43, 0x44})
            SetField(deck, f, kBlank);
        SetField(deck, 0x48, 0);
    }
    SetField(deck, 0x40, kBlank);
    SetField(deck, 0x41, kBlank);

    // Pitch or BPM.
    if (engine) {
        int32_t value = 0;
        uint8_t sign = 0;
        const double speed = std::isfinite(state.speed) ? state.speed : 1.0;
        bool underHundred = false;
        if (bpmDisplay && song) {
            // BPM is taken in hundredths: 98.50 stays 9850 and shows as 98 and 50, while 100.47 is
            // rounded to tenths, 1005, and shows as 10 and 05. The upper limit keeps the cast
            // within 32 bits.
            const auto raw = static_cast<int32_t>(std::min(std::lround(std::fabs(d.song.bpm * speed) * 100.0), 9999999L));
            underHundred = raw < 10000;
            value = underHundred ? raw : static_cast<int32_t>(std::lround(raw / 10.0));
        } else {
            // The deviation is in hundredths of a percent, and adding half a step makes the
            // truncation round: speed 1.08 gives 800.5, then 800, shown as 8 and 00. The sign is 1
            // for faster, 2 for slower and 0 for no deviation.
            value = static_cast<int32_t>(std::trunc(std::min(std::fabs(speed - 1.0) + 0.00005, 100.0) * 10000.0));
            sign = value == 0 ? 0 : (speed >= 1.0 ? 1 : 2);
        }
        // 12799 splits into 127 and 99, the largest pair whose first part still fits in a data
        // byte.
        value = std::clamp(value, 0, 12799);
        SetField(deck, 0x45, sign);
        SetField(deck, 0x46, static_cast<uint8_t>(value / 100));
        SetField(deck, 0x47, static_cast<uint8_t>(value % 100));
        // Light 11 goes with the two-decimal forms, pitch and BPM under 100; light 10 goes with
        // one-decimal BPM.
        SetIndicator(deck, 11, !(bpmDisplay && song) || underHundred ? kOn : kOff);
        SetIndicator(deck, 10, bpmDisplay && song && !underHundred ? kOn : kOff);
        SetIndicator(deck, 12, kOff);
        // Cue and loop lights.
        int b = -1;
        // Finds which link points at the deck's current loop slot. Negative links are left out, so
        // an unset link cannot match an equally negative loopSlot.
        for (int link = 0; link < 3; ++link)
            if (d.song.loopLinks[link] >= 0 && d.song.loopLinks[link] == state.loopSlot)
                b = link;
        // A running loop blinks on its own link; otherwise the light tells whether the link is
        // set.
        auto loopLight = [&](int link) {
            if (state.looping && b == link)
                return kBlinking;
            return d.song.loopLinkSet[link] ? kOn : kOff;
        };
        // A lit or blinking loop takes over the cue light of the same link; only with no loop
        // there do the marked loop-in point and the stored cue count.
        auto cueLight = [&](int link) {
            const uint8_t loop = loopLight(link);
            if (loop != kOff)
                return loop;
            if (state.loopInMarked && b == link)
                return kBlinking;
            return d.song.cueSet[link] ? kOn : kOff;
        };
        for (int n : {24, 28})
            SetIndicator(deck, n, loopLight(0));
        for (int n : {26, 22})
            SetIndicator(deck, n, cueLight(0));
        for (int n : {25, 29})
            SetIndicator(deck, n, loopLight(1));
        for (int n : {27, 23})
            SetIndicator(deck, n, cueLight(1));
    } else {
        for (int n : {10, 11, 12, 22, 23, 24, 25, 26, 27, 28, 29})
            SetIndicator(deck, n, kOff);
        for (int f : {0x45, 0x46, 0x47})
            SetField(deck, f, kBlank);
    }

    // Platter ring: one dot at the play position's place in the turn.
    int lit = -1;
    if (song) {
        // 450 ms at 33 1/3 turns is a quarter turn; taking off half a dot (1/64) leaves 0.234,
        // times 32 is 7.5, so dot 7 lights. At time 0 the value is negative, and floor wraps it
        // round to dot 31.
        double t = elapsed / 60000.0 * m_platterTurnsPerMinute.load() - 1.0 / 64.0;
        lit = static_cast<int>(std::trunc((t - std::floor(t)) * kRingSize));
        // Guards the array range in case rounding brings the fraction up to a full turn.
        lit = std::clamp(lit, 0, kRingSize - 1);
    }
    for (int i = 0; i < kRingSize; ++i)
        SetIndicator(deck, kRingFirst + i, i == lit ? kOn : kOff);

    // Text lines.
    const std::string title = Latin1OrEmpty(d.song.title), artist = Latin1OrEmpty(d.song.artist);
    // Comparing texts, not songs, keeps the scroll position when song facts are copied again with
    // the same title.
    if (title != d.title.text) {
        d.title.text = title;
        d.title.position = 0;
    }
    if (artist != d.artist.text) {
        d.artist.text = artist;
        d.artist.position = 0;
    }
    // exchange consumes the request once. It has to follow the title update above, since the step
    // interval is worked out from the new title's length.
    if (mirror.songChanged.exchange(false)) {
        d.title.position = 0;
        const int32_t size = static_cast<int32_t>(d.title.text.size());
        // The scroll is spread over about two seconds: 20 characters need 8 steps, and 2000 / 9
        // gives 222 ms each. The short-title branch keeps the divisor above zero.
        d.stepInterval = size < 12 ? 2000u : static_cast<uint32_t>(2000 / (size - 11));
        d.lastStep = now;
        d.holdStart = now;
    }
    // The title scrolls only in the first three seconds after a song change or title button; from
    // then on it is pinned to its start.
    if (now - d.holdStart >= kTitleHoldMs) {
        d.title.position = 0;
    } else if (now - d.lastStep >= d.stepInterval &&
               static_cast<int32_t>(d.title.text.size()) - d.title.position > kLineLength) {
        ++d.title.position;
        d.lastStep = now;
    }
    // Pitch range goes before relay, and both before the song lines. The shown flags matter
    // because the times start at 0 and would look recent on a young clock.
    if (mirror.pitchRangeShown.load() && now - mirror.pitchRangeTime.load() < kTemporaryTextMs) {
        SetLine(deck, 0, "Pitch Range", 0);
        SetLine(deck, 1, Format("  +/- %d%%", mirror.pitchRange.load()), 0);
    } else if (m_relayShown.load() && now - m_relayTime.load() < kTemporaryTextMs) {
        SetLine(deck, 0, m_relayMode.load() ? "Relay ON" : "Relay OFF", 0);
        SetLine(deck, 1, Format("fade - %ds", ControllerDeckSource().RelayCrossfadeSeconds()), 0);
    } else {
        SetLine(deck, 0, d.title.text, d.title.position);
        SetLine(deck, 1, d.artist.text, d.artist.position);
    }
}

void CMIDIHC4500DisplayManager::SendChangedLines(int32_t budget, bool force)
{
    std::vector<SMIDIMessageRecord> list;
    {
        std::lock_guard<CLock> hold(m_lock);
        auto take = [&](SMIDIMessageRecord& message, uint8_t& changed) {
            // The budget also holds when force is set, and a text record counts as one although it
            // carries two control changes. Records left over keep their mark for the next call.
            if (budget <= 0 || !(changed || force) || message.count == 0)
                return;
            changed = 0;
            list.push_back(message);
            --budget;
        };
        for (SDeck& d : m_decks) {
            for (int line = 0; line < 2; ++line)
                for (int i = 0; i < kLineLength; ++i)
                    take(d.lines[line][i], d.lineChanged[line][i]);
            for (int n = 0; n < kIndicators; ++n)
                take(d.indicators[n], d.indicatorChanged[n]);
            for (size_t f = 0; f < d.fields.size(); ++f)
                take(d.fields[f], d.fieldChanged[f]);
        }
    }
    // Sending happens outside m_lock, so a slow device does not hold up the threads that need it.
    if (!list.empty())
        m_owner.SendMessages(list);
}

void CMIDIHC4500DisplayManager::ShowConnected()
{
    // Only the records change here; a later SendChangedLines puts them out, and the next
    // RefreshAllLines replaces the texts.
    std::lock_guard<CLock> hold(m_lock);
    for (int deck = 0; deck < kDecks; ++deck) {
        SetLine(deck, 0, "WRUX", 0);
        SetLine(deck, 1, "Connected", 0);
    }
}

void CMIDIHC4500DisplayManager::ShowDisconnected()
{
    std::lock_guard<CLock> hold(m_lock);
    for (int deck = 0; deck < kDecks; ++deck) {
        for (int n = 0; n < kIndicators; ++n)
            SetIndicator(deck, n, kOff);
        // The loop stops before 0x48, the position field, whose resting value is 0 and not kBlank.
        for (int f = kFirstField; f < kFirstField + 8; ++f)
            SetField(deck, f, kBlank);
        SetField(deck, 0x48, 0);
        SetLine(deck, 0, "WRUX", 0);
        SetLine(deck, 1, "Disconnected", 0);
    }
}

bool CMIDIHC4500DisplayManager::OnMessage(int32_t id, void* data, void*)
{
    // Some ids carry a small number in the pointer and others a real song pointer; `value` has
    // meaning only for the former.
    const auto value = static_cast<int32_t>(reinterpret_cast<intptr_t>(data));
    const uint32_t now = platform::GetMilliseconds();
    switch (id) {
    case kChangedSongDeck:
        if (value == 0 || value == 1) {
            // The copy comes before the flag, so a refresh that sees songChanged also finds the
            // new song and measures the right title.
            CopySong(value);
            m_mirror[value].songChanged.store(true);
        }
        break;
    case kChangedSongInfo:
    case kSongMarkerChanged:
        // The same song may be on both decks, so both are checked. The null test keeps a message
        // without a song from matching a deck that has none.
        for (int deck = 0; deck < kDecks; ++deck)
            if (data != nullptr && ControllerDeckSource().GetDeckSong(deck) == data)
                CopySong(deck);
        break;
    case k4500TitleButtonA:
    case k4500TitleButtonB:
        // Restarts the title scroll of that deck without copying the song again.
        m_mirror[id == k4500TitleButtonB].songChanged.store(true);
        break;
    case k33RPM:
        m_platterTurnsPerMinute.store(100.0 / 3.0);
        break;
    case k45RPM:
        m_platterTurnsPerMinute.store(45.0);
        break;
    case k4500TimeRemainingA:
    case k4500TimeRemainingB: {
        const int deck = id == k4500TimeRemainingB;
        // Load and store are separate steps, so this toggle relies on messages arriving on a
        // single thread.
        const bool remaining = !m_mirror[deck].remainingTime.load();
        m_mirror[deck].remainingTime.store(remaining);
        const int32_t message = remaining ? (deck ? kTimeRemainingB : kTimeRemainingA)
                                          : (deck ? kElapsedTimeB : kElapsedTimeA);
        SendInternalMessage(message, MessageData(1), this);
        break;
    }
    case k4500BPMButtonA:
    case k4500BPMButtonB: {
        SMirror& mirror = m_mirror[id == k4500BPMButtonB];
        mirror.bpmDisplay.store(!mirror.bpmDisplay.load());
        break;
    }
    case k4500RefreshDeckA:
    case k4500RefreshDeckB:
        if (value == 0) {
            // Both calls take m_lock themselves and must run without it. One deck has 24 text, 66
            // light and 9 field records, so 256 covers the 198 of both.
            RefreshAllLines();
            SendChangedLines(256, true);
        }
        break;
    case kRelayMode:
        m_relayMode.store(value != 0);
        m_relayTime.store(now);
        m_relayShown.store(true);
        break;
    case kRelayCrossfadeLength:
        // A zero value leaves the display as it is.
        if (value != 0) {
            m_relayTime.store(now);
            m_relayShown.store(true);
        }
        break;
    case kPitchSliderRangeA:
    case kPitchSliderRangeB: {
        SMirror& mirror = m_mirror[id == kPitchSliderRangeB];
        // Only the moment is noted here; the number shown is the pitchRange that OnUserOutput
        // stored. The time goes in before the flag that makes it count.
        mirror.pitchRangeTime.store(now);
        mirror.pitchRangeShown.store(true);
        break;
    }
    default:
        break;
    }
    return false;
}

void CMIDIHC4500DisplayManager::OnUserOutput(const UserIO_MessageData& message)
{
    // A negative deck is treated as the first deck.
    const int deck = message.deck < 0 ? 0 : message.deck;
    if (message.deckSet != kDefaultDecks || deck >= kDecks)
        return;
    SMirror& mirror = m_mirror[deck];
    if (message.id == kTimeDisplayFormat) {
        mirror.remainingTime.store(message.GetInt() != 0);
    } else if (message.id == kPitchRange) {
        mirror.pitchRange.store(message.GetInt());
        mirror.pitchRangeTime.store(platform::GetMilliseconds());
        mirror.pitchRangeShown.store(true);
    }
}

uint8_t CMIDIHC4500DisplayManager::IndicatorState(int deck, int indicator)
{
    std::lock_guard<CLock> hold(m_lock);
    return m_decks[deck].indicators[indicator].bytes[1];
}

uint8_t CMIDIHC4500DisplayManager::FieldValue(int deck, int field)
{
    std::lock_guard<CLock> hold(m_lock);
    return m_decks[deck].fields[field - kFirstField].bytes[2];
}

std::string CMIDIHC4500DisplayManager::LineText(int deck, int line)
{
    std::lock_guard<CLock> hold(m_lock);
    std::string text;
    // Joins the nibbles again, 4 and 1 to 0x41. Lines count from 1 here but from 0 in SetLine, and
    // a dollar sign reads back as 0xAB.
    for (const SMIDIMessageRecord& message : m_decks[deck].lines[line - 1])
        text += static_cast<char>((message.bytes[2] << 4) | message.bytes[5]);
    return text;
}

// ---- the output and input managers ----

CMIDIOutputManagerHCX::CMIDIOutputManagerHCX(intptr_t deviceIndex, std::u16string deviceName)
    : CMIDIOutputManager(deviceIndex, std::move(deviceName))
{
    for (auto& range : m_sliderRange)
        range.store(0.08);
    // The display receives a reference to an object still being constructed; its constructor only
    // stores it.
    SetDisplayManager(std::make_unique<CMIDIHC4500DisplayManager>(*this, m_channelOffset));
    for (int32_t id : {kPitchSliderRangeA, kPitchSliderRangeB, k4500RefreshDeckA, k4500RefreshDeckB})
        RegisterMessageReceiver(id, this);
}

CMIDIOutputManagerHCX::~CMIDIOutputManagerHCX()
{
    for (int32_t id : {kPitchSliderRangeA, kPitchSliderRangeB, k4500RefreshDeckA, k4500RefreshDeckB})
        UnregisterMessageReceiver(id, this);
}

bool CMIDIOutputManagerHCX::OnMessage(int32_t id, void* data, void* sender)
{
    static const double kRanges[3] = {0.08, 0.16, 0.25};
    switch (id) {
    case kPitchSliderRangeA:
    case kPitchSliderRangeB:
        // The display receives the same id on its own and shows the range text; this side changes
        // the slider range.
        CycleControllerVelocitySlider(id == kPitchSliderRangeB, m_sliderRange[id == kPitchSliderRangeB], kRanges);
        return false;
    case k4500RefreshDeckA:
    case k4500RefreshDeckB:
        if (data == nullptr) {
            // Either deck's button marks every binding, not just those of that deck, and the lock
            // keeps the list steady meanwhile.
            std::lock_guard<CLock> hold(m_bindingLock);
            for (auto& binding : m_bindings)
                binding->MarkChanged();
        }
        return false;
    default:
        return CMIDIOutputManager::OnMessage(id, data, sender);
    }
}

void CMIDIOutputManagerHCX::RefreshAll()
{
    ResetControllerVelocitySliders();
    const auto c = static_cast<uint8_t>(m_channelOffset & 15);
    const uint8_t bytes[] = {static_cast<uint8_t>(0xB0 + c), 0x4A, 0x3C, static_cast<uint8_t>(0xB1 + c), 0x4A, 0x3C};
    // The pair is queued and flushed first, so it goes ahead of whatever the base refresh sends.
    QueueMessage(bytes, sizeof bytes);
    FlushQueue();
    CMIDIOutputManager::RefreshAll();
}

void CMIDIInputManagerHCX::DispatchBytes(uint32_t time, const uint8_t* bytes, size_t count)
{
    // Null, empty, SysEx and uneven input goes on unchanged. The capacity test also protects the
    // stack buffer below from overrunning.
    if (bytes == nullptr || count == 0 || bytes[0] == 0xF0 || count % 3 != 0 || count > kMIDIRecordCapacity) {
        CMIDIInputManager::DispatchBytes(time, bytes, count);
        return;
    }
    uint8_t folded[kMIDIRecordCapacity];
    // The mask keeps the message kind and the lowest channel bit: 0xB3 becomes 0xB1 and 0x94
    // becomes 0x90. Data bytes are copied as they are.
    for (size_t i = 0; i < count; ++i)
        folded[i] = i % 3 == 0 ? static_cast<uint8_t>(bytes[i] & 0xF1) : bytes[i];
    CMIDIInputManager::DispatchBytes(time, folded, count);
}
