/*
 * Turns the decks' tempo and sync state into values for a controller. The meter caches the
 * effective tempi of two decoders with the value worked out from them; a fresh reading that
 * differs from the cache raises its priority, and its run step then refreshes the cache and
 * announces the output. The sync clock polls its deck's sync mode, keeps the colour that belongs
 * to it and hands that colour out when an output message is requested. Its deck attributes have to
 * be read before it registers as an output source.
 */
#include "gui/deck/GUISyncControls.h"

#include "core/ControllerParts.h"
#include "core/MessageNames.h"
#include "core/UserIOMessageData.h"
#include "deck/TurntableDecoder.h"
#include "deck/VirtualPlayerManager.h"
#include "gui/toolkit/ColorManager.h"
#include "gui/toolkit/GUIDrawing.h"
#include "gui/toolkit/LayoutElementLookup.h"

#include <algorithm>
#include <cmath>

// ---- CGUISyncControl

CGUISyncControl::CGUISyncControl() { CTask::Start(); }

// The decoders are borrowed and read again at each priority query, so they must stay alive until
// other ones are set.
void CGUISyncControl::SetDecks(CTurntableDecoder* playerA, CTurntableDecoder* playerB)
{
    m_playerA = playerA;
    m_playerB = playerB;
    Refresh();
    NotifyOutputChanged();
}

float CGUISyncControl::TempoOf(CTurntableDecoder* player)
{
    if (player == nullptr || player->GetSong() == nullptr)
        return 0.0f;
    return static_cast<float>(player->GetEffectiveBPM());
}

// Folds the ratio to within half an octave of 1, then takes a square root, so small differences
// near a match move the meter most. 126 against 120 gives e = 1.05 and -3.58 + 6.5 = 2.92, so 2;
// with the decks swapped it is 3.58 + 6.5 = 10.08, so 10.
int32_t CGUISyncControl::MeterValue(float tempoA, float tempoB)
{
    if (tempoA == 0.0f || tempoB == 0.0f)
        return 0;
    const float r = tempoA / tempoB;
    const float lnR = std::log(r);
    const float o = static_cast<float>(static_cast<double>(lnR) / std::log(2.0));
    // The nearest whole octave, halves rounded away from zero: 128 against 64 has o = 1 and k = 1,
    // which leaves e = 1 and the centre value 6.
    const float k = o > 0.0f ? std::trunc(o + 0.5f) : std::trunc(o - 0.5f);
    float e = static_cast<float>(std::pow(2.0, static_cast<double>(o - k)));
    double s = -16.0;
    if (e < 1.0f) {
        e = 1.0f / e;
        s = 16.0;
    }
    const double v = std::trunc(std::sqrt(static_cast<double>(e) - 1.0) * s + 0.5 + 6.0);
    // Half an octave apart the root is about 0.64, which would give -3 or 16 without the clamp.
    return static_cast<int32_t>(std::clamp(v, 1.0, 11.0));
}

int32_t CGUISyncControl::Refresh()
{
    const float a = TempoOf(m_playerA);
    const float c = TempoOf(m_playerB);
    // The cached tempi start at -1, so a first reading of 0 from empty decks still counts as a
    // change.
    if (a == m_lastA && c == m_lastB)
        return m_lastValue.load();
    m_lastA = a;
    m_lastB = c;
    m_lastValue = MeterValue(a, c);
    return m_lastValue.load();
}

float CGUISyncControl::GetPriority(uint32_t)
{
    return TempoOf(m_playerA) != m_lastA || TempoOf(m_playerB) != m_lastB ? 1.0f : 0.0f;
}

void CGUISyncControl::Run()
{
    Refresh();
    NotifyOutputChanged();
}

// ---- CGUISyncClock

CGUISyncClock::CGUISyncClock()
{
    ReadProfileColours();
    m_background = NamedRgb(u"kRGBInfoDisplay");
    RegisterMessageReceiver(kUpdateColors, this);
    CTask::Start();
}

CGUISyncClock::~CGUISyncClock()
{
    UnregisterMessageReceiver(kUpdateColors, this);
    if (m_registered)
        UnregisterUserOutputController(kBeatSyncBackground, this, deckIndex, CDeckComponent::deckSet);
}

void CGUISyncClock::ReadProfileColours()
{
    m_fullSync = NamedRgb(u"kRGBFullSyncButton");
    m_armedSync = NamedRgb(u"kRGBArmedSyncButton");
    m_autoTempo = NamedRgb(u"kRGBAutoTempoButton");
}

void CGUISyncClock::SetAttributes(int count, const char16_t* const* names, const char16_t* const* values)
{
    ReadDeckComponentAttributes(*this, count, names, values);
    CGUITaskElement::SetAttributes(count, names, values);
    ForEachAttribute(count, names, values, [&](std::u16string_view name, const std::u16string& value) {
        if (name == u"background")
            m_background = GetColorManager().ParseColor(value) & 0xFFFFFF;
    });
    if (m_registered)
        UnregisterUserOutputController(kBeatSyncBackground, this, deckIndex, CDeckComponent::deckSet);
    // Two bases carry a deckSet each; the one just read from the attributes is copied to the
    // output side before registering.
    CUserOutputController::deckSet = CDeckComponent::deckSet;
    RegisterUserOutputController(kBeatSyncBackground, this, deckIndex < 0 ? 0 : deckIndex, CDeckComponent::deckSet);
    m_registered = true;
    m_resend = true;
}

bool CGUISyncClock::OnMessage(int32_t id, void*, void*)
{
    if (id != kUpdateColors)
        return false;
    ReadProfileColours();
    m_background = NamedRgb(u"kRGBInfoDisplay");
    // New colours leave the sync mode as it was, so without this flag Run would keep publishing
    // the old colour.
    m_resend = true;
    return false;
}

uint32_t CGUISyncClock::ColourOf(int32_t syncMode) const
{
    switch (syncMode) {
    case 5:
        return m_fullSync;
    case 2:
    case 3:
        return m_autoTempo;
    case 4:
        return m_armedSync;
    default:
        return m_background;
    }
}

float CGUISyncClock::GetPriority(uint32_t now)
{
    // The sync mode is only noticed by polling in Run, hence a floor under the priority.
    return std::max(CGUITaskElement::GetPriority(now), 0.5f);
}

void CGUISyncClock::Run()
{
    CTurntableDecoder* player = GetComponentDecoder(*this);
    if (player != nullptr) {
        const int32_t m = player->GetSyncMode();
        const bool beat = m == 5, armed = m == 4, tempo = m == 2 || m == 3;
        // Compares the groups that share a colour, not the raw mode: going from 2 to 3 publishes
        // and redraws nothing.
        if (beat != m_beatSync || armed != m_armedBeat || tempo != m_tempo || m_resend) {
            m_beatSync = beat;
            m_armedBeat = armed;
            m_tempo = tempo;
            m_published = ColourOf(m);
            m_resend = false;
            SetDirty(true);
        }
    }
    if (IsDirty() && IsDisplayed())
        RunDrawStep();
}

void CGUISyncClock::Draw()
{
    m_dirty = false;
    // The rectangle keeps its background colour in each sync state; the state's colour goes out
    // only through the output message.
    SetDrawColor(ToRGB(m_background));
    FillRectCurrentColor(m_rect);
    AddDirtyRect(&m_rect);
}

UserIO_MessageData* CGUISyncClock::MakeOutputMessage(UserIO_MessageData* spare, int32_t id, int32_t deck,
                                                     int32_t property)
{
    // The cast is valid only for a spare of the float kind, so one of another kind is not reused.
    // A 0xRRGGBB colour is below 2^24 and therefore survives the conversion to float exactly.
    auto* message = spare && spare->kind == kUserIOFloatKind ? static_cast<UserIO_FloatMessageData*>(spare) : nullptr;
    return SetUserIOFloatMessage(message, id, CDeckComponent::deckSet, deck, static_cast<float>(m_published), property);
}

// ---- the controller's part

void InstallBPMGraphPart()
{
    ControllerPartHooks hooks;
    // The element is looked up when the hook runs, not when it is installed. If it or the deck
    // manager is missing, no decks are set and the meter stays at 0.
    hooks.create = [](const SAnalysisBufferParameters&) {
        auto* graph = dynamic_cast<CGUISyncControl*>(FindLayoutElement(u"BPM Graph"));
        CVirtualPlayerManager* decks = GetDeckPlayerManager();
        if (graph != nullptr && decks != nullptr)
            graph->SetDecks(decks->GetDecoder(0), decks->GetDecoder(1));
    };
    SetControllerPartHooks(EControllerPart::BPMGraph, hooks);
}
