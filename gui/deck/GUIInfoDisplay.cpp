/*
 * Draws one small readout of a deck or of a user I/O value, and the kind picked in SetAttributes
 * decides what is measured, written and clicked. Bus messages and bound outputs store a song, an
 * error, a number or a flag in members and mark the display dirty; Update polls the things that
 * change without a message. Draw clears the dirty flag and paints the background, then an error
 * notice, the caption or the song's value, taking its words from HeaderText and ValueText. The
 * song is held by reference, and every receiver registered here must be unregistered with the same
 * deck values in the destructor.
 */
#include "gui/deck/GUIInfoDisplay.h"

#include "core/MessageNames.h"
#include "core/ReferenceCounter.h"
#include "core/StatusBarManager.h"
#include "core/TextConversion.h"
#include "core/UserIOMessageData.h"
#include "deck/Deck.h"
#include "deck/DeckManager.h"
#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/deck/GUIDropTargets.h"
#include "gui/deck/InfoDisplayText.h"
#include "gui/toolkit/GUIButton.h"
#include "gui/toolkit/GUIDragonDrop.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUIImage.h"
#include "gui/toolkit/GUISlider.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "gui/toolkit/SkinImages.h"
#include "library/songs/ColumnVocabulary.h"
#include "library/songs/SongInfo.h"
#include "platform/Clock.h"
#include "platform/TextRenderer.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

using namespace std::string_view_literals;

namespace {

// This is the LEFT format of SetAttributes, 0x820, with the kVerticalCentre bit added: 0x820 | 0x4
// = 0x824. kCentredTop lacks that bit, so its text stays at the top of its rectangle.
constexpr uint32_t kLeftCentred = 0x824;
constexpr uint32_t kCentredTop = 0x821;
constexpr uint32_t kVerticalCentre = 0x4;
constexpr uint32_t kHeaderColour = 0xCCCCCC;
constexpr uint32_t kUnlitColour = 0x333333;
constexpr uint32_t kGridEditFill = 0x036A97; // (3, 106, 151)
// Height in pixels of each of the two lines that DrawWordPair stacks.
constexpr int32_t kWordLine = 10;
constexpr int32_t kNoLoopSlot = 9;

// "display_type" names in kind order.
constexpr const char16_t* kKindNames[CGUIInfoDisplay::kKindCount] = {
    u"kSongTitle",           u"kArtist",
    u"kTime",                u"kPlayTime",
    u"kElapsedTime",         u"kRemainingTime",
    u"kBpm",                 u"kPitchNavigator",
    u"kMasterDeck",          u"kPlaybackModeIndicator",
    u"kGridEditModeIndicator", u"kLoopingModeIndicator",
    u"kAutoLoopValue",       u"kLoopSlotIndicator",
    u"kPitchRangeIndicator", u"kSyncIndicator",
    u"kUserIODisplay",       u"kUserIODisplayTitle",
    u"kUserIODisplayFraction", u"kUserIODisplayPercent",
    u"kUserIODisplayRange",  u"kUserIODisplayHiLoRange",
    u"kUserIODisplayTextSwitch",
};

// The bus messages that only mark the display dirty.
constexpr int32_t kRedrawMessages[] = {
    kUpdateLoopPanel,  kLoopA,          kLoopB,           kVelocitySliderA,  kVelocitySliderB,   kPitchShiftDownA,
    kPitchShiftUpA,    kPitchShiftDownB, kPitchShiftUpB,  kPitchSliderRangeA, kPitchSliderRangeB,
};
// These messages have a case of their own in OnMessage; an id that is registered without one lands
// in the default case and merely causes a redraw. kToggleStealthMode is left out because only
// title and artist displays register for it, in SetAttributes.
constexpr int32_t kOwnMessages[] = {
    kChangedSongDeck, kChangedSongOnSamplePlayer, kMissingSongDeck, kUnsupportedSongDeck, kChangedSongInfo,
    kChangeImage,     kRelayMode,                 kAutoButtonA,     kAutoButtonB,         kUpdateColors,
};

// The message's data pointer carries a small integer, not an address, so it must not be
// dereferenced. The auto button messages pack their state the same way and are read with this too.
int32_t DeckOf(void* data) { return static_cast<int32_t>(reinterpret_cast<intptr_t>(data)); }

// The colour of each channel scaled by f (0..1).
uint32_t ScaleColour(uint32_t rgb, double f)
{
    // The product is cut to a whole number before it is shifted back, so no fraction spills into
    // the channel below: 0xFF at f = 0.5 gives 127.5, stored as 127. An f above 1 could overflow
    // into the channel above, so callers must keep to the range.
    auto channel = [&](int shift) { return static_cast<uint32_t>(((rgb >> shift) & 0xFF) * f) << shift; };
    return channel(16) | channel(8) | channel(0);
}

std::u16string Wide(const std::string& text) { return Utf8ToWide(text); }

// One source shared by all displays, created on first use. While it is empty, ReadDeck falls back
// to ProgramDeckReading.
CGUIInfoDisplay::DeckReadingSource& ReadingSource()
{
    static CGUIInfoDisplay::DeckReadingSource source;
    return source;
}

// Reads the live program state. A missing manager, deck or engine leaves the matching fields at
// their defaults, so callers can use the result without a check.
SInfoDisplayDeckReading ProgramDeckReading(int32_t deck)
{
    SInfoDisplayDeckReading reading;
    if (!gDeckManager)
        return reading;
    if (CDeck* target = gDeckManager->GetDeck(deck))
        reading.tempoMatchDirection = target->GetTempoMatchDirection();
    if (CTurntableDecoder* engine = gDeckManager->GetEngine(deck))
        reading.smoothedSpeed = engine->GetStableSpeed();
    reading.loopSlot = gDeckManager->GetLoopSlot(deck);
    return reading;
}

} // namespace

// Affects every display at once; passing an empty function returns them to the live deck reading.
void CGUIInfoDisplay::SetDeckReadingSourceForTesting(DeckReadingSource source) { ReadingSource() = std::move(source); }

CGUIInfoDisplay::CGUIInfoDisplay()
{
    for (int32_t id : kOwnMessages)
        RegisterMessageReceiver(id, this);
    for (int32_t id : kRedrawMessages)
        RegisterMessageReceiver(id, this);
    // Colours are kept as 24 bits here. The high byte is masked off so that later comparisons,
    // such as the one in SetBackgroundColour, see equal colours as equal.
    m_borderColour = GetColorManager().GetColor(CColorManager::GetColorIndex(u"kRGBInfoDisplayBorder")) & 0xFFFFFF;
    m_resizableH = true;
    // kNoColor is the tint that means "blended by its own alpha".
    if (const CSkinImage* icon = FindSkinImage(u"warning.png"))
        m_warningIcon = std::make_unique<CGUIImage>(icon, kNoColor);
    // The current pair is what Draw uses, separate from the configured pairs, because the swap
    // output can switch it to the second pair and back.
    m_currentBackground = m_backgroundColour;
    m_currentText = m_textColour;
}

CGUIInfoDisplay::~CGUIInfoDisplay()
{
    for (int32_t id : kOwnMessages)
        UnregisterMessageReceiver(id, this);
    for (int32_t id : kRedrawMessages)
        UnregisterMessageReceiver(id, this);
    // The flag mirrors the conditional registration in SetAttributes, so kinds that did not
    // register do not unregister.
    if (m_stealthRegistered)
        UnregisterMessageReceiver(kToggleStealthMode, this);
    if (m_backgroundInputId >= 0)
        UnregisterUserIOReceiver(m_backgroundInputId, this, deckIndex, deckSet);
    // The base keeps at most two of the extra bindings; every one goes here.
    for (int32_t id : m_boundOutputs)
        UnregisterUserOutputReceiver(id, this, deckIndex, deckSet);
    // The base class destructor runs after this one; with the list emptied it finds none of these
    // ids left to unregister a second time.
    extraOutputIds.clear();
    SetSong(nullptr);
}

void CGUIInfoDisplay::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    // Deck attributes are read before anything is bound, since the registrations below pass
    // deckIndex and deckSet. The destructor passes both again, so they must not change once a
    // receiver is registered.
    ReadDeckComponentAttributes(*this, count, names, values);
    CGUITaskElement::SetAttributes(count, names, values);
    ParseOutputAttributes(count, names, values);
    // A negative result means the attribute gave no output, and the id member keeps its old value.
    // A bound id is also remembered in m_boundOutputs, which is the list the destructor walks.
    auto bind = [&](const char16_t* attribute, int32_t& id) {
        const int32_t bound = BindOutputAttribute(attribute, count, names, values);
        if (bound >= 0) {
            id = bound;
            m_boundOutputs.push_back(bound);
        }
    };
    bind(u"multiplier_io", m_multiplierId);
    bind(u"use_background2_on_userio_output", m_swapId);
    bind(u"active_io", m_activeId);
    bind(u"second_userio_output", m_secondId);
    if (std::unique_ptr<UserIO_MessageData> click = ParseUserIOMessageAttributes(count, names, values))
        m_clickMessage = std::move(click);
    // Set only by the first colour pair. Without it, a call that changes something unrelated, such
    // as the font, would reset the current colours and undo a swap to the second pair.
    bool colours = false;
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& value) {
        if (name == u"display_type"sv) {
            // A name of no kind leaves the kind as it was.
            for (int32_t kind = 0; kind < kKindCount; ++kind)
                if (value == kKindNames[kind])
                    m_kind = kind;
        } else if (name == u"text_color"sv) {
            // The index filled in beside the colour ties it to the colour table. ReReadColours
            // refreshes colours with an index of 0 or more and leaves the others as they are.
            m_textColour = ReadLayoutColor(value, m_textColourIndex);
            colours = true;
        } else if (name == u"background"sv) {
            m_backgroundColour = ReadLayoutColor(value, m_backgroundIndex);
            colours = true;
        } else if (name == u"background2"sv) {
            m_background2 = ReadLayoutColor(value, m_background2Index);
        } else if (name == u"text2"sv) {
            m_text2 = ReadLayoutColor(value, m_text2Index);
        } else if (name == u"bottom_line"sv) {
            m_bottomLine = value == u"true"sv;
        } else if (name == u"background_io"sv) {
            // The old receiver goes first, so that a repeated attribute leaves one registration
            // for the destructor to remove. An unknown name gives a negative id and registers
            // nothing.
            if (m_backgroundInputId >= 0)
                UnregisterUserIOReceiver(m_backgroundInputId, this, deckIndex, deckSet);
            m_backgroundInputId = LookupMessageName(value.c_str());
            if (m_backgroundInputId >= 0)
                RegisterUserIOReceiver(m_backgroundInputId, this, deckIndex, deckSet);
        } else if (name == u"gradient"sv) {
            // The value is tried as a list of colours first and as a gradient name second; only a
            // name is kept, so that ReReadColours can fetch it again. The whole record is reset
            // here, so a gradient_spacing that was handled before this attribute is lost.
            m_gradient = SGradientRecord{};
            m_gradientName.clear();
            if (!ParseGradientColors(GetColorManager(), value, m_gradient)) {
                m_gradientName = value;
                GetColorManager().GetGradient(m_gradient, value);
            }
            m_hasGradient = m_gradient.count > 0;
        } else if (name == u"gradient_spacing"sv) {
            ParseGradientSpacing(value, m_gradient);
        } else if (name == u"display_selected"sv) {
            m_followsSelection = value == u"true"sv;
        } else if (name == u"halign"sv) {
            // Any other value leaves the format as it was.
            if (value == u"LEFT"sv)
                m_textFormat = 0x820;
            else if (value == u"RIGHT"sv)
                m_textFormat = 0x822;
            else if (value == u"CENTER"sv)
                m_textFormat = kTextCentred;
        } else if (name == u"font"sv) {
            m_font = GetFontIndexByName(value);
        } else if (name == u"header_text"sv) {
            m_headerText = value;
        } else if (name == u"active_header_text"sv) {
            m_activeHeaderText = value;
        } else if (name == u"header_visible"sv) {
            m_headerVisible = value == u"true"sv;
        }
    });
    // This waits until all attributes are read, because display_type may come after the others.
    // The flag keeps a second SetAttributes call from registering twice.
    if ((m_kind == kSongTitle || m_kind == kArtist) && !m_stealthRegistered) {
        RegisterMessageReceiver(kToggleStealthMode, this);
        m_stealthRegistered = true;
    }
    if (colours) {
        m_currentBackground = m_backgroundColour;
        m_currentText = m_textColour;
        m_currentBackgroundIndex = m_backgroundIndex;
        m_currentTextIndex = m_textColourIndex;
    }
}

void CGUIInfoDisplay::SetSong(CSongInfo* song) { ReplaceReference(m_song, song); }

bool CGUIInfoDisplay::FromOwnPlayers(void* sender) const
{
    // Deck 2 and sample slot 3 share an index; the sender tells them apart
    // (a sender-less message is taken as addressed here).
    if (sender == nullptr)
        return true;
    // With no player manager there is nothing to compare the sender with, so the message is
    // accepted.
    CVirtualPlayerManager* players = GetComponentPlayerManager(*this);
    return players == nullptr || sender == static_cast<void*>(players);
}

// CheckSong dereferences m_song, so a null song takes the other branch, which clears an error left
// by the song before it.
void CGUIInfoDisplay::TakeSong(CSongInfo* song)
{
    SetSong(song);
    if (m_song)
        CheckSong();
    else
        m_error = kNoError;
    SetDirty(true);
}

void CGUIInfoDisplay::SetEjectImage(CGUIImage* image)
{
    if (image == m_ejectImage)
        return;
    m_ejectImage = image;
    SetDirty(true);
}

void CGUIInfoDisplay::SetBackgroundColour(uint32_t colour)
{
    // The high byte of the argument is ignored: 0xFF102030 is treated as 0x102030. Setting the
    // index to -1 below detaches the colour from the colour table, so a later ReReadColours does
    // not replace it.
    if ((colour & 0xFFFFFF) == m_currentBackground)
        return;
    m_currentBackground = colour & 0xFFFFFF;
    m_currentBackgroundIndex = -1;
    SetDirty(true);
}

void CGUIInfoDisplay::SetAutoLoopLength(double beats)
{
    if (beats != m_autoLoopLength) {
        m_autoLoopLength = beats;
        SetDirty(true);
    }
}

void CGUIInfoDisplay::CheckSong()
{
    // Needs a song. Unsupported is tested first, so a file that is both unsupported and missing is
    // reported as needing a newer version.
    if (m_song->IsUnsupported())
        m_error = kNeedsNewerVersion;
    else
        m_error = m_song->IsMissing() ? kFileNotFound : kNoError;
    SetDirty(true);
}

void CGUIInfoDisplay::ToggleStealth()
{
    if (m_stealth) {
        m_stealth = false;
        if (gStatusBarManager)
            SetStatusBarMessage(u"anti-trainspotter mode disengaged", true, 3000, 0);
    } else {
        m_stealth = true;
        // The fade of FadedTextColour starts from this moment. Switching the mode off needs no
        // time stamp, as the text then returns at full colour.
        m_lastChange = platform::GetMilliseconds();
        if (gStatusBarManager)
            SetStatusBarMessage(u"anti-trainspotter mode engaged: trainspotter denied", true, 3000, 0);
    }
    SetDirty(true);
}

void CGUIInfoDisplay::ReReadColours()
{
    const CColorManager& colours = GetColorManager();
    // A table colour may be on screen at this moment, so the current colour with the same index is
    // updated along with the stored one. Whichever pair the swap output selected therefore stays
    // selected and just takes on its new shade.
    auto reread = [&](uint32_t& colour, int32_t index) {
        if (index < 0)
            return;
        colour = colours.GetColor(index) & 0xFFFFFF;
        if (index == m_currentBackgroundIndex)
            m_currentBackground = colour;
        if (index == m_currentTextIndex)
            m_currentText = colour;
    };
    reread(m_backgroundColour, m_backgroundIndex);
    reread(m_textColour, m_textColourIndex);
    reread(m_background2, m_background2Index);
    reread(m_text2, m_text2Index);
    if (!m_gradientName.empty()) {
        // Only the colours and their count are copied from the fresh record, so the spacing read
        // from gradient_spacing survives a colour change.
        SGradientRecord fresh;
        colours.GetGradient(fresh, m_gradientName);
        std::copy(std::begin(fresh.colors), std::end(fresh.colors), std::begin(m_gradient.colors));
        m_gradient.count = fresh.count;
    }
    SetDirty(true);
}

// True is returned only for song and error messages that match this display. Messages such as
// relay, stealth and colour updates return false even when they changed something here.
bool CGUIInfoDisplay::OnMessage(int32_t id, void* data, void* sender)
{
    switch (id) {
    case kChangedSongDeck:
    case kChangedSongOnSamplePlayer: {
        // A display that follows the selection ignores sample player changes; its song arrives
        // with kChangeImage instead.
        if (DeckOf(data) != deckIndex || (id == kChangedSongOnSamplePlayer && m_followsSelection) ||
            !FromOwnPlayers(sender))
            return false;
        if (id == kChangedSongOnSamplePlayer)
            m_error = kNoError;
        // Restarting the clock makes a new title appear at full colour in stealth mode and then
        // fade again.
        m_lastChange = platform::GetMilliseconds();
        CVirtualPlayerManager* players = GetComponentPlayerManager(*this);
        // The message carries only the deck index, so the song itself is fetched from this
        // display's own player manager.
        SetSong(players ? players->GetSong(deckIndex) : nullptr);
        if (m_song)
            CheckSong();
        else
            m_error = kNoError;
        SetDirty(true);
        return true;
    }
    case kMissingSongDeck:
        if (DeckOf(data) != deckIndex || m_followsSelection || !FromOwnPlayers(sender))
            return false;
        // m_song is left untouched, so the earlier song stays referenced. The notice still shows,
        // because Draw and ValueText test the error before the song.
        m_error = kFileNotFound;
        SetDirty(true);
        return true;
    case kUnsupportedSongDeck: {
        // Sent by the deck's engine with the song record.
        CTurntableDecoder* decoder = GetComponentDecoder(*this);
        // The null test matters: a display without a decoder would otherwise match a message
        // without a sender, since both pointers would be null.
        if (sender == nullptr || sender != static_cast<void*>(decoder))
            return false;
        m_error = kNeedsNewerVersion;
        // Cleared before the song is asked, so that texts of an earlier file cannot appear with
        // this one when the song supplies one text or none.
        m_hasNotice1 = m_hasNotice2 = false;
        if (auto* song = static_cast<CSongInfo*>(data)) {
            if (std::optional<std::u16string> text = song->GetUnsupportedReason()) {
                m_noticeText1 = *text;
                m_hasNotice1 = true;
            }
            if (std::optional<std::u16string> text = song->GetUnsupportedSecondText()) {
                m_noticeText2 = *text;
                m_hasNotice2 = true;
            }
        }
        SetDirty(true);
        return true;
    }
    case kChangedSongInfo:
        // The song is matched by address. Null is refused first, because an empty display has a
        // null m_song and would otherwise match a message without a song.
        if (data == nullptr || data != static_cast<void*>(m_song))
            return false;
        m_lastChange = platform::GetMilliseconds();
        m_error = kNoError;
        SetDirty(true);
        return true;
    case kChangeImage:
        if (m_followsSelection) {
            SetSong(static_cast<CSongInfo*>(data));
            SetDirty(true);
        }
        return false;
    case kRelayMode:
        // The payload is used as a flag: any non-null pointer means relay is on.
        m_relayOn = data != nullptr;
        SetDirty(true);
        return false;
    case kAutoButtonA:
    case kAutoButtonB:
        // Index 0 takes the A message and every other index takes B. With deckIndex 1, A gives
        // true == false and is skipped, while B gives false == false and is taken.
        if ((id == kAutoButtonA) == (deckIndex == 0)) {
            m_state = DeckOf(data);
            SetDirty(true);
        }
        return false;
    case kToggleStealthMode:
        ToggleStealth();
        return false;
    case kUpdateColors:
        ReReadColours();
        return false;
    default:
        SetDirty(true); // the readouts that follow loops, pitch and ranges
        return false;
    }
}

void CGUIInfoDisplay::OnUserOutput(const UserIO_MessageData& message)
{
    const int32_t id = message.id;
    // The first matching id wins, and anything unmatched is the main value. If multiplier_io names
    // the same output as the main one, the message therefore sets m_multiplier and m_value stays
    // unchanged.
    if (id == m_multiplierId) {
        m_multiplier = message.GetFloat();
    } else if (id == m_secondId) {
        m_secondValue = message.GetFloat();
    } else if (id == m_swapId) {
        // The indexes move together with the colours; otherwise ReReadColours would go on
        // refreshing the pair that is no longer shown.
        const bool second = message.GetBool();
        m_currentBackground = second ? m_background2 : m_backgroundColour;
        m_currentText = second ? m_text2 : m_textColour;
        m_currentBackgroundIndex = second ? m_background2Index : m_backgroundIndex;
        m_currentTextIndex = second ? m_text2Index : m_textColourIndex;
    } else if (id == m_activeId) {
        m_active = message.GetBool();
    } else {
        m_value = message.GetFloat();
    }
    if (id == m_backgroundInputId)
        m_backgroundColour = static_cast<uint32_t>(static_cast<int64_t>(message.GetFloat())) & 0xFFFFFF;
    SetDirty(true);
}

bool CGUIInfoDisplay::OnUserIOMessage(int32_t id, const UserIO_MessageData& message)
{
    if (id != m_backgroundInputId)
        return false;
    // The colour arrives as a float, which holds every 24-bit integer exactly. Going through
    // int64_t keeps negative values defined, where a direct conversion to unsigned would not be:
    // 255.0 gives 0x0000FF and -1.0 gives 0xFFFFFF.
    m_backgroundColour = static_cast<uint32_t>(static_cast<int64_t>(message.GetFloat())) & 0xFFFFFF;
    // The visible background follows only while its index equals that of the first background.
    // Otherwise the new colour is just stored, to be shown when the swap output next selects the
    // first pair.
    if (m_currentBackgroundIndex == m_backgroundIndex)
        m_currentBackground = m_backgroundColour;
    SetDirty(true);
    return false;
}

SInfoDisplayDeckReading CGUIInfoDisplay::ReadDeck() const
{
    return ReadingSource() ? ReadingSource()(deckIndex) : ProgramDeckReading(deckIndex);
}

double CGUIInfoDisplay::PlaySeconds() const
{
    CTurntableDecoder* engine = GetComponentDecoder(*this);
    if (!engine || !m_song)
        return 0.0;
    // The position is in seconds. Remaining time comes out negative: at 60 s into a song of
    // 8,820,000 samples at 44,100 per second, the length is 200 s and the result is -140. A sample
    // rate of 0 would divide by zero, so such a song shows elapsed time.
    const double position = engine->GetPlayPosition();
    // The elapsed/remaining output chooses; 0 is elapsed.
    if (m_value != 0.0f && m_song->GetSampleRate() > 0.0)
        return position - m_song->GetLengthSamples() / m_song->GetSampleRate();
    return position;
}

uint32_t CGUIInfoDisplay::FadedTextColour() const
{
    if (!m_stealth)
        return m_currentText;
    const double elapsed = static_cast<double>(platform::GetMilliseconds() - m_lastChange);
    // Falls in a straight line from 1 to 0 over kStealthFadeMs; halfway through it is 0.5. The
    // clamp holds it at 0 after that, which ScaleColour needs, as it expects a factor within 0..1.
    const double f = std::clamp((kStealthFadeMs - elapsed) / kStealthFadeMs, 0.0, 1.0);
    return ScaleColour(m_currentText, f);
}

std::u16string CGUIInfoDisplay::HeaderText() const
{
    switch (m_kind) {
    case kPlayTime:
    case kElapsedTime:
    case kRemainingTime:
        // This is the same test of m_value as in PlaySeconds, so the caption and the sign of the
        // time agree.
        return m_value != 0.0f ? u"TIME REMAINING" : u"TIME ELAPSED";
    case kPlaybackModeIndicator:
        return u"PLAYBACK";
    case kLoopingModeIndicator:
        return u"REPEAT";
    case kAutoLoopValue:
        return u"AUTO LOOP";
    case kLoopSlotIndicator:
        return m_headerVisible ? u"LOOP" : u"";
    case kPitchRangeIndicator:
        return u"RANGE";
    case kSyncIndicator:
    case kUserIODisplay:
    case kUserIODisplayTitle:
    case kUserIODisplayFraction:
    case kUserIODisplayHiLoRange:
    case kUserIODisplayTextSwitch:
        return m_headerText;
    case kUserIODisplayPercent:
    case kUserIODisplayRange:
        return m_active ? m_activeHeaderText : m_headerText;
    default:
        return {};
    }
}

std::u16string CGUIInfoDisplay::ValueText() const
{
    // The order of the tests sets the precedence: an error hides everything, the sync caption
    // needs no song, and the rest is blank without one. Kinds other than title and artist are
    // empty while an error is set.
    if (m_error == kFileNotFound || m_error == kNeedsNewerVersion) {
        if (m_kind == kSongTitle) {
            if (m_error == kFileNotFound)
                return u"File Not Found";
            // The title and artist displays each show half of one sentence. With both texts from
            // the song, the title shows the second and the artist the first. With only the first,
            // the title reads "File Requires" and the artist gives the requirement.
            if (m_hasNotice2)
                return m_noticeText2;
            return m_hasNotice1 ? u"File Requires" : u"File Requires A Newer";
        }
        if (m_kind == kArtist && m_error == kNeedsNewerVersion)
            return m_hasNotice1 ? m_noticeText1 : u"Version of Spinorastix";
        return {};
    }
    if (m_kind == kSyncIndicator)
        return m_headerText;
    if (!m_song)
        return {};
    const float v = m_multiplier * m_value;
    switch (m_kind) {
    case kSongTitle:
    case kArtist:
    case kTime: {
        // GetText hands back a pointer into the song's data. The returned string is built from it
        // before the guard is released, so the text cannot change during the copy.
        std::lock_guard<CLock> guard(CSongInfo::SongDataLock());
        if (m_kind == kTime && m_song->GetLengthMs() == 0)
            return {};
        const int32_t column = m_kind == kSongTitle ? kColumnTitle : (m_kind == kArtist ? kColumnArtist : kColumnLengthText);
        const char16_t* text = m_song->GetText(column);
        return text ? text : u"";
    }
    case kPlayTime:
    case kElapsedTime:
    case kRemainingTime:
        return Wide(FormatPlayTime(PlaySeconds(), m_kind == kPlayTime));
    case kBpm:
        return Wide(FormatDeckTempo(ReadDeck().smoothedSpeed, m_song->GetBpm()));
    case kPlaybackModeIndicator:
        // Relay outranks the continuous setting: with both on, the text is RELAY.
        return (m_relayOn || m_value != 0.0f) ? (m_relayOn ? u"RELAY" : u"CONT") : u"SINGLE";
    case kGridEditModeIndicator:
        return m_song->IsBeatGridLocked() ? u"LOCKED" : u"";
    case kLoopingModeIndicator:
        return ReadDeck().songRepeats ? u"ON" : u"OFF";
    case kAutoLoopValue:
        return Wide(FormatAutoLoopLength(m_autoLoopLength));
    case kLoopSlotIndicator: {
        const SInfoDisplayDeckReading deck = ReadDeck();
        // Slots count from 0 and are shown from 1, and an assignment other than -1 replaces the
        // deck's slot. A loopSlot of 2 shows "3"; an assignment of 9 becomes 10 and shows "A".
        int32_t slot = deck.loopSlot + 1;
        if (deck.loopAssignment != -1)
            slot = deck.loopAssignment + 1;
        return slot == 10 ? u"A" : Wide(std::to_string(slot));
    }
    case kPitchRangeIndicator: {
        auto* slider = dynamic_cast<CGUISlider*>(
            FindLayoutElement(deckIndex == 0 ? u"Velocity Slider A" : u"Velocity Slider B"));
        if (!slider)
            return {};
        // The slider's high end is a speed ratio, so 1.08 means 8 percent. Rounding removes the
        // small floating-point error left by the subtraction.
        return Wide(FormatPlusMinus(std::round((slider->GetHigh() - 1.0) * 100.0)));
    }
    case kUserIODisplay: {
        char text[32];
        // The clamp keeps the text within the buffer: the longest result, "-1000000000", has 11
        // characters, whereas a very large float would print nearly 40 digits and be cut off.
        std::snprintf(text, sizeof text, "%2.0f", std::clamp(static_cast<double>(m_value), -1e9, 1e9));
        return Wide(text);
    }
    case kUserIODisplayFraction:
        return Wide(FormatFraction(m_value));
    case kUserIODisplayPercent:
        return Wide(FormatPercent(v));
    case kUserIODisplayRange:
        // Values this close to zero get a plain "0.00" without a sign. Others lose their fraction
        // rather than being rounded, so 7.9 becomes 7.
        return std::fabs(v) < 0.00005f ? u"0.00" : Wide(FormatPlusMinus(std::trunc(v)));
    case kUserIODisplayHiLoRange:
        return Wide(FormatFraction(m_value) + " - " + FormatFraction(m_secondValue));
    case kUserIODisplayTextSwitch:
        return m_value > 0.0f ? u"ON" : u"OFF";
    default:
        return {};
    }
}

void CGUIInfoDisplay::Update()
{
    const uint32_t now = platform::GetMilliseconds();
    // The time kinds redraw only when the play position has moved, so a stopped deck causes no
    // drawing. They return here and skip the checks below.
    if (m_kind >= kPlayTime && m_kind <= kRemainingTime && m_song) {
        CTurntableDecoder* engine = GetComponentDecoder(*this);
        const double position = engine ? engine->GetPlayPosition() : 0.0;
        if (position != m_cachedPosition) {
            m_cachedPosition = position;
            SetDirty(true);
        }
        return;
    }
    if (m_error == kFileNotFound || m_error == kNeedsNewerVersion) {
        if (now - m_lastBlink >= kBlinkMs) {
            m_blink = !m_blink;
            m_lastBlink = now;
            SetDirty(true);
        }
        return;
    }
    // The extra 16 ms keep redraws coming just past the end of the fade, so that a draw with the
    // text gone takes place. Otherwise the last faint shade could stay on screen.
    if (m_stealth && now - m_lastChange < kStealthFadeMs + 16)
        SetDirty(true);
    // Draw stores the direction it painted, so this keeps asking for a redraw until the new
    // direction has been drawn.
    if (m_kind == kPitchNavigator && ReadDeck().tempoMatchDirection != m_lastDirection)
        SetDirty(true);
    if (m_kind == kMasterDeck)
        SetDirty(true);
    // The element's own TakesUpSpace serves as the memory of the last lock state, so visibility
    // and layout change only when the lock does. While a redraw is pending the check waits for a
    // later run.
    if (m_kind == kGridEditModeIndicator && !m_dirty) {
        const bool locked = m_song && m_song->IsBeatGridLocked();
        if (locked != TakesUpSpace()) {
            SetVisible(locked);
            SetTakesUpSpace(locked);
        }
    }
}

int32_t CGUIInfoDisplay::MeasureText(const char16_t* text, int32_t font)
{
    CGUIFont* measured = GetFontByIndex(font);
    // Without a font the layout's minimum width stands in for the measurement.
    return measured ? measured->MeasureText(text) : m_minWidth;
}

int32_t CGUIInfoDisplay::GetWidth()
{
    switch (m_kind) {
    case kTime:
        // Widths come from fixed sample texts rather than the current value, so the layout does
        // not shift as digits change.
        return MeasureText(u"00 : 00 . 00", m_font);
    case kPlayTime:
    case kElapsedTime:
    case kRemainingTime:
        // Adds room for the minus sign of the remaining time and takes off one padded digit: with
        // widths of 80, 14 and 18 the result is 76. Without a font all three are m_minWidth, and
        // so is the result.
        return MeasureText(u"00 : 00 . 00", m_font) + MeasureText(u"  - ", m_font) - MeasureText(u"  0  ", m_font);
    case kBpm:
        return MeasureText(u"5555 . 5", m_font);
    case kPitchNavigator:
        return 18;
    case kMasterDeck:
        return 24;
    case kGridEditModeIndicator:
        return 42;
    case kAutoLoopValue:
        return 32;
    case kLoopSlotIndicator:
        return 20;
    case kUserIODisplay:
    case kUserIODisplayPercent:
        return MeasureText(u"+555.55", m_font);
    case kUserIODisplayFraction:
        return MeasureText(u"55/55", m_font);
    case kUserIODisplayTitle:
    case kUserIODisplayRange:
    case kUserIODisplayHiLoRange:
        return m_minWidth;
    default:
        // A resizable readout asks for 12 pixels, or its layout's minimum
        // when that is more, so the layout keeps the room it gave it.
        return m_resizableH ? std::max<int32_t>(12, m_minWidth) : m_rect.right - m_rect.left;
    }
}

int32_t CGUIInfoDisplay::GetHeight()
{
    // A minimum height of exactly 32 makes the height follow the font, except for the three kinds
    // named here, which keep 32. A font 20 pixels high gives 35; with no font, 17 + 15 gives 32
    // again.
    if (m_minHeight == 32 && m_kind != kSyncIndicator && m_kind != kPlaybackModeIndicator &&
        m_kind != kLoopingModeIndicator) {
        CGUIFont* font = GetFontByIndex(m_font);
        return (font ? font->Height() : 17) + 15;
    }
    return m_minHeight > 0 ? m_minHeight : m_rect.bottom - m_rect.top;
}

void CGUIInfoDisplay::DrawErrorNotice(const CBigRect& inner)
{
    int32_t left = inner.left + 1;
    if (m_warningIcon) {
        const CBigRect icon = m_warningIcon->GetRect();
        const int32_t w = icon.right - icon.left, h = icon.bottom - icon.top;
        // Only the title draws the icon, but every kind moves its text past it, so the notice
        // halves in the title and artist displays start at the same offset. An icon 16 pixels wide
        // puts the text 20 pixels from the left edge.
        if (m_kind == kSongTitle)
            m_warningIcon->DrawBlended(m_rect.left + 2, inner.top + (inner.bottom - inner.top - h) / 2);
        left = m_rect.left + 2 + w + 2;
    }
    const std::u16string text = ValueText();
    if (!text.empty())
        DrawTextInRect(text, CBigRect(inner.top, inner.bottom, left, inner.right), kLeftCentred);
    // The notice blinks: a draw in the first quarter-second of each half
    // second flips the flag.
    if (platform::GetMilliseconds() % 500 < 250)
        m_blink = !m_blink;
}

void CGUIInfoDisplay::DrawHeader()
{
    const std::u16string header = HeaderText();
    if (header.empty())
        return;
    // The auto loop caption gets a strip ending 13 pixels down, which is where Draw starts that
    // kind's value area; the two numbers must change together.
    const int32_t bottom = m_kind == kAutoLoopValue ? m_rect.top + 13 : m_rect.top + 1 + kHeaderHeight;
    CBigRect strip(m_rect.top + 1, bottom, m_rect.left + 2, m_rect.right - 1);
    SelectFontByIndex(GetFontIndexByName(u"font_1_big"));
    uint32_t format = m_textFormat;
    uint32_t colour = kHeaderColour;
    switch (m_kind) {
    case kPlaybackModeIndicator:
        format = 0x820;
        break;
    case kUserIODisplay:
    case kUserIODisplayFraction:
    case kUserIODisplayHiLoRange:
    case kUserIODisplayTextSwitch:
        // For these four kinds header_visible can suppress the caption here. The loop slot kind
        // obeys it in HeaderText, and the remaining kinds ignore it.
        if (!m_headerVisible)
            return;
        format = kCentredTop;
        colour = m_currentText;
        break;
    case kUserIODisplayPercent:
    case kUserIODisplayRange:
    case kUserIODisplayTitle:
        colour = m_currentText;
        break;
    default:
        break;
    }
    SetTextColors(ToRGB(colour), nullptr);
    DrawTextInRect(header, strip, format);
}

void CGUIInfoDisplay::DrawWordPair(const char16_t* first, const char16_t* second, bool secondLit, int32_t top)
{
    SelectFontByIndex(GetFontIndexByName(u"font_1_big"));
    // Both words stay on screen; the one not chosen is painted in the dark unlit colour. With top
    // at 20, the first word takes rows 20 to 30 and the second 30 to 40.
    SetTextColors(ToRGB(secondLit ? kUnlitColour : m_currentText), nullptr);
    DrawTextInRect(first, CBigRect(top, top + kWordLine, m_rect.left + 2, m_rect.right - 1), m_textFormat);
    SetTextColors(ToRGB(secondLit ? m_currentText : kUnlitColour), nullptr);
    DrawTextInRect(second, CBigRect(top + kWordLine, top + 2 * kWordLine, m_rect.left + 2, m_rect.right - 1),
                   m_textFormat);
}

void CGUIInfoDisplay::DrawArrow(int32_t direction)
{
    // A wedge of 12 rows, 12 pixels wide at its base and 2 at its tip, its
    // base on the row 16 pixels below the top.
    const int32_t centre = (m_rect.left + m_rect.right) / 2;
    const int32_t base = m_rect.top + 16;
    SetDrawColor(ToRGB(m_currentText));
    for (int32_t row = 0; row < 12; ++row) {
        // Row 0 is 12 wide (half 6), row 5 about 7.5, which rounds to a half of 4 and paints 8
        // pixels, and row 11 is 2 wide (half 1). A negative direction stacks the rows upward, so
        // the tip points up, 5 pixels below the top edge; otherwise it points down.
        const double width = 12.0 - 10.0 * row / 11.0;
        const int32_t half = static_cast<int32_t>(width / 2.0 + 0.5);
        const int32_t y = direction < 0 ? base - row : base + row;
        FillRectCurrentColor(CBigRect(y, y + 1, centre - half, centre + half));
    }
}

void CGUIInfoDisplay::DrawGridLock()
{
    const SInfoDisplayDeckReading deck = ReadDeck();
    m_state = deck.gridEditDeck == deckIndex ? 1 : 0;
    uint32_t text = kHeaderColour;
    if (m_state == 1 && m_blink) {
        SetDrawColor(ToRGB(kGridEditFill));
        FillRectCurrentColor(m_rect);
        text = 0x000000;
    }
    SelectFontByIndex(GetFontIndexByName(u"font_1_big"));
    SetTextColors(ToRGB(text), nullptr);
    const int32_t strip = kHeaderHeight;
    // Two lines of one strip each with half a strip between them make 2.5 strips, centred in the
    // height. For a strip of 10 and a height of 40 the first line starts at 7 and the second at 7
    // + 15 = 22.
    const int32_t top = m_rect.top + static_cast<int32_t>((m_rect.bottom - m_rect.top - 2.5 * strip) / 2);
    const int32_t second = top + static_cast<int32_t>(1.5 * strip);
    DrawTextInRect(u"BPM", CBigRect(top, top + strip, m_rect.left, m_rect.right), kCentredTop);
    DrawTextInRect(u"LOCKED", CBigRect(second, second + strip, m_rect.left, m_rect.right), kCentredTop);
}

void CGUIInfoDisplay::DrawAutoLoop(const CBigRect& value)
{
    SelectFontByIndex(m_font);
    SetTextColors(ToRGB(m_currentText), nullptr);
    // The text starts 22 pixels in, leaving the left side free for the save button drawn below.
    DrawTextInRect(ValueText(), CBigRect(value.top, value.bottom, m_rect.left + 22, m_rect.right - 1),
                   m_textFormat | kVerticalCentre);
    // The button is a separate layout element placed inside this rectangle. It is drawn here,
    // after the background fill, which would otherwise cover it. With the bottom at 100 and a
    // button 14 high, its top goes to 84. A layout without the button just shows the text.
    if (auto* save = dynamic_cast<CGUIButton*>(
            FindLayoutElement(deckIndex == 0 ? u"Save Loop Button A" : u"Save Loop Button B"))) {
        const CBigRect r = save->GetRect();
        save->MoveTo(m_rect.left + 4, m_rect.bottom - (r.bottom - r.top) - 2);
        save->Draw();
    }
}

void CGUIInfoDisplay::Draw()
{
    // Cleared before anything is drawn, so a change reported during the drawing still leads to
    // another one.
    m_dirty = false;
    if (m_rect.right <= m_rect.left || m_rect.bottom <= m_rect.top)
        return;
    // 1. The background (over a gradient, which it covers).
    if (m_hasGradient)
        FillRoundedRectWithColors(m_rect, m_gradient);
    SetDrawColor(ToRGB(m_currentBackground));
    FillRectCurrentColor(m_rect);
    // 2. Font and colours.
    SelectFontByIndex(m_font);
    SetTextBackgroundTransparent(true);
    SetTextColors(ToRGB(m_currentText), nullptr);
    // CBigRect takes its edges in the order top, bottom, left, right; a swapped pair compiles
    // without complaint.
    const CBigRect inner(m_rect.top + 1, m_rect.bottom - 1, m_rect.left + 1, m_rect.right - 1);
    const CBigRect value(m_rect.top + 1 + HeaderStrip(), m_rect.bottom - 1, m_rect.left + 2, m_rect.right - 1);

    // Every way out after the background fill has to call this, since it paints the bottom line
    // and the eject mark over the content and reports the rectangle as changed.
    auto finish = [&] {
        if (m_bottomLine) {
            SetDrawColor(ToRGB(m_borderColour));
            FillRectCurrentColor(CBigRect(m_rect.bottom - 1, m_rect.bottom, m_rect.left, m_rect.right));
        }
        // The eject mark in the rightmost pixels, while there is something
        // to eject.
        if (m_ejectImage && m_song) {
            const CBigRect image = m_ejectImage->GetRect();
            const int32_t w = image.right - image.left, h = image.bottom - image.top;
            // Centres the image in the strip of kEjectWidth pixels at the right edge: in a strip
            // of 20, an image 12 wide starts 4 pixels in.
            m_ejectImage->DrawBlended(m_rect.right - kEjectWidth + (kEjectWidth - w) / 2,
                                      m_rect.top + (m_rect.bottom - m_rect.top - h) / 2);
        }
        AddDirtyRect(&m_rect);
    };
    // 3. Notices take precedence.
    if (m_error == kFileNotFound || m_error == kNeedsNewerVersion) {
        DrawErrorNotice(inner);
        finish();
        return;
    }
    // 4. The sync caption needs no song.
    if (m_kind == kSyncIndicator) {
        DrawTextInRect(m_headerText, inner, m_textFormat);
        finish();
        return;
    }
    // 5. Without a song only the background.
    if (!m_song) {
        finish();
        return;
    }
    // 6. Stealth fades the text out; once faded it is not drawn at all, so
    // it stays hidden on any background.
    const uint32_t textColour = FadedTextColour();
    if (m_stealth && platform::GetMilliseconds() - m_lastChange >= kStealthFadeMs) {
        finish();
        return;
    }
    SetTextColors(ToRGB(textColour), nullptr);
    DrawHeader();
    // DrawHeader selects its own font and colour, so both are set again for the value.
    SelectFontByIndex(m_font);
    SetTextColors(ToRGB(textColour), nullptr);
    switch (m_kind) {
    case kSongTitle:
    case kArtist:
    case kTime:
    case kPlayTime:
    case kElapsedTime:
    case kRemainingTime:
    case kBpm:
    case kLoopSlotIndicator:
        DrawTextInRect(ValueText(), value, m_textFormat | kVerticalCentre);
        break;
    case kPitchNavigator:
        m_lastDirection = ReadDeck().tempoMatchDirection;
        if (m_lastDirection != 0)
            DrawArrow(m_lastDirection);
        break;
    case kPlaybackModeIndicator:
        DrawWordPair(u"SINGLE", m_relayOn ? u"RELAY" : u"CONT", m_relayOn || m_value != 0.0f,
                     m_rect.top + 1 + HeaderStrip());
        break;
    case kGridEditModeIndicator:
        if (m_song->IsBeatGridLocked())
            DrawGridLock();
        break;
    case kLoopingModeIndicator:
        m_state = ReadDeck().songRepeats ? 1 : 0;
        DrawWordPair(u"OFF", u"ON", m_state != 0, m_rect.top + 1 + HeaderStrip());
        break;
    case kAutoLoopValue:
        DrawAutoLoop(CBigRect(m_rect.top + 13, m_rect.bottom - 1, value.left, value.right));
        break;
    case kPitchRangeIndicator:
        SelectFontByIndex(GetFontIndexByName(u"font_songinfo1"));
        DrawTextInRect(ValueText(), value, m_textFormat | kVerticalCentre);
        break;
    case kUserIODisplay:
    case kUserIODisplayFraction:
    case kUserIODisplayHiLoRange:
        // These kinds are centred whatever halign says.
        DrawTextInRect(ValueText(), value, kTextCentred);
        break;
    case kUserIODisplayPercent:
    case kUserIODisplayRange:
        DrawTextInRect(ValueText(), value, m_textFormat | kVerticalCentre);
        break;
    case kUserIODisplayTextSwitch:
        DrawWordPair(u"OFF", u"ON", m_value > 0.0f, m_rect.top + 1 + HeaderStrip());
        break;
    default:
        break;
    }
    finish();
}

bool CGUIInfoDisplay::MouseDown(const SGUIPoint* point, uint32_t modifiers)
{
    // Arms a drag, which MouseMove starts and MouseUp cancels. The x position is kept for the
    // drag's grab offset.
    m_pressed = point != nullptr;
    m_pressX = point ? point->x : 0;
    switch (m_kind) {
    case kLoopingModeIndicator:
        m_state = m_state == 0 ? 1 : 0;
        if (m_clickMessage) {
            // The stored message is a template: each click sends a fresh copy carrying the new
            // state, and the original stays ready for the next click.
            auto* message = new UserIO_IntMessageData(*m_clickMessage);
            message->value = m_state;
            SendUserIOMessage(message->id, message);
        } else {
            SendInternalMessage(deckIndex == 0 ? kLoopA : kLoopB, reinterpret_cast<void*>(intptr_t(m_state)), this);
        }
        SetDirty(true);
        break;
    case kAutoLoopValue:
        if (CGUIElement* save = FindLayoutElement(deckIndex == 0 ? u"Save Loop Button A" : u"Save Loop Button B"))
            save->MouseUp(point, modifiers);
        break;
    case kGridEditModeIndicator:
        SetDirty(true);
        break;
    default:
        // A click while relay is on switches relay off through its button, so the button's state
        // changes with it. The click message below is still sent.
        if (m_kind == kPlaybackModeIndicator && m_relayOn)
            if (auto* relay = dynamic_cast<CGUIButton*>(FindLayoutElement(u"Relay Button")))
                relay->SetOnAndBroadcast(false);
        if (m_clickMessage) {
            auto* message = new UserIO_IntMessageData(*m_clickMessage);
            message->value = 1;
            SendUserIOMessage(message->id, message);
        }
        SetDirty(true);
        break;
    }
    // A click restarts the stealth fade, so hidden text shows again for a moment.
    m_lastChange = platform::GetMilliseconds();
    SendInternalMessage(kClickedOnInfoDisplay, const_cast<SGUIPoint*>(point), this);
    return true;
}

bool CGUIInfoDisplay::MouseMove(const SGUIPoint*)
{
    // A move with the button held drags the deck's song out; a press
    // released where it was starts nothing.
    if (!m_pressed || !m_song)
        return false;
    // Disarmed at once, so that one press starts at most one drag however many moves follow.
    m_pressed = false;
    auto item = std::make_unique<CFinderItem>(CFinderItem::kFile, m_song->GetPath(), m_song);
    item->sourcePlayer = GetComponentDecoder(*this);
    auto* payload = new CGUIDragonDrop(this);
    // The payload is reference counted. Holding a reference across the calls below keeps it alive
    // until Release, even if the drag ends and lets go of it inside StartDrag.
    payload->AddRef();
    payload->SetKind(CGUIDragonDrop::kLibraryItems);
    payload->AddItem(std::move(item));
    payload->SetDragWidth(m_rect.right - m_rect.left);
    // Zero or negative for a press inside the display: a left edge at 100 and a press at 130 give
    // -30.
    payload->SetGrabOffset(m_rect.left - m_pressX);
    payload->StartDrag();
    payload->Release();
    return false;
}

bool CGUIInfoDisplay::MouseUp(const SGUIPoint*, uint32_t)
{
    m_pressed = false;
    return false;
}

bool CGUIInfoDisplay::Drop(CGUIDragonDrop* payload, const SGUIPoint*)
{
    if (!payload)
        return false;
    // Sent before the load and whatever the player kind, so receivers learn of the drop while the
    // old song is still in the deck. Only a display that belongs to the deck manager's players
    // then loads the file.
    SendInternalMessage(kCGUIInfoDisplayDrop, payload, this);
    if (playerManagerKind == kDeckManagerPlayers)
        LoadFileIntoDeck(*this, payload);
    return false;
}
