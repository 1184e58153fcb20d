/*
 * Turns peak levels into counts of lit bars and draws them as LED images, or as one plain bar when
 * draw_bars is off. Levels come from bound audio blocks, else from the deck's player; an owner can
 * also push levels in, or a fixed fraction can replace them. Update reads the peaks and stores the
 * counts in m_lit, which both Draw and GetMIDIValue use, so screen and controller agree. m_last
 * holds the count last worked out per channel, with -1 meaning none yet. The surfaces must exist
 * before the size is worked out, since the frame size gives the meter its dimensions.
 */
#include "gui/deck/GUILevelMeter.h"

#include "audio/LevelMeterLink.h"
#include "audio/dsp/AudioProcessingComponent.h"
#include "core/MessageNames.h"
#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/deck/GUIHoldIndicator.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/GUISurface.h"
#include "gui/toolkit/LayoutElementLookup.h"
#include "gui/toolkit/SkinImages.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t kFramesPerImage = 3;
constexpr int32_t kDefaultLength = 6; // bars of a resizable meter's own size

const CSkinImage* LedImage(bool horizontal, bool lit)
{
    if (horizontal)
        return FindSkinImageExact(lit ? u"gLevel_LED_Horizontal_ON.png" : u"gLevel_LED_Horizontal_OFF.png");
    return FindSkinImageExact(lit ? u"gLevel_LED_ON.png" : u"gLevel_LED_OFF.png");
}

// A name that finds no element, or one of another type, is ignored. With neither a main nor a left
// source the meter is emptied, even if a right one is given.
void BindMeterByName(const char16_t* name, const SLevelMeterSources& sources)
{
    auto* meter = dynamic_cast<CGUILevelMeter*>(FindLayoutElement(name));
    if (meter == nullptr)
        return;
    if (sources.main == nullptr && sources.left == nullptr)
        meter->Empty();
    else
        meter->SetSources(sources.main, sources.left, sources.right);
}

} // namespace

void InstallLevelMeterBinder()
{
    SetLevelMeterBinder(&BindMeterByName);
    InstallLimiterLampBinder();
}

// Undoes both bindings of InstallLevelMeterBinder, the lamp's as well as the meter's.
void RemoveLevelMeterBinder()
{
    SetLevelMeterBinder(nullptr);
    SetLimiterLampBinder(nullptr);
}

CGUILevelMeter::CGUILevelMeter() { RegisterMessageReceiver(kChangedSongDeck, this); }

CGUILevelMeter::CGUILevelMeter(uint32_t tint) : CGUILevelMeter()
{
    m_background = tint & 0xFFFFFF;
    MakeSurfaces();
}

CGUILevelMeter::~CGUILevelMeter()
{
    UnregisterMessageReceiver(kChangedSongDeck, this);
    // The colour message is registered only once a background attribute has been read, so it is
    // taken back under the same flag.
    if (m_colourReceiver)
        UnregisterMessageReceiver(kUpdateColors, this);
}

// The length of one bar along the meter: an image holds three frames, so one 15 pixels long gives
// 5. Without the image the result is 0, which SetSize turns into no bars and Draw into no drawing.
int32_t CGUILevelMeter::BarPitch(bool horizontal)
{
    const CSkinImage* image = LedImage(horizontal, false);
    if (image == nullptr)
        return 0;
    return (horizontal ? image->width : image->height) / kFramesPerImage;
}

// The scale is linear in decibels, from -kScaleDb (dark) to 0 (full), and levels beyond either end
// are clamped. A peak halfway down the scale gives 0.5, so 5 of 10 bars; 0.79 of 10 bars is cut to
// 7.
int32_t CGUILevelMeter::LitBars(int32_t barCount, float peakDb)
{
    const float fraction = std::clamp((kScaleDb + peakDb) / kScaleDb, 0.0f, 1.0f);
    return static_cast<int32_t>(std::trunc(static_cast<float>(barCount) * fraction));
}

// The background colour and the direction go into the surfaces, so this must run again when either
// changes. Both surfaces exist afterwards even if an image was not found.
void CGUILevelMeter::MakeSurfaces()
{
    m_off = std::make_unique<CGUISurface>();
    m_on = std::make_unique<CGUISurface>();
    // Vertical images hold their frames one under the other.
    if (const CSkinImage* off = LedImage(m_horizontal, false))
        m_off->CreateFromImage(off, kFramesPerImage, 0, m_background, m_horizontal, 1.0f);
    if (const CSkinImage* on = LedImage(m_horizontal, true))
        m_on->CreateFromImage(on, kFramesPerImage, 0, m_background, m_horizontal, 1.0f);
}

void CGUILevelMeter::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    ReadDeckComponentAttributes(*this, count, names, values);
    CGUITaskElement::SetAttributes(count, names, values);
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& value) {
        if (name == u"draw_bars") {
            m_drawBars = AttributeFlag(value.c_str());
        } else if (name == u"stereo") {
            m_stereo = AttributeFlag(value.c_str());
        } else if (name == u"horizontal") {
            m_horizontal = AttributeFlag(value.c_str());
            if (m_horizontal)
                SetResizable(true, false);
        } else if (name == u"background") {
            m_background = ReadLayoutColor(value, m_backgroundSlot);
            // The flag keeps a repeated attribute from registering the receiver twice.
            if (!m_colourReceiver) {
                RegisterMessageReceiver(kUpdateColors, this);
                m_colourReceiver = true;
            }
        } else if (name == u"output_id") {
            m_outputId = AttributeInt(value.c_str());
        } else if (name == u"size") {
            m_barCount = std::max(0, AttributeInt(value.c_str()));
            // SetSize below works out m_barCount again from the pixels, while m_ledCount keeps the
            // number asked for; GetMIDIValue scales between the two.
            m_ledCount = m_barCount;
        }
    });
    // Done after all attributes are read, because background and horizontal may come in either
    // order. SetSize has to follow, as GetWidth and GetHeight read the new frames.
    MakeSurfaces();
    SetMIDIOutputState(kMIDIOutputMultiValue);
    SetSize(GetWidth(), GetHeight());
}

void CGUILevelMeter::SetSize(int32_t width, int32_t height)
{
    CGUITaskElement::SetSize(width, height);
    const int32_t pitch = BarPitch(m_horizontal);
    // The longer side decides and a partial bar is dropped: 52 pixels at a pitch of 5 make 10
    // bars.
    m_barCount = pitch > 0 ? std::max(width, height) / pitch : 0;
}

int32_t CGUILevelMeter::GetWidth()
{
    if (!m_off)
        return CGUITaskElement::GetWidth();
    if (m_horizontal)
        return std::max(m_off->GetFrameWidth() * kDefaultLength, m_minWidth);
    return m_off->GetFrameWidth() * (m_stereo ? 2 : 1);
}

int32_t CGUILevelMeter::GetHeight()
{
    if (!m_off)
        return CGUITaskElement::GetHeight();
    if (m_horizontal)
        return m_off->GetFrameHeight() * (m_stereo ? 2 : 1);
    if (IsResizable(false))
        return m_off->GetFrameHeight() * kDefaultLength;
    return m_off->GetFrameHeight() * m_barCount;
}

// The values read are thrown away, so that the next Update does not show a peak gathered earlier.
// Bound blocks come before the deck's player, as in ReadPeaks.
void CGUILevelMeter::ResetHolds()
{
    if (HasSources()) {
        for (CAudioProcessingComponent* source : {m_main, m_left, m_right})
            if (source)
                source->ReadPeakLevel(2);
        return;
    }
    if (CTurntableDecoder* player = GetComponentDecoder(*this)) {
        player->TakePeakLevel(0);
        player->TakePeakLevel(1);
    }
}

void CGUILevelMeter::AttachToParent(CGUILayoutContainer* parent)
{
    CGUITaskElement::AttachToParent(parent);
    ResetHolds();
}

bool CGUILevelMeter::OnMessage(int32_t id, void* data, void* sender)
{
    if (id == kChangedSongDeck) {
        // The cast to void pointer gives the address of the whole object, whichever base the
        // manager is reached through. Without a manager it is null, so a null sender is refused
        // first or it would match.
        if (static_cast<int32_t>(reinterpret_cast<intptr_t>(data)) != deckIndex || sender == nullptr ||
            sender != dynamic_cast<void*>(GetComponentPlayerManager(*this)))
            return false;
        m_lit = {0, 0};
        SetDirty(true);
        return true;
    }
    if (id == kUpdateColors && m_backgroundSlot >= 0) {
        m_background = GetColorManager().GetColor(m_backgroundSlot) & 0xFFFFFF;
        MakeSurfaces();
        SetDirty(true);
    }
    return false;
}

// The result passes zero once a dirty meter has waited 20 ms, or 100 ms when it shows an external
// fraction: after 50 ms it is 0.03 or -0.05. The unsigned subtraction stays right when the
// millisecond clock wraps.
float CGUILevelMeter::GetPriority(uint32_t now)
{
    if (!IsShown() || !IsDirty())
        return -10.0f;
    const float wait = m_externalFraction ? 0.1f : 0.02f;
    return static_cast<float>(static_cast<uint32_t>(now - m_lastRun.load())) / 1000.0f - wait;
}

void CGUILevelMeter::SetSources(CAudioProcessingComponent* main, CAudioProcessingComponent* left,
                                CAudioProcessingComponent* right)
{
    m_main = main;
    m_left = left;
    m_right = right;
    // With -1 the next Update stores a count even if the new sources hold nothing yet.
    m_last = {-1, -1};
    // Reading turns the blocks' metering on; what they held is stale.
    ResetHolds();
}

void CGUILevelMeter::Empty()
{
    SetSources(nullptr, nullptr, nullptr);
    m_lit = {0, 0};
    SetDirty(true);
}

// Used by the single bar alone. By the arithmetic in Update the bar is empty at -span and full at
// floor: with floor 10 and span 40, a level of -15 gives 25 / 50, half the height.
void CGUILevelMeter::SetRange(float floor, float span)
{
    m_floor = floor;
    m_span = span;
}

void CGUILevelMeter::SetExternalFraction(bool on, float fraction)
{
    m_externalFraction = on;
    m_fraction = std::clamp(fraction, 0.0f, 1.0f);
    SetDirty(true);
}

// Looks for a full left and right pair first, then the main block's two channels, then the deck's
// player. If none is there, both values stay kNothingHeld.
void CGUILevelMeter::ReadPeaks(float& left, float& right)
{
    left = right = kNothingHeld;
    if (m_left != nullptr && m_right != nullptr) {
        left = m_left->ReadPeakLevel(2);
        right = m_right->ReadPeakLevel(2);
        return;
    }
    if (m_main != nullptr) {
        left = m_main->ReadPeakLevel(0);
        right = m_main->ReadPeakLevel(1);
        return;
    }
    CTurntableDecoder* player = GetComponentDecoder(*this);
    if (player == nullptr)
        return;
    if (player->IsPaused()) {
        // Resets both holds; a paused player is dark, not silent.
        player->TakePeakLevel(0);
        left = right = kPausedLevel;
        return;
    }
    left = player->TakePeakLevel(0);
    right = player->TakePeakLevel(1);
}

// From the first call on, Update leaves the counts to the owner. The result tells whether either
// channel's count changed; only then is a redraw or a MIDI output announced.
bool CGUILevelMeter::ShowOwnerLevels(float leftDb, float rightDb)
{
    m_ownerDriven = true;
    bool changed = false;
    const float peaks[2] = {leftDb, rightDb};
    for (size_t c = 0; c < 2; ++c) {
        const int32_t lit = LitBars(m_barCount, peaks[c]);
        changed = changed || lit != m_lit[c];
        m_lit[c] = lit;
        m_last[c] = lit;
    }
    if (changed) {
        SetDirty(true);
        AnnounceMIDIOutputChange();
    }
    return changed;
}

void CGUILevelMeter::Update()
{
    // While a redraw is pending no peaks are taken; Draw clears the flag and reading goes on.
    if (IsDirty() || m_externalFraction || m_ownerDriven)
        return;
    if (!m_drawBars) {
        const float range = m_floor + m_span;
        const float fraction = range != 0.0f ? std::clamp((m_span + m_level) / range, 0.0f, 1.0f) : 0.0f;
        const int32_t lit = static_cast<int32_t>(std::trunc(static_cast<float>(GetRectHeight()) * fraction));
        if (lit != m_lit[0]) {
            m_lit[0] = lit;
            SetDirty(true);
        }
        return;
    }
    float peaks[2];
    ReadPeaks(peaks[0], peaks[1]);
    bool changed = false;
    for (int c = 0; c < 2; ++c) {
        if (peaks[c] == kNothingHeld && m_last[static_cast<size_t>(c)] != -1)
            continue; // silence keeps the last count
        // Reached with nothing held only while no count exists, and the bottom of the scale then
        // gives 0 bars. As 0 differs from -1, the dark state is drawn and announced once.
        const int32_t lit = LitBars(m_barCount, peaks[c] == kNothingHeld ? -kScaleDb : peaks[c]);
        if (lit != m_last[static_cast<size_t>(c)])
            changed = true;
        m_last[static_cast<size_t>(c)] = lit;
        m_lit[static_cast<size_t>(c)] = lit;
    }
    if (changed) {
        // A hidden meter is not marked dirty, since the test at the top would then stop it until a
        // Draw. It goes on feeding the MIDI output.
        if (IsVisible() && IsShown())
            SetDirty(true);
        AnnounceMIDIOutputChange();
    }
}

int32_t CGUILevelMeter::GetMIDIValue(int32_t step, int32_t steps)
{
    // No bars (a meter shorter than one bar): every LED is dark.
    if (m_barCount <= 0 || steps <= 0 || step < 0)
        return 0;
    // With one or two steps each channel is a single value: 20 LEDs over 10 bars with 7 lit give
    // 14.
    if (steps <= 2)
        return (m_ledCount / m_barCount) * m_lit[static_cast<size_t>(step & 1)];
    const int32_t half = steps / 2;
    const int32_t channel = step < half ? 0 : 1;
    const int32_t j = step < half ? step : step - half;
    // The first half of the steps is the left channel, the second half the right. With 20 steps,
    // 10 LEDs, 10 bars and counts of 7 and 3, steps 0 to 6 and 10 to 12 are on.
    return j < (m_lit[static_cast<size_t>(channel)] * m_ledCount) / m_barCount ? 127 : 0;
}

// Bars count from 0 at the low end. Of 10 bars, bar 9 takes frame 0, bars 8 and 7 frame 1 and the
// rest frame 2.
int32_t CGUILevelMeter::FrameOfBar(int32_t bar, int32_t bars)
{
    const int32_t fromTop = bars - 1 - bar;
    if (fromTop == 0)
        return 0;
    return fromTop <= 2 ? 1 : 2;
}

void CGUILevelMeter::Draw()
{
    m_dirty = false;
    if (!m_drawBars && !m_externalFraction) {
        SetDrawColor(ToRGB(0));
        FillRectCurrentColor(m_rect);
        // The rectangle may have shrunk since the count was made, so it is clamped to the present
        // height.
        const int32_t bar = std::clamp(m_lit[0], 0, GetRectHeight());
        SetDrawColor(ToRGB(kSingleBarColour));
        FillRectCurrentColor(CBigRect(m_rect.bottom - bar, m_rect.bottom, m_rect.left, m_rect.right));
        return;
    }
    if (!m_off || !m_on)
        return;
    const int32_t pitch = BarPitch(m_horizontal);
    if (pitch <= 0)
        return;
    const int32_t columns = m_stereo ? 2 : 1;
    for (int32_t column = 0; column < columns; ++column) {
        int32_t lit = 0;
        if (m_externalFraction)
            lit = static_cast<int32_t>(std::trunc(static_cast<float>(m_barCount) * m_fraction));
        else if (m_stereo)
            lit = m_lit[static_cast<size_t>(column)];
        else
            lit = (m_lit[0] + m_lit[1]) / 2;
        for (int32_t bar = 0; bar < m_barCount; ++bar) {
            CGUISurface& image = bar < lit ? *m_on : *m_off;
            const int32_t frame = FrameOfBar(bar, m_barCount);
            if (m_horizontal)
                image.DrawFrame(m_rect.left + bar * pitch, m_rect.top + column * image.GetFrameHeight(), frame, false);
            else
                image.DrawFrame(m_rect.left + column * image.GetFrameWidth(), m_rect.bottom - (bar + 1) * pitch, frame,
                                true);
        }
    }
}
